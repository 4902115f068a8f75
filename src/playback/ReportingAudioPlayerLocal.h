#pragma once

#include "playback/AudioPlayer.h"
#include "playback/ReportingAudioPlayer.h"
#include "logging/ReportingLogger.h"
#include "platform/foundation/NotificationCenter.h"

#include <memory>
#include <optional>
#include <string>

namespace quoravel {

// The audio player that plays on the device: puts a setwave's load onto the
// media-player wrapper, reports listens to the ReportingLogger as the
// wrapper's state changes, sets the audio session up for playback and
// re-posts the wrapper's notifications under its own names. Main thread only.
// Shares the wrapper and the logger; owned by the facade.
class ReportingAudioPlayerLocal final : public ReportingAudioPlayer {
public:
    ReportingAudioPlayerLocal(std::shared_ptr<ReportingLogger> logger, std::shared_ptr<AudioPlayer> audioPlayer);
    ~ReportingAudioPlayerLocal() override = default;

    const std::string& StateDidChangeNotificationName() const override { return stateName_; }
    const std::string& DidProgressNotificationName() const override { return progressName_; }
    const std::string& DidFinishPlayingNotificationName() const override { return finishedName_; }
    const std::string& ErrorNotificationName() const override { return errorName_; }

    AudioState state() const override { return audioPlayer_->internalState(); }
    long long progress() const override { return audioPlayer_->progress(); }
    long long duration() const override { return audioPlayer_->duration(); }
    std::optional<AudioInfo> audioInfo() const override { return audioInfo_; }

    void play() override { audioPlayer_->play(); }
    void pause() override { audioPlayer_->pause(); }
    void seekTo(long long seconds) override;
    void load(const StreamInfo& streamInfo, const std::string& setwaveId, const std::string& key,
              long long startSeconds, const nlohmann::json::object_t& situation, bool playOnLoad) override;
    void clear() override;

    // The program is ending: the running listen, if any, ends here as a
    // pause would end it, and the listen reports waiting in the logger go up
    // at once rather than die with the process (a report whose upload is cut
    // off stays stored for the next start).
    void finishListening();

    const std::shared_ptr<AudioPlayer>& audioPlayer() const { return audioPlayer_; }
    const std::shared_ptr<ReportingLogger>& logger() const { return logger_; }
    const std::optional<std::string>& pingUUID() const { return pingUUID_; }

private:
    void stopEvent();
    void audioPlayerStateDidChange();
    void setUpAudioSession();

    std::shared_ptr<AudioPlayer> audioPlayer_;
    std::shared_ptr<ReportingLogger> logger_;
    std::optional<nlohmann::json::object_t> situation_;
    std::optional<std::string> pingUUID_;
    std::optional<std::string> setwaveKey_;
    std::optional<std::string> setwaveId_;
    std::optional<StreamInfo> streamInfo_;
    std::optional<AudioInfo> audioInfo_;
    // A start was reported and no stop since: the wrapper re-announces
    // Playing after every stall, and a second start would replace the first
    // and lose the play time before the stall.
    bool listenRunning_ = false;
    std::string stateName_ = "ReportingAudioPlayerLocalStateDidChangeNotification";
    std::string progressName_ = "ReportingAudioPlayerLocalDidProgressNotification";
    std::string finishedName_ = "ReportingAudioPlayerLocalDidFinishPlayingNotification";
    std::string errorName_ = "ReportingAudioPlayerLocalErrorNotification";
    platform::ObserverToken stateObserver_;
    platform::ObserverToken finishedObserver_;
    platform::ObserverToken progressObserver_;
    platform::ObserverToken errorObserver_;
};

} // namespace quoravel
