#pragma once

#include "platform/foundation/NotificationCenter.h"

#include <memory>

namespace quoravel {
class SetwavePlayer;
}

namespace quoravel::views {

// Tells the listener with the failure toast that the player's item could not
// be played, whichever screen is up: "No Sound Output" when no sound output
// could be opened (no sound server, a wrong output named), "Playback Failed"
// for anything else. The player itself is left Paused by the failure, so the
// screens already show it as not playing. Listens to the player controller's
// error notification for its own life; holds the controller weakly. Main
// thread only.
class PlaybackFailureFeedback {
public:
    static constexpr const char* outputFailedText = "No Sound\nOutput";
    static constexpr const char* outputFailedIdentifier = "feedback_sound_output_failed";
    static constexpr const char* playbackFailedText = "Playback Failed";
    static constexpr const char* playbackFailedIdentifier = "feedback_playback_failed";
    static constexpr const char* imageName = "Feedback Error";

    explicit PlaybackFailureFeedback(const std::shared_ptr<SetwavePlayer>& player);
    PlaybackFailureFeedback(const PlaybackFailureFeedback&) = delete;
    PlaybackFailureFeedback& operator=(const PlaybackFailureFeedback&) = delete;

private:
    void playerFailed();

    std::weak_ptr<SetwavePlayer> player_;
    platform::ObserverToken observer_;
};

} // namespace quoravel::views
