/*
 * Registers the parts of the streaming cache and how they reach each other through the container.
 * The DataCache is built from a data factory, the open segments and the download manager; the
 * purger and the loader factory are then built on that same DataCache. Building the DataCache can
 * fail, so whatever needs it hands its error on.
 */
#include "shell/CacheAssembly.h"

#include "Cache/DataCache.h"
#include "Cache/DataCachePurger.h"
#include "Cache/DownloadData.h"
#include "Cache/DownloadManager.h"
#include "Cache/OpenDataSegments.h"
#include "Cache/ResourceLoader.h"

namespace quoravel::shell {

void CacheAssembly::assemble(platform::Container& container) {
    using platform::Container;
    using platform::ObjectScope;
    container.registerFactory<OpenDataSegments>([](Container&) { return std::make_shared<OpenDataSegments>(); })
        .inObjectScope(ObjectScope::Container);
    // No scope is set here, unlike the segments and the manager, which are shared for the
    // container's life.
    container.registerFactory<DownloadData::Factory>([](Container&) { return std::make_shared<DownloadData::Factory>(); });
    container
        .registerFactory<DataCache>([](Container& c) -> platform::Result<std::shared_ptr<DataCache>> {
            auto factory = c.required<DownloadData::Factory>();
            auto segments = c.required<OpenDataSegments>();
            // DownloadManager is registered further down; that works because the lookup happens
            // when the DataCache is resolved, not while registering.
            auto manager = c.required<DownloadManager>();
            return DataCache::make(DataCache::defaultDirectoryPath(), std::move(factory), std::move(segments),
                                   std::move(manager));
        })
        .inObjectScope(ObjectScope::Container);
    container.registerFactory<DataCachePurger>([](Container& c) -> platform::Result<std::shared_ptr<DataCachePurger>> {
        // Uses resolve, which returns a result to test, because the DataCache may have failed to
        // build.
        auto cache = c.resolve<DataCache>();
        if (!cache)
            return std::unexpected(cache.error());
        // The purger gets the very OpenDataSegments object the DataCache was given, since that
        // registration has container scope.
        return std::make_shared<DataCachePurger>(*cache, c.required<OpenDataSegments>());
    });
    container
        .registerFactory<DownloadManager>([](Container& c) {
            // The session configuration isn't registered by this assembly, so it must be in the
            // container before the first download manager is resolved.
            return DownloadManager::make(*c.required<platform::HttpSessionConfiguration>());
        })
        .inObjectScope(ObjectScope::Container);
    container.registerFactory<ResourceLoader::Factory>(
        [](Container& c) -> platform::Result<std::shared_ptr<ResourceLoader::Factory>> {
            auto cache = c.resolve<DataCache>();
            if (!cache)
                return std::unexpected(cache.error());
            return std::make_shared<ResourceLoader::Factory>(*cache, c.required<DownloadManager>());
        });
}

} // namespace quoravel::shell
