/*
 * Keeps the state of a player in plain fields that change only when a caller asks or a step is
 * taken. At most one seek runs at a time: `seek` stores it, and `completeSeek` or `cancelSeek`
 * takes it out again. Requests are recorded as they were asked, even where they have no effect.
 */
#include "platform/media/ScriptedMediaPlayer.h"

#include "platform/foundation/RunLoop.h"

namespace quoravel::platform {

void ScriptedMediaPlayer::cancelSeek() {
    if (!seek_)
        return;
    auto completion = std::move(seek_->completion);
    seek_.reset();
    if (completion)
        RunLoop::main().post([completion = std::move(completion)] { completion(false); });
}

void ScriptedMediaPlayer::replaceCurrentItem(std::shared_ptr<MediaItem> item) {
    cancelSeek();
    replacedItems_.push_back(item);
    item_ = std::move(item);
    time_ = item_ ? std::optional<double>(0.0) : std::nullopt;
}

void ScriptedMediaPlayer::setRate(double rate) {
    rateRequests_.push_back(rate);
    // Any rate but 0 plays at 1.0: `setRate(2)` records 2 while `rate()` gives 1.
    rate_ = rate != 0 ? 1.0 : 0.0;
}

void ScriptedMediaPlayer::seek(double seconds, std::function<void(bool finished)> completion) {
    cancelSeek();
    seekRequests_.push_back(seconds);
    // The earlier seek is cancelled even when this one can't run; this one then reports false on a
    // later turn.
    if (!item_ || item_->status() != MediaItemStatus::ReadyToPlay) {
        if (completion)
            RunLoop::main().post([completion = std::move(completion)] { completion(false); });
        return;
    }
    seek_ = Seek{seconds, std::move(completion)};
}

void ScriptedMediaPlayer::setPlayerStatus(MediaPlayerStatus status, std::optional<Error> error) {
    status_ = status;
    error_ = std::move(error);
}

void ScriptedMediaPlayer::makeItemReady(std::optional<double> duration) {
    if (!item_)
        return;
    // This copy keeps the item alive should a status handler replace the current one.
    auto item = item_;
    // Set before the status, so whoever hears of readiness can already read the duration.
    item->setDuration(duration);
    item->setStatus(MediaItemStatus::ReadyToPlay);
}

void ScriptedMediaPlayer::failItem(Error error) {
    if (!item_)
        return;
    cancelSeek();
    auto item = item_;
    item->setStatus(MediaItemStatus::Failed, std::move(error));
}

void ScriptedMediaPlayer::setCurrentTime(std::optional<double> seconds) { time_ = seconds; }

void ScriptedMediaPlayer::advanceClock(double seconds) {
    if (!item_ || item_->status() != MediaItemStatus::ReadyToPlay || rate_ == 0 || !time_)
        return;
    *time_ += seconds;
    // At 58 of 60 seconds, a step of 5 stops at 60.
    if (auto duration = item_->duration(); duration && *time_ > *duration)
        *time_ = *duration;
}

bool ScriptedMediaPlayer::completeSeek(bool finished) {
    if (!seek_)
        return false;
    auto seek = std::move(*seek_);
    // Cleared before the completion runs, so a new seek started inside it is neither cancelled nor
    // wiped.
    seek_.reset();
    if (finished)
        time_ = seek.target;
    if (seek.completion)
        seek.completion(finished);
    return true;
}

void ScriptedMediaPlayer::playToEnd() {
    if (!item_)
        return;
    auto item = item_;
    if (auto duration = item->duration())
        time_ = *duration;
    rate_ = 0;
    item->postDidPlayToEnd();
}

std::optional<double> ScriptedMediaPlayer::runningSeekTarget() const {
    return seek_ ? std::optional<double>(seek_->target) : std::nullopt;
}

} // namespace quoravel::platform
