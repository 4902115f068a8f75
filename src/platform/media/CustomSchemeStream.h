#pragma once

#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileHandle.h"
#include "platform/foundation/FileTail.h"
#include "platform/media/ResourceLoadingRequest.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

class MediaAsset;
class RunLoop;

// One open stream of a custom-scheme asset, shared between the engine's
// stream thread and the main loop. The engine thread calls open, read, seek
// and size; they block on a condition variable until the main loop's
// delegate answers the loading request they posted, until the read time-out,
// or until the stream is aborted. `abort` (engine cancel, close, player
// teardown) only sets a flag, wakes the reader and posts the cancellation of
// the outstanding request; it never waits. The request's answers arrive from
// the main thread through `responded` and `finished`.
//
// Answers are held as they came, bytes in memory or bytes of a file by
// reference, and the engine thread copies them into its buffer without the
// lock: bytes on disk are read on the engine thread, never on the main one.
// Bytes of a file may be handed on past the requested range (a cached span):
// the reader then reads through all of them before it asks the main loop
// again, so a busy main loop holds up only reads of bytes not yet on disk.
// The last bytes handed on may carry the tail of a file being appended: the
// reader then follows the file as it grows, up to the requested end, waiting
// on the tail rather than on the main loop, and falls back to waiting for
// answers once the tail closes; answers after it start where its end stopped.
class CustomSchemeStream : public std::enable_shared_from_this<CustomSchemeStream> {
public:
    // Bytes asked for by one data request after the first.
    static constexpr std::int64_t ChunkLength = 4 << 20;
    // The first request asks for content information and this many bytes.
    static constexpr std::int64_t FirstRequestLength = 2;

    CustomSchemeStream(std::string url, std::weak_ptr<MediaAsset> asset, RunLoop& loop, Duration readTimeout);

    // Engine thread.
    bool open();
    std::int64_t read(char* buffer, std::uint64_t size);
    std::int64_t seek(std::int64_t offset);
    std::int64_t size();

    // Any thread; never blocks. Every later read fails.
    void abort();

    // Any thread. Why the latest failed read failed (the delegate's error, a
    // read time-out, an answer cut short): the engine takes a failed read for
    // the end of the stream, so the player asks here before it calls an end
    // an end. Kept when the engine closes the stream (it may close it
    // before the player hears of the end); an aborted read is no failure;
    // cleared by the next read that gives bytes.
    std::optional<Error> failure() const;

    // Main thread, from the request of `id`.
    void responded(std::uint64_t id, std::string_view bytes, const ResourceLoadingRequest::ContentInformation* info);
    void responded(std::uint64_t id, FileBytes bytes, const ResourceLoadingRequest::ContentInformation* info);
    // Runs of files end to end from where the held answers end, reaching
    // past the requested range as far as they go; taken in one step.
    void respondedWithSpan(std::uint64_t id, std::vector<FileBytes> runs,
                           const ResourceLoadingRequest::ContentInformation* info);
    void finished(std::uint64_t id, std::optional<Error> error,
                  const ResourceLoadingRequest::ContentInformation* info);

private:
    using Lock = std::unique_lock<std::mutex>;
    // Replaces the outstanding request with a new one; returns the request to
    // post and the one to cancel, which the caller posts after unlocking.
    void sendRequest(Lock& lock, bool asksInfo, std::int64_t offset, std::int64_t length);
    std::shared_ptr<ResourceLoadingRequest> takeUnfinishedActive();
    void postDelivery(std::shared_ptr<ResourceLoadingRequest> request);
    void postCancellation(std::shared_ptr<ResourceLoadingRequest> request);
    void applyInfo(const ResourceLoadingRequest::ContentInformation& info);
    // Notes why a read fails and returns the read's result (-1). Locked.
    std::int64_t fail(Error error);

    // One answer held for the reader: bytes in memory, or of a file.
    struct Piece {
        std::int64_t start = 0; // offset in the stream of its first byte
        std::size_t length = 0;
        std::shared_ptr<const char[]> memory;
        FileBytes file;
    };
    // The bytes an answer to `id` may still add: none once it was replaced,
    // finished or aborted. Locked.
    std::size_t roomFor(std::uint64_t id) const;
    // Grows the last piece as far as its tail's end reaches (within the
    // request and the known length), and lets a closed tail go; true while
    // it follows an open one. Locked.
    bool growTail();
    // Grows the last piece one last time and lets its tail go, so answers
    // after it start where the tail's end is now. Locked; main thread.
    void settleTail();
    // The tail the reader may be waiting on. Locked.
    std::shared_ptr<const FileTail> followedTail() const;
    // Fails the read for want of answers and cancels the request. Locked.
    std::int64_t timeOut(Lock& lock);
    // Adds `piece` (sized to its room) after the held ones, and tells the reader.
    void accept(std::uint64_t id, Piece piece, const ResourceLoadingRequest::ContentInformation* info);
    // Unlocks, waits a little while for a change after `seen` without
    // sleeping, and relocks.
    void spinForChange(Lock& lock, std::uint64_t seen, Duration atMost);

    const std::string url_;
    const std::weak_ptr<MediaAsset> asset_;
    RunLoop& loop_;
    const Duration readTimeout_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Counts every change a waiting reader looks for, so it can spin on it.
    std::atomic<std::uint64_t> changes_{0};
    bool aborted_ = false;
    std::optional<Error> failure_;
    bool infoKnown_ = false;
    std::int64_t length_ = -1; // -1 while unknown
    bool byteRanges_ = false;

    std::uint64_t nextId_ = 1;
    std::shared_ptr<ResourceLoadingRequest> active_;
    std::uint64_t activeId_ = 0;
    std::int64_t activeEnd_ = 0;
    bool activeFinished_ = false;
    std::optional<Error> activeError_;
    // Answers to the outstanding request, contiguous from `bufferStart_`;
    // `filled_` bytes in all. Pieces of memory go once read through, pieces of
    // files stay until the next request. Pieces never change once held, so
    // the reader copies out of one it holds without the lock.
    std::deque<Piece> pieces_;
    std::size_t filled_ = 0;
    std::int64_t bufferStart_ = 0;

    // Engine thread only.
    std::int64_t position_ = 0;
    // How long the last wait for an answer took: while answers come quickly,
    // a reader spins for the next one rather than sleeping.
    Duration lastWait_{};
    // Same, for the last wait on a tail.
    Duration lastTailWait_{};
};

} // namespace quoravel::platform
