/*
 * Plays setwaves through the shared AudioPlayer and turns its state changes into listen reports.
 * Control calls go down to the wrapper; its notifications come back up, where a state change first
 * updates the logger and the audio session and is then re-posted. Both directions meet in
 * listenRunning_, which Playing sets and stopEvent clears. Calls that move or replace the item
 * report the stop before they touch the wrapper, since the report takes its position from there.
 */
#include "playback/ReportingAudioPlayerLocal.h"

#include "logging/Log.h"
#include "platform/foundation/Uuid.h"
#include "platform/media/AudioSession.h"

namespace quoravel {

using platform::NotificationCenter;

ReportingAudioPlayerLocal::ReportingAudioPlayerLocal(std::shared_ptr<ReportingLogger> logger,
                                                     std::shared_ptr<AudioPlayer> audioPlayer)
    : audioPlayer_(std::move(audioPlayer)), logger_(std::move(logger)) {
    if (!audioPlayer_ || !logger_)
        platform::fatalError("ReportingAudioPlayerLocal needs a logger and an audio player");
    auto& center = NotificationCenter::defaultCenter();
    // Naming the wrapper as sender keeps out notifications of the same name from another
    // AudioPlayer.
    const platform::Object* wrapper = audioPlayer_.get();
    stateObserver_ = center.addObserver(AudioPlayer::StateDidChangeNotification, wrapper,
                                        [this](const platform::Notification&) { audioPlayerStateDidChange(); });
    finishedObserver_ = center.addObserver(AudioPlayer::DidFinishPlayingNotification, wrapper,
                                           [this](const platform::Notification&) {
                                               NotificationCenter::defaultCenter().post(finishedName_, this);
                                           });
    progressObserver_ = center.addObserver(AudioPlayer::DidProgressNotification, wrapper,
                                           [this](const platform::Notification&) {
                                               NotificationCenter::defaultCenter().post(progressName_, this);
                                           });
    errorObserver_ = center.addObserver(AudioPlayer::ErrorNotification, wrapper, [this](const platform::Notification&) {
        NotificationCenter::defaultCenter().post(errorName_, this);
    });
}

// Reports a stop whether or not a start is outstanding; only finishListening checks listenRunning_
// first. The logger can therefore get a stop with no start before it, as when a paused item is
// cleared.
void ReportingAudioPlayerLocal::stopEvent() {
    listenRunning_ = false;
    logger_->addReportingStopEvent(audioPlayer_->progress());
}

void ReportingAudioPlayerLocal::finishListening() {
    if (listenRunning_)
        stopEvent();
    if (logger_->pendingRecordCount() > 0)
        logger_->flush();
}

void ReportingAudioPlayerLocal::seekTo(long long seconds) {
    // Has to precede the seek: with the player at 40 s and a seek to 300, the listen ends at 40.
    // The next Playing then reports a new start.
    stopEvent();
    audioPlayer_->seekTo(seconds);
}

void ReportingAudioPlayerLocal::clear() {
    stopEvent();
    audioPlayer_->clear();
}

void ReportingAudioPlayerLocal::load(const StreamInfo& streamInfo, const std::string& setwaveId,
                                     const std::string& key, long long startSeconds,
                                     const nlohmann::json::object_t& situation, bool playOnLoad) {
    // Ends the old item's listen while the wrapper still holds that item. The fields below are
    // filled before the wrapper loads, because a Playing it announces reads them for the start
    // event.
    stopEvent();
    setwaveKey_ = key;
    setwaveId_ = setwaveId;
    situation_ = situation;
    // One id per load: a listen resumed after a pause or seek within the same item reports the
    // same id again.
    pingUUID_ = platform::Uuid::random().string();
    streamInfo_ = streamInfo;
    const auto& url = streamInfo.hlsUrl() ? streamInfo.hlsUrl() : streamInfo.url();
    if (url)
        audioPlayer_->load(url->absoluteString(), setwaveId, startSeconds, playOnLoad);
    else
        audioPlayer_->clear(); // nothing to play from: show the item as failed
    audioInfo_ = AudioInfo{setwaveId, streamInfo, situation, key};
}

void ReportingAudioPlayerLocal::audioPlayerStateDidChange() {
    switch (audioPlayer_->internalState()) {
    case AudioState::Paused:
    case AudioState::Empty:
        stopEvent();
        break;
    case AudioState::Playing:
        if (!listenRunning_) {
            listenRunning_ = true;
            logger_->addReportingStartEvent(setwaveId_.value_or(""), setwaveKey_.value_or(""), pingUUID_.value_or(""),
                                            situation_.value_or(nlohmann::json::object_t{}),
                                            audioPlayer_->progress());
        }
        setUpAudioSession();
        break;
    case AudioState::PreparingToPlay:
    case AudioState::PreparingToPause:
        break;
    }
    NotificationCenter::defaultCenter().post(stateName_, this);
}

void ReportingAudioPlayerLocal::setUpAudioSession() {
    auto& session = platform::AudioSession::sharedInstance();
    auto result = session.setCategory(platform::AudioSessionCategory::Playback);
    // Activation is tried only once the category is set. A failure of either is logged, and the
    // state change is still re-posted.
    if (result)
        result = session.setActive(true);
    if (!result)
        Log::error("Failed to set AVAudioSession Category");
}

} // namespace quoravel
