#pragma once

#include "playback/ReportingAudioPlayer.h"
#include "playback/ReportingAudioPlayerLocal.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <memory>
#include <vector>

namespace quoravel {

// The one audio player the rest of the system sees: passes every call to the
// player it selected (the local player, or a cast player while casting) and
// re-posts that player's four notifications under its own names, so its
// observers never change with the selection. Main thread only. Owns the local
// player and the selected cast player; owned by the player controller.
class ReportingAudioPlayerMessenger final : public ReportingAudioPlayer {
public:
    explicit ReportingAudioPlayerMessenger(std::shared_ptr<ReportingAudioPlayerLocal> local);
    ~ReportingAudioPlayerMessenger() override = default;

    const std::shared_ptr<ReportingAudioPlayer>& selectedReportingAudioPlayer() const { return selected_; }
    const std::shared_ptr<ReportingAudioPlayerLocal>& reportingAudioPlayerLocal() const { return local_; }

    const std::string& StateDidChangeNotificationName() const override { return stateName_; }
    const std::string& DidProgressNotificationName() const override { return progressName_; }
    const std::string& DidFinishPlayingNotificationName() const override { return finishedName_; }
    const std::string& ErrorNotificationName() const override { return errorName_; }

    AudioState state() const override { return selected_->state(); }
    long long progress() const override { return selected_->progress(); }
    long long duration() const override { return selected_->duration(); }
    std::optional<AudioInfo> audioInfo() const override { return selected_->audioInfo(); }
    void play() override { selected_->play(); }
    void pause() override { selected_->pause(); }
    void clear() override { selected_->clear(); }
    void seekTo(long long seconds) override;
    void load(const StreamInfo& streamInfo, const std::string& setwaveId, const std::string& key,
              long long startSeconds, const nlohmann::json::object_t& situation, bool playOnLoad) override;

    // Moves playback to `castPlayer` (made for the chosen receiver by the
    // casting subsystem), handing over the current item and position.
    void castToPlayer(std::shared_ptr<ReportingAudioPlayer> castPlayer);
    // Moves playback back to the local player.
    void stopCasting();
    // Moves playback back to the local player after the receiver went away:
    // the item at the cast player's last known position, paused, so the
    // listener's next Play plays here.
    void stopCastingPaused();
    // Disconnects the shared cast connection; set by the casting subsystem.
    std::function<void()> disconnectCastDevice;
    // The casting subsystem's watch on the connection; ends with the facade.
    platform::ObserverToken castConnectionObserver;

    std::size_t observerCount() const { return observers_.size(); }

private:
    void startObserving();
    void stopObserving();
    void selectLocal(bool playOnLoad);
    void transferPlayback(const std::shared_ptr<ReportingAudioPlayer>& old, bool playOnLoad);

    std::shared_ptr<ReportingAudioPlayer> selected_;
    std::shared_ptr<ReportingAudioPlayerLocal> local_;
    std::vector<platform::ObserverToken> observers_;
    std::string stateName_ = "ReportingAudioPlayerMessengerStateDidChangeNotification";
    std::string progressName_ = "ReportingAudioPlayerMessengerDidProgressNotification";
    std::string finishedName_ = "ReportingAudioPlayerMessengerDidFinishPlayingNotification";
    std::string errorName_ = "ReportingAudioPlayerMessengerErrorNotification";
};

} // namespace quoravel
