/*
 * Ties the play queue to the audio player. Moving through the queue does not load audio directly:
 * the queue posts that its current entry changed, and the handler here loads that entry's stream
 * and then announces the move under this object's name. In the other direction, the audio player's
 * progress and finish notifications update the current entry and drive the queue onward. Play,
 * pause and seek go to whatever `selected()` returns, and most other notifications are simply
 * passed on to this object's observers.
 */
#include "playback/SetwavePlayer.h"

#include "client/SetwaveFetcher.h"
#include "logging/Log.h"
#include "platform/ui/Screen.h"
#include "records/QuoravelError.h"

namespace quoravel {

using platform::NotificationCenter;

SetwavePlayer::SetwavePlayer(std::shared_ptr<ReportingAudioPlayerMessenger> audioPlayer,
                             std::shared_ptr<SetwaveList> setwaveList, std::shared_ptr<SetwaveFetcher> setwaveFetcher,
                             std::shared_ptr<ImageFetching> imageFetcher)
    : audioPlayer_(std::move(audioPlayer)),
      setwaveList_(std::move(setwaveList)),
      setwaveFetcher_(std::move(setwaveFetcher)),
      imageFetcher_(std::move(imageFetcher)) {
    // Checked before `subscribe`, which dereferences both. The two fetchers may be null; code that
    // uses them tests for that.
    if (!audioPlayer_ || !setwaveList_)
        platform::fatalError("SetwavePlayer needs an audio player and a queue");
    subscribe();
}

// The callbacks capture a raw `this`, so no registration may outlive this object. Each one names
// its sender, the queue or the audio player.
void SetwavePlayer::subscribe() {
    observers_.clear();
    auto& center = NotificationCenter::defaultCenter();
    const platform::Object* queue = setwaveList_.get();
    const platform::Object* facade = audioPlayer_.get();
    // Makes a callback that posts again under `name` with this player as the sender. The original
    // user info is not passed on. `name` is kept as a bare pointer, so it must outlive the
    // registration.
    auto relay = [this](const char* name) {
        return [this, name](const platform::Notification&) { NotificationCenter::defaultCenter().post(name, this); };
    };
    // Handled rather than relayed, because the new entry has to be loaded before the move is
    // announced.
    observers_.push_back(center.addObserver(SetwaveList::DidMoveToItemNotification, queue,
                                            [this](const platform::Notification& n) { loadItemOnMove(n); }));
    observers_.push_back(
        center.addObserver(SetwaveList::ContentChangedNotification, queue, relay(ContentChangedNotification)));
    observers_.push_back(
        center.addObserver(SetwaveList::DidReceiveUpNextNotification, queue, relay(DidReceiveUpNextNotification)));
    observers_.push_back(
        center.addObserver(SetwaveList::DidReadServiceQueueNotification, queue, relay(DidReadServiceQueueNotification)));
    observers_.push_back(center.addObserver(audioPlayer_->StateDidChangeNotificationName(), facade,
                                            relay(StateDidChangeNotification)));
    observers_.push_back(center.addObserver(audioPlayer_->DidProgressNotificationName(), facade,
                                            [this](const platform::Notification&) { handleProgress(); }));
    observers_.push_back(center.addObserver(audioPlayer_->DidFinishPlayingNotificationName(), facade,
                                            [this](const platform::Notification&) { handleFinishPlaying(); }));
    observers_.push_back(
        center.addObserver(audioPlayer_->ErrorNotificationName(), facade, relay(ErrorNotification)));
}

long long SetwavePlayer::progress() const { return selected().progress(); }
long long SetwavePlayer::queueItemsCount() const {
    // Counts the current entry too: with 5 entries and index 2 this gives 3, while
    // `historyItemsCount` gives 2.
    return static_cast<long long>(setwaveList_->list.size()) - setwaveList_->currentIndex();
}
long long SetwavePlayer::historyItemsCount() const { return setwaveList_->currentIndex(); }
std::shared_ptr<Section> SetwavePlayer::currentSection() const { return sectionHelper_.sectionAtTime(progress()); }
bool SetwavePlayer::hasPrevious() const { return setwaveList_->currentIndex() > 0; }
// At least 2 is needed because the current entry is one of those counted. A suggestion also serves
// as a next entry when the queue has run out.
bool SetwavePlayer::hasNext() const { return queueItemsCount() >= 2 || setwaveList_->_upNextItem != nullptr; }
std::shared_ptr<SetwaveListItem> SetwavePlayer::upNextItem() const { return setwaveList_->_upNextItem; }
std::shared_ptr<SetwaveListItem> SetwavePlayer::currentSetwaveListItem() const { return setwaveList_->currentItem(); }

nlohmann::json SetwavePlayer::jsonObject() const {
    return {{"setwave_list", setwaveList_->jsonObject()}, {"progress", progress()}};
}

void SetwavePlayer::play() { selected().play(); }
void SetwavePlayer::pause() { selected().pause(); }

void SetwavePlayer::seekTo(long long seconds) {
    selected().seekTo(seconds);
    Log::info("Seek To: " + std::to_string(seconds));
}

void SetwavePlayer::lookUpSetwave(const std::string& key, LookUpCompletion completion) {
    if (!setwaveFetcher_)
        return;
    setwaveFetcher_->fetchSetwave(key, SetwaveFetcher::CachePolicy::fromCacheWherePossible, std::move(completion));
}

void SetwavePlayer::queueSetwave(std::shared_ptr<SetwaveListItem> item) {
    if (!item)
        return;
    // Copied first, since `item` is empty once it has been moved into the list.
    std::string key = item->setwaveKey;
    setwaveList_->list.push_back(std::move(item));
    // Play-on-load is true, so an entry that becomes the current one, as in an empty queue, starts
    // playing.
    setwaveList_->listDidChange(true);
    // Fetched ahead with no callback. The width follows the screen: a scale of 2 asks for 120.
    if (setwaveFetcher_ && imageFetcher_)
        setwaveFetcher_->fetchArtworkForWidth(key, static_cast<int>(60 * platform::ui::Screen::main().scale),
                                              imageFetcher_, {});
}

void SetwavePlayer::addUpNextToQueue() {
    if (!setwaveList_->_upNextItem)
        return;
    // The pointer is copied, not moved, so list and suggestion share one entry while the change
    // routine checks the suggestion.
    setwaveList_->list.push_back(setwaveList_->_upNextItem);
    setwaveList_->listDidChange(true);
}

// Does not run the change routine, so no change is announced from here.
void SetwavePlayer::clearUpNext() { setwaveList_->_upNextItem.reset(); }

bool SetwavePlayer::gotoNextSetwave() {
    if (!hasNext())
        return false;
    setwaveList_->gotoNext();
    return true;
}

bool SetwavePlayer::gotoPreviousSetwave() {
    if (setwaveList_->currentIndex() < 1)
        return false;
    setwaveList_->gotoPrevious();
    return true;
}

void SetwavePlayer::gotoSetwaveAtOffset(long long offset) { setwaveList_->advance(offset); }

std::shared_ptr<SetwaveListItem> SetwavePlayer::setwaveListItemAtOffset(long long offset) const {
    // The offset counts from the current entry: with index 3, an offset of -1 gives entry 2 and 0
    // gives the current one. Beyond either end the result is null.
    long long index = setwaveList_->currentIndex() + offset;
    if (index < 0 || index >= static_cast<long long>(setwaveList_->list.size()))
        return nullptr;
    return setwaveList_->list[static_cast<std::size_t>(index)];
}

bool SetwavePlayer::removeSetwaveListItemAtOffset(long long offset) { return setwaveList_->removeItem(offset); }
bool SetwavePlayer::moveSetwaveListItem(long long from, long long to) { return setwaveList_->moveItem(from, to); }
void SetwavePlayer::clearAllItemsExceptPlaying() { setwaveList_->clearAllItemsExceptCurrent(); }

void SetwavePlayer::clear() {
    selected().clear();
    setwaveList_->lastModified = 0;
    setwaveList_->list.clear();
    setwaveList_->_upNextItem.reset();
    // Has to come last, as it runs the change routine with play-on-load false. Run earlier, the
    // routine would work on the old entries.
    setwaveList_->setCurrentIndex(0);
}

std::shared_ptr<Section> SetwavePlayer::sectionAtTime(long long seconds) const {
    return sectionHelper_.sectionAtTime(seconds);
}

void SetwavePlayer::requestDuration(std::function<void(DurationResult)> completionHandler) {
    long long d = selected().duration();
    auto current = currentSetwaveListItem();
    // A duration below 1 counts as not yet known, so the current entry is looked up instead and
    // the completion may run later. Without a current entry the player's value is reported as it
    // is.
    if (current && d < 1) {
        lookUpSetwave(current->setwaveKey, [completionHandler](std::shared_ptr<Setwave> setwave,
                                                               std::optional<platform::Error> error) {
            // A setwave wins even if an error comes with it; with neither, the unknown error is
            // reported.
            if (setwave)
                completionHandler(setwave->audioLength());
            else
                completionHandler(std::unexpected(error ? std::move(*error) : QuoravelError::unknown()));
        });
        return;
    }
    completionHandler(d);
}

void SetwavePlayer::syncWithRemoteQueue() {
    // After the first read, playing and both preparing states hold a read back, because its reply
    // may replace the queue and with it the current entry.
    auto state = selected().state();
    // Until the service's queue has been read once, a read displaces nothing
    // (what this start holds goes onto the service's queue, its current
    // entry staying current), so it may come while playing.
    if (state == AudioState::Paused || state == AudioState::Empty || !setwaveList_->hasReadServiceQueue())
        setwaveList_->syncWithRemoteQueue();
}

void SetwavePlayer::syncWithRemoteQueueIfMissed() {
    // The state rule of `syncWithRemoteQueue` still applies: if a later read failed and audio is
    // playing, no read is asked for here.
    if (setwaveList_->needsServiceRead())
        syncWithRemoteQueue();
}

void SetwavePlayer::castToPlayer(std::shared_ptr<ReportingAudioPlayer> castPlayer) {
    audioPlayer_->castToPlayer(std::move(castPlayer));
}
void SetwavePlayer::stopCasting() { audioPlayer_->stopCasting(); }

void SetwavePlayer::loadItemOnMove(const platform::Notification& notification) {
    const auto* itemPtr = notification.info<std::shared_ptr<SetwaveListItem>>(SetwaveList::ItemKey);
    // A move to no entry, or to one without a stream, empties the audio player and ends here,
    // without `DidMoveToItemNotification`.
    if (!itemPtr || !*itemPtr || !(*itemPtr)->streamInfo()) {
        selected().clear();
        return;
    }
    auto item = *itemPtr;
    const bool* flag = notification.info<bool>(SetwaveList::PlayOnLoadKey);
    // A notification without the flag counts as a request to play.
    bool playOnLoad = flag ? *flag : true;
    // The state is read before the load changes it. With the flag false, a playing player carries
    // on into the new entry, while a paused one loads it without starting.
    bool play = playOnLoad || selected().state() == AudioState::Playing;
    // Starts at the entry's stored progress, which `handleProgress` keeps up to date, so returning
    // to an entry resumes it.
    selected().load(*item->streamInfo(), item->setwaveId, item->setwaveKey, item->progress, item->situation, play);
    Log::info("Load Content: " + item->setwaveKey);
    updateSectionsOnMove();
    // Posted after the load, with the queue's user info passed along, so observers get the entry
    // and the flag too.
    NotificationCenter::defaultCenter().post(DidMoveToItemNotification, this, notification.userInfo);
}

void SetwavePlayer::updateSectionsOnMove() {
    auto current = currentSetwaveListItem();
    if (!current)
        return;
    // The lookup may answer late, so it holds a weak reference and does not keep the player alive.
    // This relies on the player being owned by a `shared_ptr`.
    std::weak_ptr<SetwavePlayer> weak = weak_from_this();
    lookUpSetwave(current->setwaveKey, [weak](std::shared_ptr<Setwave> setwave, std::optional<platform::Error>) {
        auto self = weak.lock();
        if (!self)
            return;
        self->sectionHelper_.setSetwave(std::move(setwave));
        // Recorded without a notification: the next progress tick finds the same section and
        // announces no change for it.
        self->lastSeenSection_ = self->sectionHelper_.sectionAtTime(self->progress());
    });
}

void SetwavePlayer::handleProgress() {
    auto section = sectionHelper_.sectionAtTime(progress());
    // Compares pointers, so this relies on the helper returning the same object for the same
    // section.
    if (section != lastSeenSection_) {
        lastSeenSection_ = section;
        // Moving into a stretch without a section is announced as well, then without `SectionKey`.
        if (section)
            NotificationCenter::defaultCenter().post(DidChangeSectionNotification, this,
                                                     platform::UserInfo{{SectionKey, section}});
        else
            NotificationCenter::defaultCenter().post(DidChangeSectionNotification, this);
    }
    // Stored before the notification below, so observers find the entry up to date.
    if (auto current = currentSetwaveListItem())
        current->progress = progress();
    NotificationCenter::defaultCenter().post(DidProgressNotification, this);
}

void SetwavePlayer::handleFinishPlaying() {
    // Reset before moving on; otherwise a later return to this entry would resume at its end.
    if (auto current = currentSetwaveListItem())
        current->progress = 0;
    // With 3 entries, index 1 moves on to the last one. At index 2 without a suggestion, the entry
    // is rewound and paused instead, ready to be played again.
    if (hasNext()) {
        setwaveList_->gotoNext();
        // Asked for explicitly, so playing on does not depend on the flag or state seen during the
        // load.
        selected().play();
    } else {
        selected().seekTo(0);
        Log::info("Seek To: 0");
        selected().pause();
    }
    // Posted last, so the current entry observers see may already be the next one.
    NotificationCenter::defaultCenter().post(DidFinishPlayingNotification, this);
}

void SetwavePlayer::remoteControlReceivedWithEvent(const std::optional<platform::RemoteControlEvent>& event) {
    if (!event)
        return;
    using Subtype = platform::RemoteControlEventSubtype;
    switch (event->subtype) {
    case Subtype::Play:
        selected().play();
        break;
    case Subtype::Pause:
        selected().pause();
        break;
    case Subtype::TogglePlayPause:
        // A state in preparation counts as already reached: a toggle during `PreparingToPlay`
        // pauses. With nothing loaded, the toggle does nothing.
        switch (selected().state()) {
        case AudioState::Paused:
        case AudioState::PreparingToPause:
            selected().play();
            break;
        case AudioState::Playing:
        case AudioState::PreparingToPlay:
            selected().pause();
            break;
        case AudioState::Empty:
            break;
        }
        break;
    case Subtype::NextTrack:
        // The result is ignored, so the command has no effect when there is no next entry.
        gotoNextSetwave();
        break;
    case Subtype::PreviousTrack:
        // The rule the desktop's Previous is offered by, too.
        if (hasPrevious())
            setwaveList_->gotoPrevious();
        break;
    default:
        break;
    }
}

} // namespace quoravel
