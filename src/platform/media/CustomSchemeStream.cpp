#include "platform/media/CustomSchemeStream.h"

#include "platform/foundation/RunLoop.h"
#include "platform/media/AssetResourceLoader.h"
#include "platform/media/MediaAsset.h"

#include <mpv/client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace quoravel::platform {

CustomSchemeStream::CustomSchemeStream(std::string url, std::weak_ptr<MediaAsset> asset, RunLoop& loop,
                                       Duration readTimeout)
    : url_(std::move(url)), asset_(std::move(asset)), loop_(loop), readTimeout_(readTimeout) {}

std::shared_ptr<ResourceLoadingRequest> CustomSchemeStream::takeUnfinishedActive() {
    if (active_ && !activeFinished_) {
        activeFinished_ = true;
        activeError_ = Error(AssetResourceLoader::ErrorDomain, AssetResourceLoader::Cancelled, "request cancelled");
        return active_;
    }
    return nullptr;
}

void CustomSchemeStream::sendRequest(Lock& lock, bool asksInfo, std::int64_t offset, std::int64_t length) {
    auto cancelled = takeUnfinishedActive();
    const std::uint64_t id = nextId_++;
    auto request = std::shared_ptr<ResourceLoadingRequest>(
        new ResourceLoadingRequest(shared_from_this(), id, url_, asksInfo, offset, length,
                                   !asksInfo && length_ >= 0 ? std::optional<std::int64_t>(length_) : std::nullopt));
    active_ = request;
    activeId_ = id;
    activeEnd_ = offset + length;
    activeFinished_ = false;
    activeError_.reset();
    pieces_.clear();
    filled_ = 0;
    bufferStart_ = offset;
    lock.unlock();
    if (cancelled)
        postCancellation(std::move(cancelled));
    postDelivery(std::move(request));
    lock.lock();
}

void CustomSchemeStream::postDelivery(std::shared_ptr<ResourceLoadingRequest> request) {
    loop_.post([asset = asset_, request = std::move(request)] {
        if (request->isFinished() || request->isCancelled())
            return;
        if (auto owner = asset.lock())
            owner->resourceLoader().deliver(request);
        else
            request->finishLoading(Error(AssetResourceLoader::ErrorDomain, AssetResourceLoader::NoDelegate,
                                         "the asset is gone"));
    });
}

void CustomSchemeStream::postCancellation(std::shared_ptr<ResourceLoadingRequest> request) {
    loop_.post([asset = asset_, request = std::move(request)] {
        if (request->isFinished() || request->isCancelled())
            return;
        request->markCancelled();
        if (auto owner = asset.lock())
            owner->resourceLoader().cancel(request);
    });
}

void CustomSchemeStream::applyInfo(const ResourceLoadingRequest::ContentInformation& info) {
    if (infoKnown_)
        return;
    infoKnown_ = true;
    length_ = info.contentLength > 0 ? info.contentLength : -1;
    byteRanges_ = info.byteRangeAccessSupported;
}

bool CustomSchemeStream::open() {
    Lock lock(mutex_);
    if (aborted_)
        return false;
    sendRequest(lock, true, 0, FirstRequestLength);
    const auto deadline = std::chrono::steady_clock::now() + readTimeout_;
    bool answered = changed_.wait_until(lock, deadline, [&] { return aborted_ || infoKnown_ || activeFinished_; });
    if (aborted_)
        return false;
    if (!answered || activeError_) {
        auto cancelled = takeUnfinishedActive();
        lock.unlock();
        if (cancelled)
            postCancellation(std::move(cancelled));
        return false;
    }
    // Finished without content information: a stream of unknown length that
    // can only be read forwards.
    infoKnown_ = true;
    return true;
}

// While a download runs, answers follow each other within microseconds: a
// reader that spins briefly takes the next one without sleeping, so the main
// thread's notification has nobody to wake (waking a sleeping thread costs
// the notifier several microseconds per answer). It yields rather than
// pausing: with more readers than free processors, the thread that answers
// must not lose its processor to one that waits.
void CustomSchemeStream::spinForChange(Lock& lock, std::uint64_t seen, Duration atMost) {
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + atMost;
    while (changes_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    lock.lock();
}

std::int64_t CustomSchemeStream::read(char* buffer, std::uint64_t size) {
    constexpr Duration shortestSpin = std::chrono::microseconds(20);
    constexpr Duration longestSpin = std::chrono::microseconds(200);
    Lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + readTimeout_;
    while (true) {
        if (aborted_)
            return -1;
        const bool following = growTail();
        const std::int64_t bufferEnd = bufferStart_ + static_cast<std::int64_t>(filled_);
        if (position_ >= bufferStart_ && position_ < bufferEnd) {
            // Pieces of memory read through are let go; pieces of files are
            // kept (they cost a reference), so a seek back inside a cached
            // span reads on without asking again.
            while (pieces_.front().memory &&
                   position_ >= pieces_.front().start + static_cast<std::int64_t>(pieces_.front().length)) {
                bufferStart_ += static_cast<std::int64_t>(pieces_.front().length);
                filled_ -= pieces_.front().length;
                pieces_.pop_front();
            }
            auto holding = std::find_if(pieces_.begin(), pieces_.end(), [&](const Piece& p) {
                return position_ < p.start + static_cast<std::int64_t>(p.length);
            });
            const Piece piece = *holding;
            const auto from = static_cast<std::size_t>(position_ - piece.start);
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, piece.length - from));
            position_ += static_cast<std::int64_t>(count);
            failure_.reset();
            lock.unlock();
            if (piece.memory) {
                std::memcpy(buffer, piece.memory.get() + from, count);
                return static_cast<std::int64_t>(count);
            }
            // Bytes handed on by reference don't change; fewer of them means
            // the file was damaged under us.
            if (piece.file.file->readAt(buffer, count, piece.file.offset + static_cast<std::int64_t>(from)) != count) {
                lock.lock();
                return fail(Error(AssetResourceLoader::ErrorDomain, AssetResourceLoader::CutShort,
                                  "the cached bytes of " + url_ + " were cut short"));
            }
            return static_cast<std::int64_t>(count);
        }
        if (length_ >= 0 && position_ >= length_)
            return 0;
        const bool continues = active_ && position_ == bufferEnd && position_ < activeEnd_;
        if (continues && activeError_)
            return fail(*activeError_);
        if (continues && !activeFinished_ && following) {
            // The bytes come as the file grows: no answer is due until it
            // reaches the requested end or the tail closes.
            const Piece& last = pieces_.back();
            auto tail = last.file.tail;
            const std::int64_t seen = last.file.offset + static_cast<std::int64_t>(last.length);
            const std::uint64_t seenChanges = changes_.load(std::memory_order_seq_cst);
            lock.unlock();
            // While a download appends quickly (a cache filling from a fast
            // source), the next write comes within the spin and the writer
            // wakes nobody; at network pace the reader soon sleeps instead.
            constexpr Duration shortestTailSpin = std::chrono::microseconds(20);
            constexpr Duration longestTailSpin = std::chrono::milliseconds(1);
            const auto tailWaitStarted = std::chrono::steady_clock::now();
            const Duration spin = lastTailWait_ < longestTailSpin
                                      ? std::clamp<Duration>(4 * lastTailWait_, shortestTailSpin, longestTailSpin)
                                      : shortestTailSpin;
            auto outcome = tail->waitBeyond(
                seen, deadline, [&] { return changes_.load(std::memory_order_seq_cst) != seenChanges; },
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(spin));
            lastTailWait_ = std::chrono::steady_clock::now() - tailWaitStarted;
            lock.lock();
            if (outcome == FileTail::Wait::timedOut)
                return timeOut(lock);
            continue;
        }
        if (continues && !activeFinished_) {
            const auto waitStarted = std::chrono::steady_clock::now();
            auto changed = [&] {
                return aborted_ || activeFinished_ || bufferStart_ + static_cast<std::int64_t>(filled_) > bufferEnd;
            };
            if (lastWait_ < longestSpin)
                spinForChange(lock, changes_.load(std::memory_order_relaxed),
                              std::clamp<Duration>(2 * lastWait_, shortestSpin, longestSpin));
            if (!changed() && !changed_.wait_until(lock, deadline, changed))
                return timeOut(lock);
            lastWait_ = std::chrono::steady_clock::now() - waitStarted;
            continue;
        }
        if (continues && activeFinished_) {
            // Finished short of the requested end: the end of a resource of
            // unknown length, and a broken answer when the length is known.
            if (length_ < 0)
                return 0;
            return fail(Error(AssetResourceLoader::ErrorDomain, AssetResourceLoader::CutShort,
                              "the answer for " + url_ + " ended at byte " + std::to_string(position_) + " of " +
                                  std::to_string(length_)));
        }
        const std::int64_t length = length_ >= 0 ? std::min(ChunkLength, length_ - position_) : ChunkLength;
        sendRequest(lock, false, position_, length);
    }
}

std::int64_t CustomSchemeStream::timeOut(Lock& lock) {
    fail(Error(AssetResourceLoader::ErrorDomain, AssetResourceLoader::TimedOut,
               "no bytes of " + url_ + " arrived within " +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(readTimeout_).count()) + " ms"));
    auto cancelled = takeUnfinishedActive();
    lock.unlock();
    if (cancelled)
        postCancellation(std::move(cancelled));
    return -1;
}

bool CustomSchemeStream::growTail() {
    if (pieces_.empty() || !pieces_.back().file.tail)
        return false;
    Piece& last = pieces_.back();
    // Closed first: the end read after a close is where it stopped for good.
    const bool closed = last.file.tail->isClosed();
    const std::int64_t tailEnd = last.file.tail->end() - last.file.offset + last.start;
    std::int64_t end = std::min(tailEnd, activeEnd_);
    if (length_ >= 0)
        end = std::min(end, length_);
    const std::int64_t held = last.start + static_cast<std::int64_t>(last.length);
    if (end > held) {
        last.length += static_cast<std::size_t>(end - held);
        filled_ += static_cast<std::size_t>(end - held);
    }
    if (closed || end >= activeEnd_ || (length_ >= 0 && end >= length_)) {
        last.file.tail.reset();
        return false;
    }
    return true;
}

void CustomSchemeStream::settleTail() {
    growTail();
    if (!pieces_.empty())
        pieces_.back().file.tail.reset();
}

std::shared_ptr<const FileTail> CustomSchemeStream::followedTail() const {
    return pieces_.empty() ? nullptr : pieces_.back().file.tail;
}

std::int64_t CustomSchemeStream::fail(Error error) {
    if (!failure_)
        failure_ = std::move(error);
    return -1;
}

std::optional<Error> CustomSchemeStream::failure() const {
    Lock lock(mutex_);
    return failure_;
}

std::int64_t CustomSchemeStream::seek(std::int64_t offset) {
    Lock lock(mutex_);
    if (aborted_ || offset < 0)
        return MPV_ERROR_GENERIC;
    if (!byteRanges_)
        return MPV_ERROR_UNSUPPORTED;
    position_ = offset;
    return offset;
}

std::int64_t CustomSchemeStream::size() {
    Lock lock(mutex_);
    return length_ > 0 ? length_ : std::int64_t{MPV_ERROR_UNSUPPORTED};
}

void CustomSchemeStream::abort() {
    std::shared_ptr<ResourceLoadingRequest> cancelled;
    std::shared_ptr<const FileTail> tail;
    {
        Lock lock(mutex_);
        if (aborted_)
            return;
        aborted_ = true;
        tail = followedTail();
        cancelled = takeUnfinishedActive();
        active_.reset();
        // A reader copying meanwhile holds its own piece.
        pieces_.clear();
        filled_ = 0;
    }
    changes_.fetch_add(1, std::memory_order_seq_cst);
    changed_.notify_all();
    if (tail)
        tail->wakeWaiters();
    if (cancelled)
        postCancellation(std::move(cancelled));
}

std::size_t CustomSchemeStream::roomFor(std::uint64_t id) const {
    if (aborted_ || id != activeId_ || activeFinished_)
        return 0;
    return static_cast<std::size_t>(std::max<std::int64_t>(0, activeEnd_ - bufferStart_ - static_cast<std::int64_t>(filled_)));
}

void CustomSchemeStream::accept(std::uint64_t id, Piece piece,
                                const ResourceLoadingRequest::ContentInformation* info) {
    std::shared_ptr<const FileTail> tail;
    {
        Lock lock(mutex_);
        if (aborted_ || id != activeId_ || activeFinished_)
            return;
        if (info)
            applyInfo(*info);
        tail = followedTail();
        settleTail();
        // A request never takes more than it asked for.
        piece.length = std::min(piece.length, roomFor(id));
        if (piece.length > 0) {
            piece.start = bufferStart_ + static_cast<std::int64_t>(filled_);
            filled_ += piece.length;
            pieces_.push_back(std::move(piece));
        }
    }
    // After unlocking: a spinning reader that saw the change while the lock
    // was held would sleep on it, and unlocking would have to wake it.
    changes_.fetch_add(1, std::memory_order_seq_cst);
    changed_.notify_all();
    if (tail)
        tail->wakeWaiters();
}

void CustomSchemeStream::responded(std::uint64_t id, std::string_view bytes,
                                   const ResourceLoadingRequest::ContentInformation* info) {
    std::size_t room;
    {
        Lock lock(mutex_);
        settleTail();
        room = roomFor(id);
    }
    // Copied outside the lock: only this thread adds answers, so the room
    // can only have gone (the request replaced), which `accept` sees.
    Piece piece;
    piece.length = std::min(bytes.size(), room);
    if (piece.length > 0) {
        auto copy = std::make_shared_for_overwrite<char[]>(piece.length);
        std::memcpy(copy.get(), bytes.data(), piece.length);
        piece.memory = std::move(copy);
    }
    accept(id, std::move(piece), info);
}

void CustomSchemeStream::responded(std::uint64_t id, FileBytes bytes,
                                   const ResourceLoadingRequest::ContentInformation* info) {
    Piece piece;
    piece.length = bytes.file ? bytes.length : 0;
    bytes.tail.reset();
    piece.file = std::move(bytes);
    accept(id, std::move(piece), info);
}

void CustomSchemeStream::respondedWithSpan(std::uint64_t id, std::vector<FileBytes> runs,
                                           const ResourceLoadingRequest::ContentInformation* info) {
    std::shared_ptr<const FileTail> tail;
    {
        Lock lock(mutex_);
        if (aborted_ || id != activeId_ || activeFinished_)
            return;
        if (info)
            applyInfo(*info);
        tail = followedTail();
        settleTail();
        for (std::size_t i = 0; i < runs.size(); ++i) {
            auto& run = runs[i];
            const std::int64_t end = bufferStart_ + static_cast<std::int64_t>(filled_);
            // Never past the end of the resource, when it is known.
            std::size_t length = run.file ? run.length : 0;
            if (length_ >= 0)
                length = static_cast<std::size_t>(
                    std::clamp<std::int64_t>(length_ - end, 0, static_cast<std::int64_t>(length)));
            if (length == 0)
                break;
            Piece piece;
            piece.start = end;
            piece.length = length;
            // Only a last run taken whole may go on growing.
            if (i + 1 < runs.size() || length < run.length)
                run.tail.reset();
            piece.file = std::move(run);
            filled_ += length;
            pieces_.push_back(std::move(piece));
        }
        // Within its bounds already, it may let its tail go at once.
        growTail();
    }
    changes_.fetch_add(1, std::memory_order_seq_cst);
    changed_.notify_all();
    if (tail)
        tail->wakeWaiters();
}

void CustomSchemeStream::finished(std::uint64_t id, std::optional<Error> error,
                                  const ResourceLoadingRequest::ContentInformation* info) {
    std::shared_ptr<const FileTail> tail;
    {
        Lock lock(mutex_);
        if (aborted_ || id != activeId_ || activeFinished_)
            return;
        if (info && !error)
            applyInfo(*info);
        // Finished with its bytes in: the tail reached the requested end,
        // or it closed and the answers after it came.
        tail = followedTail();
        settleTail();
        activeFinished_ = true;
        activeError_ = std::move(error);
    }
    changes_.fetch_add(1, std::memory_order_seq_cst);
    changed_.notify_all();
    if (tail)
        tail->wakeWaiters();
}

} // namespace quoravel::platform
