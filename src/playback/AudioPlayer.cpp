/*
 * Plays one audio stream at a time on a given media player and reports changes through
 * notifications. `load` swaps in an item and asks for play or pause; item status events, seek
 * completions and a repeating timer then settle the state, and `applyState` turns each new state
 * into a rate and a timer. `initialPositionSeconds_` carries a wanted position until a seek takes
 * it, and `startPositionPending_` marks one the media player was not yet ready for.
 */
#include "playback/AudioPlayer.h"

#include "platform/media/AudioSession.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>

namespace quoravel {

using platform::MediaItemStatus;
using platform::MediaPlayerStatus;
using platform::NotificationCenter;

AudioPlayer::AudioPlayer(Passkey, std::shared_ptr<platform::MediaPlayer> avPlayer) : avPlayer_(std::move(avPlayer)) {
    if (!avPlayer_)
        platform::fatalError("AudioPlayer needs a media player");
    avPlayer_->setAllowsExternalPlayback(false);
    // `weak_from_this` is still empty in a constructor, so the handler captures `this`; the
    // observer must therefore not outlive the player.
    routeObserver_ = NotificationCenter::defaultCenter().addObserver(
        platform::AudioSession::RouteChangeNotification, nullptr,
        [this](const platform::Notification& n) { audioRouteChanged(n); });
}

std::shared_ptr<AudioPlayer> AudioPlayer::create(std::shared_ptr<platform::MediaPlayer> avPlayer) {
    return std::make_shared<AudioPlayer>(Passkey{}, std::move(avPlayer));
}

AudioPlayer::~AudioPlayer() { progressTimer_.invalidate(); }

long long AudioPlayer::progress() const { return static_cast<long long>(position()); }

double AudioPlayer::position() const {
    // A wanted position is reported at once: after a load at 90 seconds this returns 90 while the
    // item is still getting ready.
    if (initialPositionSeconds_ != 0)
        return static_cast<double>(initialPositionSeconds_);
    // While an item is being swapped in, the media player's clock is still
    // the last item's.
    if (!currentPlayerItem_ || avPlayer_->currentItem() != currentPlayerItem_)
        return 0;
    auto t = avPlayer_->currentTime();
    if (!t || !std::isfinite(*t))
        return 0;
    return *t;
}

// Whole seconds, and 0 until the item is ready. The finite check also protects the cast, since
// converting infinity or NaN to an integer is undefined.
long long AudioPlayer::duration() const {
    if (!currentPlayerItem_ || currentPlayerItem_->status() != MediaItemStatus::ReadyToPlay)
        return 0;
    auto d = currentPlayerItem_->duration();
    if (!d || !std::isfinite(*d))
        return 0;
    return static_cast<long long>(*d);
}

void AudioPlayer::setInternalState(AudioState state) {
    if (state == internalState_)
        return;
    internalState_ = state;
    applyState();
}

void AudioPlayer::applyState() {
    switch (internalState_) {
    case AudioState::Playing:
        ensureProgressTimer();
        avPlayer_->setRate(1.0);
        break;
    case AudioState::PreparingToPlay:
        // A ready item with no seek to wait for moves straight on to Playing. The nested call
        // posts its own notification before the outer one posts below.
        if (currentPlayerItem_ && currentPlayerItem_->status() == MediaItemStatus::ReadyToPlay && !seeking_ &&
            !startPositionPending_)
            setInternalState(AudioState::Playing);
        else
            avPlayer_->setRate(0);
        // The tick retries a start position the media player was not ready for.
        if (startPositionPending_)
            ensureProgressTimer();
        break;
    case AudioState::Paused:
    case AudioState::PreparingToPause:
    case AudioState::Empty:
        avPlayer_->setRate(0);
        progressTimer_.invalidate();
        break;
    }
    NotificationCenter::defaultCenter().post(StateDidChangeNotification, this);
}

void AudioPlayer::ensureProgressTimer() {
    if (progressTimer_.isValid())
        return;
    // A strong pointer in the repeating timer would keep the player alive, and the destructor that
    // stops the timer would not run.
    std::weak_ptr<AudioPlayer> weak = weak_from_this();
    progressTimer_ = platform::RunLoop::main().scheduleTimer(platform::seconds(kTickSeconds), platform::Repeats::Yes,
                                                             [weak] {
                                                                 if (auto self = weak.lock())
                                                                     self->checkProgress();
                                                             });
}

// The second argument is ignored, and a negative start counts as 0. The state waits in one of the
// two preparing states until the item reports its status.
void AudioPlayer::load(const std::string& url, const std::optional<std::string>&, long long startSeconds,
                       bool playOnLoad) {
    initialPositionSeconds_ = std::max(0LL, startSeconds);
    startPositionPending_ = false;
    // The old observers go first, so events of the old item cannot change the state of the new
    // load. With no current item, `applyState` also cannot take the old item's readiness for the
    // new one's.
    if (currentPlayerItem_) {
        statusObserver_.reset();
        endObserver_.reset();
        currentPlayerItem_.reset();
    }
    // The URL comes from a page or a service record: a refused one never
    // reaches the engine; the item carries the error and the player shows
    // Empty, as for any item that failed.
    auto item = platform::MediaItem::forStreamURL(url);
    if (item->status() == MediaItemStatus::Failed) {
        avPlayer_->replaceCurrentItem(nullptr);
        currentPlayerItem_ = std::move(item);
        std::cout << "Failed" << std::endl << currentPlayerItem_->error()->text() << std::endl;
        setInternalState(AudioState::Empty);
        return;
    }
    setInternalState(playOnLoad ? AudioState::PreparingToPlay : AudioState::PreparingToPause);
    const platform::MediaItem* raw = item.get();
    statusObserver_ = NotificationCenter::defaultCenter().addObserver(
        platform::MediaItem::StatusDidChangeNotification, raw,
        [this](const platform::Notification&) { playerItemStatusChanged(); });
    endObserver_ = NotificationCenter::defaultCenter().addObserver(
        platform::MediaItem::DidPlayToEndTimeNotification, raw,
        [this](const platform::Notification&) { itemDidFinishPlaying(); });
    // A status change posted inside this call finds no current item and is ignored; the status is
    // therefore read directly afterwards.
    avPlayer_->replaceCurrentItem(item);
    currentPlayerItem_ = std::move(item);
    if (currentPlayerItem_->status() == MediaItemStatus::ReadyToPlay && playOnLoad)
        setInternalState(AudioState::Playing);
}

void AudioPlayer::playerItemStatusChanged() {
    if (!currentPlayerItem_)
        return;
    switch (currentPlayerItem_->status()) {
    case MediaItemStatus::Unknown:
        setInternalState(AudioState::Empty);
        std::cout << "Unknown" << std::endl;
        break;
    case MediaItemStatus::Failed: {
        // `unasked` depends on the state, so it is worked out before the state becomes Paused
        // below. A stream loaded paused that finds no output turns Paused silently; `play` then
        // loads it again as PreparingToPlay, and a second failure is posted.
        const auto& error = currentPlayerItem_->error();
        // No sound output is news only to a listener who asked to play: an
        // entry loaded paused (at start, say) keeps its failure until Play
        // tries again, and that try reports it.
        const bool unasked = error && error->domain == platform::MediaItem::ErrorDomain &&
                             error->code == platform::MediaItem::AudioOutputFailed &&
                             internalState_ == AudioState::PreparingToPause;
        // One line that says what failed and why, not a bare word.
        if (!unasked && error)
            std::cout << "Failed to play the setwave: " << error->text() << std::endl;
        else if (!unasked)
            std::cout << "Failed to play the setwave" << std::endl;
        // A cleared player stays cleared.
        if (internalState_ == AudioState::Empty)
            break;
        // Keep where it stopped, so a play resumes there: the start position
        // that was never reached, else the clock's last reading.
        if (initialPositionSeconds_ == 0) {
            // A reading of 42.7 is kept as 42; below one second the position stays 0 and the next
            // try starts at the beginning.
            auto clock = avPlayer_->currentTime();
            if (clock && std::isfinite(*clock) && *clock >= 1)
                initialPositionSeconds_ = static_cast<long long>(*clock);
        }
        seeking_ = false;
        startPositionPending_ = false;
        // Paused, not Empty: an item is loaded and not playing, which every
        // screen shows with its play button.
        setInternalState(AudioState::Paused);
        // Posted after the state change, so an observer can already read Paused and get the reason
        // from `failure`.
        if (!unasked)
            NotificationCenter::defaultCenter().post(ErrorNotification, this);
        break;
    }
    case MediaItemStatus::ReadyToPlay:
        // Without a start position the preparing state resolves at once. With one, say 90, the
        // seek is issued first and its completion resolves the state.
        if (initialPositionSeconds_ < 1) {
            if (internalState_ == AudioState::PreparingToPlay)
                setInternalState(AudioState::Playing);
            else if (internalState_ == AudioState::PreparingToPause)
                setInternalState(AudioState::Paused);
        } else if (issueSeek(initialPositionSeconds_)) {
            initialPositionSeconds_ = 0;
        } else {
            // The media player itself is not ready yet: keep the position so
            // playback does not start from the beginning.
            startPositionPending_ = true;
            if (internalState_ == AudioState::PreparingToPlay)
                ensureProgressTimer();
        }
        break;
    }
}

// Returns false with nothing changed while the media player is not ready; the caller then has to
// keep the position for a retry.
bool AudioPlayer::issueSeek(long long seconds) {
    if (avPlayer_->status() != MediaPlayerStatus::ReadyToPlay)
        return false;
    seeking_ = true;
    startPositionPending_ = false;
    std::weak_ptr<AudioPlayer> weak = weak_from_this();
    avPlayer_->seek(static_cast<double>(seconds), [weak](bool) {
        auto self = weak.lock();
        if (!self)
            return;
        // A seek replaced by a newer one is not the end of seeking.
        self->seeking_ = false;
        // The item failed under the seek: its target stays where the next
        // play starts.
        if (self->currentItemFailed())
            return;
        self->initialPositionSeconds_ = 0;
        // A `pause` during the seek has turned PreparingToPlay into PreparingToPause, so the seek
        // then ends in Paused instead of starting sound.
        if (self->internalState_ == AudioState::PreparingToPlay)
            self->setInternalState(AudioState::Playing);
        else if (self->internalState_ == AudioState::PreparingToPause)
            self->setInternalState(AudioState::Paused);
    });
    return true;
}

// Retries a kept position, from `play` and from the tick. It does nothing while a seek runs, so
// ticks do not stack seeks.
void AudioPlayer::issuePendingStartPositionIfPossible() {
    if (!startPositionPending_ || seeking_ || !currentPlayerItem_ ||
        currentPlayerItem_->status() != MediaItemStatus::ReadyToPlay)
        return;
    if (issueSeek(initialPositionSeconds_))
        initialPositionSeconds_ = 0;
}

bool AudioPlayer::currentItemFailed() const {
    return currentPlayerItem_ && currentPlayerItem_->status() == MediaItemStatus::Failed;
}

std::optional<platform::Error> AudioPlayer::failure() const {
    if (!currentItemFailed())
        return std::nullopt;
    return currentPlayerItem_->error();
}

void AudioPlayer::seekTo(long long seconds) {
    // Stored first, so `position` gives the target right away. On a failed item nothing else
    // happens: after `seekTo(120)` the next `play` from Paused loads the address again from 120.
    initialPositionSeconds_ = seconds;
    if (currentItemFailed())
        return;
    if (internalState_ == AudioState::Playing)
        setInternalState(AudioState::PreparingToPlay);
    else if (internalState_ == AudioState::Paused)
        setInternalState(AudioState::PreparingToPause);
    if (!issueSeek(seconds) && currentPlayerItem_ && currentPlayerItem_->status() == MediaItemStatus::ReadyToPlay)
        startPositionPending_ = true;
}

void AudioPlayer::checkProgress() {
    if (!currentPlayerItem_)
        return;
    if (startPositionPending_) {
        issuePendingStartPositionIfPossible();
        return;
    }
    auto clock = avPlayer_->currentTime();
    double t = clock && std::isfinite(*clock) ? *clock : 0.0;
    // Only a growing clock counts as progress. After a seek from 90 back to 30, a tick that reads
    // 30 takes the other branch and stores 30, so a next reading of 31 is progress again.
    if (t - lastProgress_ > 0) {
        NotificationCenter::defaultCenter().post(DidProgressNotification, this);
        setInternalState(AudioState::Playing);
    } else {
        // On a ready item with no seek to wait for, `applyState` returns to Playing at once and
        // sets the rate to 1 again.
        setInternalState(AudioState::PreparingToPlay);
    }
    lastProgress_ = t;
}

void AudioPlayer::itemDidFinishPlaying() {
    // Paused is set before the finish notification, so an observer that loads the next stream from
    // it does not have its new state overwritten.
    if (internalState_ != AudioState::Empty)
        setInternalState(AudioState::Paused);
    NotificationCenter::defaultCenter().post(DidFinishPlayingNotification, this);
}

// Only the loss of the old output device pauses; other reasons, or none, are ignored. Playback
// does not resume here when a device returns.
void AudioPlayer::audioRouteChanged(const platform::Notification& notification) {
    const auto* reason = notification.info<std::uint64_t>(platform::AudioSession::RouteChangeReasonKey);
    if (!reason || *reason != static_cast<std::uint64_t>(platform::AudioSessionRouteChangeReason::OldDeviceUnavailable))
        return;
    if (internalState_ == AudioState::Playing)
        setInternalState(AudioState::Paused);
    else if (internalState_ == AudioState::PreparingToPlay)
        setInternalState(AudioState::PreparingToPause);
}

void AudioPlayer::play() {
    if (internalState_ == AudioState::Paused && currentItemFailed()) {
        // Another try: the output may be back, the stream reachable again.
        const std::string url = currentPlayerItem_->url();
        // `load` releases the failed item before it uses the address, so it gets a copy rather
        // than the item's own string.
        load(url, std::nullopt, initialPositionSeconds_, true);
        return;
    }
    if (internalState_ == AudioState::Paused)
        setInternalState(AudioState::Playing);
    else if (internalState_ == AudioState::PreparingToPause)
        setInternalState(AudioState::PreparingToPlay);
    issuePendingStartPositionIfPossible();
}

void AudioPlayer::pause() {
    if (internalState_ == AudioState::Playing)
        setInternalState(AudioState::Paused);
    else if (internalState_ == AudioState::PreparingToPlay)
        setInternalState(AudioState::PreparingToPause);
}

// Stops sound and ticks but keeps the item. `play`, `pause` and `seekTo` do not leave Empty; a new
// `load` can.
void AudioPlayer::clear() { setInternalState(AudioState::Empty); }

} // namespace quoravel
