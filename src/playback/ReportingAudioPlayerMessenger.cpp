/*
 * Forwards playback to one selected player and relays its notifications, so a switch between local
 * and cast playback looks to observers like a change in one player. A switch pauses the selected
 * player, disconnects, drops the relays, swaps selected_ and lets transferPlayback load the old
 * player's item into the new one. The relays are bound to one sender, so a change of selected_
 * needs stopObserving before it and startObserving after it.
 */
#include "playback/ReportingAudioPlayerMessenger.h"

#include "logging/Log.h"

namespace quoravel {

using platform::NotificationCenter;

// selected_ is declared before local_ and so is initialised first, copying the pointer before it
// is moved; swapping the two declarations would leave selected_ empty.
ReportingAudioPlayerMessenger::ReportingAudioPlayerMessenger(std::shared_ptr<ReportingAudioPlayerLocal> local)
    : selected_(local), local_(std::move(local)) {
    if (!local_)
        platform::fatalError("ReportingAudioPlayerMessenger needs a local player");
    startObserving();
}

void ReportingAudioPlayerMessenger::startObserving() {
    auto& center = NotificationCenter::defaultCenter();
    const platform::Object* source = selected_.get();
    const std::pair<const std::string*, const std::string*> relays[] = {
        {&selected_->StateDidChangeNotificationName(), &stateName_},
        {&selected_->DidProgressNotificationName(), &progressName_},
        {&selected_->DidFinishPlayingNotificationName(), &finishedName_},
        {&selected_->ErrorNotificationName(), &errorName_},
    };
    for (const auto& [from, to] : relays)
        observers_.push_back(center.addObserver(*from, source, [this, to](const platform::Notification&) {
            // The captured pointer leads to a member string, so it stays valid after the relays
            // array is gone.
            NotificationCenter::defaultCenter().post(*to, this);
        }));
}

void ReportingAudioPlayerMessenger::stopObserving() { observers_.clear(); }

void ReportingAudioPlayerMessenger::seekTo(long long seconds) {
    selected_->seekTo(seconds);
    Log::info("Seek To: " + std::to_string(seconds));
}

void ReportingAudioPlayerMessenger::load(const StreamInfo& streamInfo, const std::string& setwaveId,
                                         const std::string& key, long long startSeconds,
                                         const nlohmann::json::object_t& situation, bool playOnLoad) {
    selected_->load(streamInfo, setwaveId, key, startSeconds, situation, playOnLoad);
    Log::info("Load Content: " + key);
}

void ReportingAudioPlayerMessenger::castToPlayer(std::shared_ptr<ReportingAudioPlayer> castPlayer) {
    if (!castPlayer)
        return;
    selected_->pause();
    if (disconnectCastDevice)
        disconnectCastDevice();
    stopObserving();
    // Keeps the replaced player alive until transferPlayback has read its item and position.
    auto old = selected_;
    selected_ = std::move(castPlayer);
    transferPlayback(old, true);
}

void ReportingAudioPlayerMessenger::stopCasting() { selectLocal(true); }

void ReportingAudioPlayerMessenger::stopCastingPaused() { selectLocal(false); }

void ReportingAudioPlayerMessenger::selectLocal(bool playOnLoad) {
    selected_->pause();
    if (disconnectCastDevice)
        disconnectCastDevice();
    stopObserving();
    // When the local player is already selected, old and selected_ are the same object, and its
    // item is loaded again at its own position.
    auto old = selected_;
    selected_ = local_;
    transferPlayback(old, playOnLoad);
}

void ReportingAudioPlayerMessenger::transferPlayback(const std::shared_ptr<ReportingAudioPlayer>& old,
                                                     bool playOnLoad) {
    startObserving();
    old->pause();
    auto info = old->audioInfo();
    if (!info)
        return;
    // Read after the pause call: with the old player's progress at 95, the new one loads the item
    // with startSeconds 95.
    long long position = old->progress();
    selected_->load(info->streamInfo, info->setwaveId, info->key, position, info->situation, playOnLoad);
    Log::info("Load Content: " + info->key);
}

} // namespace quoravel
