/*
 * Registers the REST client and the fetchers and cache around it, each made by its factory once
 * per container and then shared.
 */
#include "shell/RestClientAssembly.h"

#include "client/APICache.h"
#include "client/ImageFetcher.h"
#include "client/RestClient.h"
#include "client/SetwaveFetcher.h"
#include "platform/foundation/Paths.h"

namespace quoravel::shell {

namespace {
constexpr std::uint64_t apiCacheSize = 20000000;
}

void RestClientAssembly::assemble(platform::Container& container) {
    using platform::Container;
    using platform::ObjectScope;
    container.registerFactory<RestClient>([](Container&) { return std::make_shared<RestClient>(); })
        .inObjectScope(ObjectScope::Container);
    container
        .registerFactory<SetwaveFetcher>([](Container& c) {
            // Takes the process-wide cache, a different object from the APICache registered below.
            // The client is the container's one RestClient, so the fetcher shares it with whoever
            // else resolves it.
            return std::make_shared<SetwaveFetcher>(APICache::shared(), c.required<RestClient>());
        })
        .inObjectScope(ObjectScope::Container);
    container.registerFactory<ImageFetcher>([](Container&) { return std::make_shared<ImageFetcher>(); })
        .inObjectScope(ObjectScope::Container);
    container
        .registerFactory<APICache>([](Container&) {
            return std::make_shared<APICache>(platform::Paths::documentsDirectory() / "API_CACHE", apiCacheSize);
        })
        .inObjectScope(ObjectScope::Container);
}

} // namespace quoravel::shell
