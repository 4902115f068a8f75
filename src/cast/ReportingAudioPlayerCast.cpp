/*
 * Drives playback on a cast receiver by sending commands through the connection's messenger and
 * keeping a local guess of the position between its answers. A state report enters at
 * receiverStateChanged, which notifies observers of a change and then restarts the estimate. From
 * there a one-second timer advances the guess, while replies to position requests correct it
 * through setKnownPosition. The deselected flag is shared by these paths, so work that was already
 * under way ends quietly once the player is dropped.
 */
#include "cast/ReportingAudioPlayerCast.h"

#include "client/AppProperties.h"
#include "platform/foundation/NotificationCenter.h"

#include <chrono>
#include <cmath>

namespace quoravel {

using nlohmann::json;

namespace {
// Whole seconds of a numeric reply; nothing for any other value.
std::optional<long long> wholeSeconds(const json& value) {
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        // The fraction is cut off, so 12.9 becomes 12. Converting a double that long long can't
        // hold is undefined, hence the finite and size checks before the cast.
        double seconds = value.get<double>();
        if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15)
            return std::nullopt;
        return static_cast<long long>(seconds);
    }
    return std::nullopt;
}
} // namespace

ReportingAudioPlayerCast::ReportingAudioPlayerCast(std::shared_ptr<CastDeviceManager> deviceManager,
                                                   AccessTokenSource accessToken)
    : deviceManager_(std::move(deviceManager)), accessToken_(std::move(accessToken)) {
    // Calling an empty std::function throws, so a missing source is replaced here and load can
    // call it unchecked.
    if (!accessToken_)
        accessToken_ = [] { return AppProperties::currentAccessToken(); };
}

std::shared_ptr<ReportingAudioPlayerCast> ReportingAudioPlayerCast::make(const platform::CastReceiver& device,
                                                                         std::shared_ptr<CastDeviceManager> deviceManager,
                                                                         AccessTokenSource accessToken) {
    if (!deviceManager)
        platform::fatalError("ReportingAudioPlayerCast needs a cast connection");
    // The constructor is private, which rules out make_shared. Registering as delegate needs an
    // owning pointer, so that step waits until the object exists and can't move into the
    // constructor.
    auto player = std::shared_ptr<ReportingAudioPlayerCast>(
        new ReportingAudioPlayerCast(std::move(deviceManager), std::move(accessToken)));
    player->deviceManager_->setDevice(device);
    player->deviceManager_->connect();
    player->deviceManager_->messenger()->setDelegate(player);
    return player;
}

void ReportingAudioPlayerCast::play() { deviceManager_->messenger()->resume(); }

void ReportingAudioPlayerCast::pause() { deviceManager_->messenger()->pause(); }

void ReportingAudioPlayerCast::seekTo(long long seconds) {
    // Taken as known before the receiver answers, so progress() shows the target at once and a
    // later fallback returns to it rather than to the position before the seek.
    setKnownPosition(seconds);
    deviceManager_->messenger()->seek(seconds);
}

void ReportingAudioPlayerCast::load(const StreamInfo& streamInfo, const std::string& setwaveId,
                                    const std::string& key, long long startSeconds,
                                    const json::object_t& situation, bool playOnLoad) {
    if (deselected_)
        return;
    if (deviceManager_->state() != CastDeviceManager::State::connected) {
        // The closure comes back through load, so both the deselected flag and the connection
        // state are tested again when it runs. A player deselected in the meantime sends nothing.
        deviceManager_->setRunOnConnected([self = shared_from_this(), streamInfo, setwaveId, key, startSeconds,
                                           situation, playOnLoad] {
            self->load(streamInfo, setwaveId, key, startSeconds, situation, playOnLoad);
        });
        return;
    }
    // Read when the load is really sent, so a deferred load uses the token current at that time.
    // Without one, the position and audio info stay as they were.
    auto token = accessToken_();
    if (!token)
        return;
    deviceManager_->messenger()->load(startSeconds, key, situation, *token, streamInfo);
    setKnownPosition(startSeconds);
    audioInfo_ = AudioInfo{setwaveId, streamInfo, situation, key};
}

void ReportingAudioPlayerCast::receiverStateChanged(AudioState state) {
    if (deselected_)
        return;
    AudioState old = state_;
    state_ = state;
    if (state_ != old)
        platform::NotificationCenter::defaultCenter().post(stateName_, this);
    // Runs for repeated reports too: a second Playing report posts nothing but still re-reads the
    // position.
    restartEstimation();
}

void ReportingAudioPlayerCast::requestPosition() {
    // The reply may arrive after the player is gone or deselected, so both are checked. A reply
    // that isn't a usable number leaves the estimate running as it was.
    deviceManager_->messenger()->requestPosition([weak = weak_from_this()](const json& value) {
        auto self = weak.lock();
        if (!self || self->deselected_)
            return;
        if (auto seconds = wholeSeconds(value))
            self->setKnownPosition(*seconds);
    });
}

void ReportingAudioPlayerCast::restartEstimation() {
    requestPosition();
    if (state_ == AudioState::Playing) {
        // A running timer is kept, so repeated Playing reports neither stack timers nor shift the
        // tick.
        if (!progressTimer_.isValid())
            progressTimer_ = platform::RunLoop::main().scheduleTimer(
                std::chrono::seconds(1), platform::Repeats::Yes, [weak = weak_from_this()] {
                    if (auto self = weak.lock())
                        self->audioProgressTimerFired();
                });
        deviceManager_->messenger()->requestDuration([weak = weak_from_this()](const json& value) {
            auto self = weak.lock();
            if (!self || self->deselected_)
                return;
            if (auto seconds = wholeSeconds(value))
                self->estimatedDuration_ = *seconds;
        });
    } else {
        progressTimer_.invalidate();
    }
}

void ReportingAudioPlayerCast::audioProgressTimerFired() {
    if (deselected_) {
        progressTimer_.invalidate();
        return;
    }
    ++estimatedProgress_;
    // A duration below 1 counts as not yet known and sets no limit. With 180 known, a tick from
    // 180 to 181 is put back to 180.
    if (estimatedDuration_ >= 1 && estimatedProgress_ > estimatedDuration_)
        estimatedProgress_ = estimatedDuration_;
    platform::NotificationCenter::defaultCenter().post(progressName_, this);
    // Tests the position, not the number of ticks: starting from 35, the first request goes out
    // five ticks later, at 40.
    if (estimatedProgress_ % 20 == 0)
        requestPosition();
}

// Ticks move the estimate alone, while this moves both values. After a load at 41 and twelve ticks
// without a reply, the estimate is 53 and the confirmed position still 41, which is where
// fallBackToConfirmedPosition returns.
void ReportingAudioPlayerCast::setKnownPosition(long long seconds) {
    estimatedProgress_ = seconds;
    confirmedProgress_ = seconds;
}

void ReportingAudioPlayerCast::fallBackToConfirmedPosition() {
    if (deselected_)
        return;
    estimatedProgress_ = confirmedProgress_;
}

void ReportingAudioPlayerCast::deselect() {
    deselected_ = true;
    progressTimer_.invalidate();
    auto messenger = deviceManager_->messenger();
    // Another player made on the same connection may have registered itself already; clearing the
    // delegate regardless would cut that one off.
    if (messenger->delegate().get() == this)
        messenger->setDelegate({});
}

} // namespace quoravel
