#pragma once

#include "platform/media/MediaPlayer.h"

#include <deque>
#include <vector>

namespace quoravel::platform {

// A media player that does nothing by itself, for tests of the players built
// on MediaPlayer: the test says when the current item becomes ready or fails,
// how the clock moves, when a seek completes and when the item ends. Main
// thread only. Each step acts at once, as the engine's event turn would
// (status notifications and the completed seek's completion run inside the
// step); completions the player cancels itself (a seek replaced by another
// seek or by a new item) run on a later turn of the main loop, as they do
// over libmpv.
class ScriptedMediaPlayer final : public MediaPlayer {
public:
    MediaPlayerStatus status() const override { return status_; }
    std::optional<Error> error() const override { return error_; }
    std::shared_ptr<MediaItem> currentItem() const override { return item_; }
    void replaceCurrentItem(std::shared_ptr<MediaItem> item) override;
    double rate() const override { return rate_; }
    void setRate(double rate) override;
    std::optional<double> currentTime() const override { return item_ ? time_ : std::nullopt; }
    void seek(double seconds, std::function<void(bool finished)> completion) override;
    bool allowsExternalPlayback() const override { return allowsExternalPlayback_; }
    void setAllowsExternalPlayback(bool allows) override { allowsExternalPlayback_ = allows; }

    // Steps.
    void setPlayerStatus(MediaPlayerStatus status, std::optional<Error> error = std::nullopt);
    // The current item becomes ready with this duration (none: live).
    void makeItemReady(std::optional<double> duration);
    void failItem(Error error);
    // Sets the clock (none: not a finite number).
    void setCurrentTime(std::optional<double> seconds);
    // Moves the clock by `seconds` when the rate is not 0 and an item is ready.
    void advanceClock(double seconds);
    // Completes the running seek; when finished the clock moves to its target.
    // Returns false when no seek runs.
    bool completeSeek(bool finished = true);
    // The clock reaches the item's duration, the rate drops to 0 and
    // "MediaItemDidPlayToEndTimeNotification" is posted.
    void playToEnd();

    // What was asked.
    bool hasRunningSeek() const { return seek_.has_value(); }
    std::optional<double> runningSeekTarget() const;
    const std::vector<double>& rateRequests() const { return rateRequests_; }
    const std::vector<double>& seekRequests() const { return seekRequests_; }
    const std::vector<std::shared_ptr<MediaItem>>& replacedItems() const { return replacedItems_; }

private:
    struct Seek {
        double target;
        std::function<void(bool)> completion;
    };
    void cancelSeek();

    MediaPlayerStatus status_ = MediaPlayerStatus::ReadyToPlay;
    std::optional<Error> error_;
    std::shared_ptr<MediaItem> item_;
    double rate_ = 0;
    std::optional<double> time_;
    std::optional<Seek> seek_;
    bool allowsExternalPlayback_ = true;
    std::vector<double> rateRequests_;
    std::vector<double> seekRequests_;
    std::vector<std::shared_ptr<MediaItem>> replacedItems_;
};

} // namespace quoravel::platform
