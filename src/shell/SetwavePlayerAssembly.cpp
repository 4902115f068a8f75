/*
 * Tells the container how to build the player and what it stands on. Resolving
 * SetwavePlayerManager pulls in SetwavePlayer, which in turn asks for the messenger facade and the
 * queue list; the facade asks for the local player, and that one for the listen logger. The list,
 * the player and the manager live in container scope, so later resolutions share them, while the
 * logger, the local player and the facade keep the default scope.
 */
#include "shell/SetwavePlayerAssembly.h"

#include "cast/CastDeviceManager.h"
#include "cast/CastPlayback.h"
#include "client/ImageFetcher.h"
#include "client/RestClient.h"
#include "client/RestLogUploader.h"
#include "client/SetwaveFetcher.h"
#include "logging/DataPersister.h"
#include "logging/ReportingLogger.h"
#include "playback/AudioPlayer.h"
#include "playback/ReportingAudioPlayerLocal.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/RestQueueSyncTransport.h"
#include "playback/SetwaveList.h"
#include "playback/SetwavePlayer.h"
#include "playback/SetwavePlayerManager.h"

namespace quoravel::shell {

namespace {
// Both go to ReportingLogger by position and both are ints, so swapping them would still compile.
constexpr int secondsBetweenFlushes = 5;
constexpr int minimumPlayLength = 3;
} // namespace

void SetwavePlayerAssembly::assemble(platform::Container& container) {
    using platform::Container;
    using platform::ObjectScope;
    container.registerFactory<ReportingLogger>([](Container& c) {
        auto persister = c.required<DataPersister>();
        auto rest = c.required<RestClient>();
        return std::make_shared<ReportingLogger>(secondsBetweenFlushes, minimumPlayLength, std::move(persister),
                                                 std::make_shared<RestLogUploader>(std::move(rest)));
    });
    container.registerFactory<ReportingAudioPlayerLocal>([](Container& c) {
        auto logger = c.required<ReportingLogger>();
        return std::make_shared<ReportingAudioPlayerLocal>(std::move(logger), c.required<AudioPlayer>());
    });
    // Asking the container for a facade directly gives one that is not the player's own. Code that
    // needs the one in use goes through SetwavePlayer's audioPlayer().
    container.registerFactory<ReportingAudioPlayerMessenger>([](Container& c) {
        return std::make_shared<ReportingAudioPlayerMessenger>(c.required<ReportingAudioPlayerLocal>());
    });
    container
        .registerFactory<SetwaveList>([](Container& c) {
            return std::make_shared<SetwaveList>(std::make_shared<RestQueueSyncTransport>(c.required<RestClient>()));
        })
        .inObjectScope(ObjectScope::Container);
    container
        .registerFactory<SetwavePlayer>([](Container& c) {
            auto facade = c.required<ReportingAudioPlayerMessenger>();
            auto list = c.required<SetwaveList>();
            auto fetcher = c.required<SetwaveFetcher>();
            auto images = c.required<ImageFetcher>();
            // Has to run before the facade is moved into the player below, because the move leaves
            // this pointer null. The player is in container scope, so the installation is done
            // once for it.
            CastPlayback::install(*facade, CastDeviceManager::singleton());
            return std::make_shared<SetwavePlayer>(std::move(facade), std::move(list), std::move(fetcher),
                                                   std::move(images));
        })
        .inObjectScope(ObjectScope::Container);
    container
        .registerFactory<SetwavePlayerManager>([](Container& c) {
            auto player = c.required<SetwavePlayer>();
            auto fetcher = c.required<SetwaveFetcher>();
            return SetwavePlayerManager::create(std::move(player), std::move(fetcher), c.required<ImageFetcher>());
        })
        .inObjectScope(ObjectScope::Container);
}

} // namespace quoravel::shell
