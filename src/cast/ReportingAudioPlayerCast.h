#pragma once

#include "cast/CastDeviceManager.h"
#include "cast/CastMessenger.h"
#include "playback/ReportingAudioPlayer.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/cast/CastReceiver.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel {

// The audio player that plays on a cast receiver: its commands go out on the
// message channel, its state is what the receiver last reported, and its
// position is an estimate ticked every second while playing and re-read from
// the receiver on every report and at each multiple of 20 s. Only a position
// the receiver's application reported (or the listener's own load or seek)
// is taken as confirmed: the device answering heartbeats says nothing of
// whether its media played meanwhile.
//
// Main thread only. Made for one receiver: making it selects that receiver
// on the connection and starts connecting; a load before the connection is
// usable is deferred until it is (the deferred load holds the player). The
// player posts only its state and progress names. The timer and the reply
// callbacks know the player weakly; `deselect` (or its end) stops them.
class ReportingAudioPlayerCast final : public ReportingAudioPlayer,
                                       public CastMessengerDelegate,
                                       public std::enable_shared_from_this<ReportingAudioPlayerCast> {
public:
    using AccessTokenSource = std::function<std::optional<std::string>()>;

    // `accessToken` reads the listener's stored token; the default reads
    // the user defaults.
    static std::shared_ptr<ReportingAudioPlayerCast> make(const platform::CastReceiver& device,
                                                          std::shared_ptr<CastDeviceManager> deviceManager,
                                                          AccessTokenSource accessToken = {});

    const std::string& StateDidChangeNotificationName() const override { return stateName_; }
    const std::string& DidProgressNotificationName() const override { return progressName_; }
    const std::string& DidFinishPlayingNotificationName() const override { return finishedName_; }
    const std::string& ErrorNotificationName() const override { return errorName_; }

    AudioState state() const override { return state_; }
    long long progress() const override { return estimatedProgress_; }
    long long duration() const override { return estimatedDuration_; }
    std::optional<AudioInfo> audioInfo() const override { return audioInfo_; }

    void play() override;
    void pause() override;
    void seekTo(long long seconds) override;
    // `playOnLoad` is not used: the receiver decides when it plays.
    void load(const StreamInfo& streamInfo, const std::string& setwaveId, const std::string& key,
              long long startSeconds, const nlohmann::json::object_t& situation, bool playOnLoad) override;
    // Leaves the receiver as it is.
    void clear() override {}

    void receiverStateChanged(AudioState state) override;

    // The session with the receiver failed: the position falls back to the
    // last confirmed one, since past it the estimate is only extrapolation
    // (a receiver that hung is noticed a few heartbeats later, and its
    // media may have stalled long before while the device still answered).
    // Called before playback is handed back here.
    void fallBackToConfirmedPosition();
    // The facade no longer selects this player: the estimate stops, and it
    // stops listening to the channel and leaves no deferred load behind.
    void deselect();
    bool isEstimating() const { return progressTimer_.isValid(); }

private:
    ReportingAudioPlayerCast(std::shared_ptr<CastDeviceManager> deviceManager, AccessTokenSource accessToken);
    void restartEstimation();
    void requestPosition();
    void audioProgressTimerFired();
    // Sets the estimate from something the receiver's application (or the
    // listener) said rather than from the clock.
    void setKnownPosition(long long seconds);

    std::optional<AudioInfo> audioInfo_;
    std::shared_ptr<CastDeviceManager> deviceManager_;
    AccessTokenSource accessToken_;
    AudioState state_ = AudioState::Empty;
    long long estimatedProgress_ = 0;
    long long estimatedDuration_ = 0;
    // The last position the receiver's application reported, or the target
    // of a later load or seek.
    long long confirmedProgress_ = 0;
    platform::TimerHandle progressTimer_;
    bool deselected_ = false;
    std::string stateName_ = "ReportingAudioPlayerCastStateDidChangeNotification";
    std::string progressName_ = "ReportingAudioPlayerCastDidProgressNotification";
    std::string finishedName_ = "ReportingAudioPlayerCastDidFinishPlayingNotification";
    std::string errorName_ = "ReportingAudioPlayerCastErrorNotification";
};

} // namespace quoravel
