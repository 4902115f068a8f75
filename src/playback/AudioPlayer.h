#pragma once

#include "playback/AudioState.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MediaItem.h"
#include "platform/media/MediaPlayer.h"

#include <memory>
#include <optional>
#include <string>

namespace quoravel {

// Turns the one media player's signals (item status, end of item, route
// changes, the play clock) into an AudioState, drives the player's rate from
// it and ticks every 0.5 s of the run loop's clock while playback is wanted.
// A failed item (no sound output, a broken stream) leaves the player Paused
// where it stopped, with ErrorNotification posted, so every screen shows it
// as not playing and can say why; play then loads it again from there.
// Main thread only: the media layer delivers item events on the main loop,
// so they reach this wrapper there too. Shares the media player; owned by the
// local reporting player's creator for the whole run.
class AudioPlayer : public platform::Object, public std::enable_shared_from_this<AudioPlayer> {
    struct Passkey {};

public:
    static constexpr const char* StateDidChangeNotification = "AudioPlayerStateDidChangeNotification";
    static constexpr const char* DidProgressNotification = "AudioPlayerDidProgressNotification";
    static constexpr const char* DidFinishPlayingNotification = "AudioPlayerDidFinishPlayingNotification";
    // Posted after the current item failed and the state became Paused; the
    // reason is the current item's error.
    static constexpr const char* ErrorNotification = "AudioPlayerErrorNotification";
    static constexpr double kTickSeconds = 0.5;

    AudioPlayer(Passkey, std::shared_ptr<platform::MediaPlayer> avPlayer);
    static std::shared_ptr<AudioPlayer> create(std::shared_ptr<platform::MediaPlayer> avPlayer);
    ~AudioPlayer() override;

    AudioState internalState() const { return internalState_; }
    long long progress() const;
    // progress() with the clock's fractions: where the sound is.
    double position() const;
    long long duration() const;
    double lastProgress() const { return lastProgress_; }
    void setLastProgress(double value) { lastProgress_ = value; }
    long long initialPositionSeconds() const { return initialPositionSeconds_; }
    bool hasProgressTimer() const { return progressTimer_.isValid(); }
    const std::shared_ptr<platform::MediaItem>& currentPlayerItem() const { return currentPlayerItem_; }
    // Why the current item failed; none while it has not.
    std::optional<platform::Error> failure() const;

    // `uniqueId` is accepted for the callers' sake and not used.
    void load(const std::string& url, const std::optional<std::string>& uniqueId, long long startSeconds,
              bool playOnLoad);
    // On a failed item, loads it again from where it stopped.
    void play();
    void pause();
    // On a failed item, only moves where the next play starts.
    void seekTo(long long seconds);
    // Keeps the item (and its duration) but stops wanting playback.
    void clear();

private:
    void setInternalState(AudioState state);
    void applyState();
    void playerItemStatusChanged();
    bool currentItemFailed() const;
    void itemDidFinishPlaying();
    void audioRouteChanged(const platform::Notification& notification);
    void checkProgress();
    void ensureProgressTimer();
    // Issues the pending start position once both item and player are ready;
    // returns whether a seek was issued.
    bool issueSeek(long long seconds);
    void issuePendingStartPositionIfPossible();

    long long initialPositionSeconds_ = 0;
    std::shared_ptr<platform::MediaPlayer> avPlayer_;
    std::shared_ptr<platform::MediaItem> currentPlayerItem_;
    platform::TimerHandle progressTimer_;
    bool seeking_ = false;
    // A start position still waiting for the media player to become ready.
    bool startPositionPending_ = false;
    AudioState internalState_ = AudioState::Empty;
    double lastProgress_ = -0.1;
    platform::ObserverToken statusObserver_;
    platform::ObserverToken endObserver_;
    platform::ObserverToken routeObserver_;
};

} // namespace quoravel
