/*
 * Registers factories for the event-log persister, the media engine, the player and the output
 * routes. The player and the routes both resolve platform::MediaPlayer, and its container scope is
 * what gives them the same engine. The routes can be built only when that engine is the libmpv
 * one.
 */
#include "shell/AudioPlayerAssembly.h"

#include "logging/EventLogStore.h"
#include "playback/AudioPlayer.h"
#include "platform/media/MpvMediaPlayer.h"
#include "platform/services/AudioRoutes.h"

namespace quoravel::shell {

void AudioPlayerAssembly::assemble(platform::Container& container) {
    using platform::Container;
    // The event logs keep their lists apart from the preferences, which hold the login.
    container.registerFactory<DataPersister>([](Container&) { return std::make_shared<EventLogStore>(); });
    // The lambda holds its own shared_ptr to the configuration, so the factory doesn't depend on
    // this assembly staying alive.
    container.registerFactory<platform::MediaPlayer>(
        [configuration = configuration_](Container&) -> std::shared_ptr<platform::MediaPlayer> {
            // A maker set in the configuration takes the place of libmpv.
            if (configuration->makeMediaPlayer)
                return configuration->makeMediaPlayer();
            return platform::MpvMediaPlayer::create();
        })
        // One engine for the run, so the route picker works on the player's own.
        .inObjectScope(platform::ObjectScope::Container);
    container.registerFactory<AudioPlayer>([](Container& c) { return AudioPlayer::create(c.required<platform::MediaPlayer>()); })
        .inObjectScope(platform::ObjectScope::Container);
    container
        .registerFactory<platform::AudioRoutes>([](Container& c) -> platform::Result<std::shared_ptr<platform::AudioRoutes>> {
            // The cast gives null for a configured engine of another kind; resolving the routes
            // then fails with an error.
            auto mpv = std::dynamic_pointer_cast<platform::MpvMediaPlayer>(c.required<platform::MediaPlayer>());
            if (!mpv)
                return platform::makeError("com.quoravel.shell", 1, "the media engine has no output devices to choose");
            return std::make_shared<platform::AudioRoutes>(mpv);
        })
        .inObjectScope(platform::ObjectScope::Container);
}

} // namespace quoravel::shell
