#pragma once

#include "Cache/ByteRangeDownload.h"
#include "Cache/ByteRangeDownloader.h"
#include "Cache/DataSegmentReadWriter.h"
#include "Cache/DownloadDataSegmentDelegate.h"
#include "Cache/DownloadDelegate.h"
#include "Cache/NetworkWatcher.h"
#include "Cache/Span.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel {

class DataWriter;
class MergeWorker;
class OpenDataSegments;

enum class DownloadDataSegmentState { notDownloading, downloading, downloaded };

enum class DownloadDataSegmentError { downloadingWhileMergingError, gapInSegmentsMergeError, urlsDoNotMatchMergeError };

enum class StartDownload { no, yes };

// One contiguous byte range of a cached remote file: the segment file holding
// the bytes downloaded so far (from the range's first byte, without gaps) and
// at most one current range download filling it from the first missing byte.
// Main thread only (network-watcher callbacks are posted to the main loop and
// hold the segment weakly, as do its retry timer and the merge worker's
// results; the worker writes only past the bytes this segment serves from
// its own file while a merge is under way). Owned by the item's
// download data; the open-segment register and the download hold it weakly.
// Its file outlives it.
class DownloadDataSegment final : public DownloadDelegate, public std::enable_shared_from_this<DownloadDataSegment> {
public:
    // What every segment of one item shares.
    struct Factory {
        std::shared_ptr<DataWriter> dataWriter;
        std::shared_ptr<ByteRangeDownloader> urlDownloader;
        std::shared_ptr<OpenDataSegments> openDataSegments;
        // Null: segments work without a watcher (no restart when the network returns).
        NetworkWatcherMaker makeNetworkWatcher;
        // Copies the bytes of large merges off the main loop; made by the
        // first merge that needs it when none is given.
        std::shared_ptr<MergeWorker> mergeWorker;
        // A merge whose bytes left to copy are at most this many copies them
        // on the main loop at once (well under a millisecond of work); more
        // go to the merge worker.
        std::int64_t mergeOnTheLoopUpTo = 256 * 1024;
    };

    using ResponseHandler = std::function<bool(const HttpRangeResponse&)>;

    // A read hands back at most this many bytes, and a merge copies no more at once.
    static constexpr std::int64_t readLimit = 41943040;
    static constexpr const char* errorDomain = "DownloadDataSegmentError";
    static platform::Error error(DownloadDataSegmentError error);

    // Opens (or creates) the segment's file; a file holding more than the span
    // is cut back to it. Makes a paused download for the missing tail and
    // registers the segment in the open-segment set.
    static std::shared_ptr<DownloadDataSegment> make(const Span& span, std::shared_ptr<Factory> factory);
    ~DownloadDataSegment() override;
    DownloadDataSegment(const DownloadDataSegment&) = delete;
    DownloadDataSegment& operator=(const DownloadDataSegment&) = delete;

    // "S<offset>.segment"
    static std::string fileName(std::int64_t offset);

    const Span& span() const { return span_; }
    std::int64_t downloadedBytes();
    bool isComplete();
    std::int64_t firstMissingByte() { return span_.offset() + downloadedBytes(); }
    DownloadDataSegmentState state();
    std::string description() const;
    // Equal spans and equal stored byte counts.
    bool equals(DownloadDataSegment& other);

    // Starts or resumes the download of the missing tail; nothing when
    // complete, nor while backing off from a refusal.
    void startDownload();
    // Why its download was refused or ended for good, while it backs off:
    // for `backOff(n)` after the n-th refusal in a row (bytes arriving end
    // the row), no new download starts and readers of its missing bytes are
    // told this instead of waiting. None otherwise.
    std::optional<platform::Error> refusal() const;
    static platform::Duration backOff(int refusals);
    static constexpr platform::Duration maxBackOff = std::chrono::seconds(64);
    // Cuts the segment at `offset` and hands back the tail, which shares the
    // delegate. The caller guarantees the offset lies inside the span and at or
    // beyond the first missing byte.
    std::shared_ptr<DownloadDataSegment> split(std::int64_t offset);
    // Joins with the adjacent segment; the result replaces both. The later
    // segment's stored bytes are copied into the earlier one's file: at once
    // when few, else by the merge worker, while the result serves reads and
    // takes in downloaded bytes from all its files. The later file goes once
    // every byte is in the earlier one; a process ended before leaves the
    // earlier file longer than its span and the later one whole, which the
    // next open reads back as the two segments. The delegate hears
    // dataSegmentDidFinishMerging when a merge left to the worker is done.
    // An earlier segment whose own merges are still being copied takes the
    // later one in as one more copy for the worker (and is itself the
    // result), so a run of merges costs the worker one wake, not one each;
    // their files go in file order. The later segment may not be merging
    // (downloadingWhileMergingError).
    platform::Result<std::shared_ptr<DownloadDataSegment>> merge(DownloadDataSegment& other);
    // Same, copying at once only while `loopBudget` bytes last, and taking
    // what it copies from it: a run of merges shares one budget, so that
    // many small ones never add up to a long stall.
    platform::Result<std::shared_ptr<DownloadDataSegment>> merge(DownloadDataSegment& other, std::int64_t& loopBudget);
    // Whether a merge's bytes are still being copied into this segment's file.
    bool isMerging() const { return !merging_.empty(); }
    // Whether this segment reads or writes the file at `filePath` (its own,
    // or one it is still merging in).
    bool usesFilePath(const std::string& filePath) const;
    // Stored bytes from `span.offset()` on (at most `span.length()` and
    // `readLimit`); nothing when the offset lies outside or isn't on disk yet.
    std::optional<Bytes> read(const Span& span, StartDownload start);
    std::size_t read(const Span& span, StartDownload start, std::span<std::uint8_t> out);
    // Same, as a view: of the chunk being received when it holds them (valid
    // until the caller returns to its delegate), else of `scratch`, read into.
    std::span<const std::uint8_t> view(const Span& span, StartDownload start, std::span<std::uint8_t> scratch);
    // The stored bytes from `span.offset()` on by reference, as far as they
    // are in the segment's file (see DataSegmentReadWriter::fileBytes).
    // When they reach the end of the file the running download appends to
    // (not while merging, nor once complete), they carry its tail, which
    // closes when the download stops or ends, the segment completes, or the
    // file is cut, copied into or given up.
    std::optional<platform::FileBytes> fileBytes(const Span& span, StartDownload start);

    bool downloadShouldAcceptResponse(ByteRangeDownload& download, const HttpRangeResponse& response) override;
    // Its response handler tells a whole file of another version from one of
    // the same, so such an answer may stand for the range.
    bool downloadTakesWholeFileForRange(ByteRangeDownload&) override { return true; }
    void downloadDidReceiveData(ByteRangeDownload& download, std::span<const std::uint8_t> bytes) override;
    // A transfer cut off while its bytes are still wanted is taken up again
    // from the first missing byte after `retryDelay`, at most `maxRetries`
    // times in a row without a byte arriving; then, or at once for an end no
    // retry mends (a refused redirect, an untrusted peer), it is a refusal.
    void downloadDidEnd(ByteRangeDownload& download, const std::optional<platform::Error>& error) override;
    void downloadWasRefused(ByteRangeDownload& download, const platform::Error& refusal) override;
    static constexpr platform::Duration retryDelay = std::chrono::seconds(1);
    static constexpr int maxRetries = 3;

    void networkBecameReachable();
    void networkBecameUnreachable();

    std::shared_ptr<DownloadDataSegmentDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DownloadDataSegmentDelegate> delegate) { delegate_ = std::move(delegate); }
    const ResponseHandler& responseHandler() const { return responseHandler_; }
    void setResponseHandler(ResponseHandler handler) { responseHandler_ = std::move(handler); }
    bool shouldBeDownloading() const { return shouldBeDownloading_; }
    void setShouldBeDownloading(bool value) { shouldBeDownloading_ = value; }
    const std::shared_ptr<ByteRangeDownload>& download() const { return download_; }
    DataSegmentReadWriter& dataSegmentReadWriter() { return dataSegmentReadWriter_; }
    std::shared_ptr<DataWriter> dataWriter() const { return dataWriter_.lock(); }
    const std::shared_ptr<ByteRangeDownloader>& urlDownloader() const { return urlDownloader_; }
    const std::shared_ptr<Factory>& dataSegmentFactory() const { return dataSegmentFactory_; }

private:
    DownloadDataSegment(const Span& span, std::shared_ptr<Factory> factory, std::string filePath);
    std::shared_ptr<ByteRangeDownload> makeTailDownload();
    void installWatcher();
    // The file downloaded bytes go to: the merged-in one while merging.
    DataSegmentReadWriter& tailWriter();
    // The file holding `offset`, and how many bytes from there it may serve.
    std::pair<DataSegmentReadWriter*, std::int64_t> fileAt(std::int64_t offset, std::int64_t length);
    enum class Notify { no, yes };
    // A later segment merged in whose bytes are still being copied: its
    // file, whose first `copied` bytes are in this segment's file already,
    // placed after its first `headLength` bytes. Only the newest one takes
    // in downloaded bytes; the ones before it are complete.
    struct PendingMerge {
        std::unique_ptr<DataSegmentReadWriter> tail;
        std::int64_t headLength = 0;
        std::int64_t copied = 0;
        bool roundUnderWay = false;
        bool failed = false;
    };
    // Moves every pending copy on (at once while `loopBudget` lasts, else a
    // round on the worker) and ends the ones done. False when a copy made at
    // once failed.
    bool continueMerge(Notify notify, std::int64_t& loopBudget);
    bool copyTail(PendingMerge& pending, std::int64_t& loopBudget);
    void mergeRoundDone(std::int64_t headLength, std::int64_t asked, std::int64_t copied);
    // Ends the copies done, from the front, in file order.
    bool finishCopiedTails(Notify notify, std::int64_t& loopBudget);
    // Ends the last pending copy: the rest at once, then downloads go on
    // into this segment's own file.
    bool finishMerge(Notify notify);
    void markFailed(PendingMerge& pending);
    enum class Tell { no, yes };
    void refuse(const platform::Error& why, Tell tell);

    std::shared_ptr<OpenDataSegments> openDataSegments_;
    Span span_;
    bool shouldBeDownloading_ = false;
    std::shared_ptr<ByteRangeDownload> download_;
    std::shared_ptr<ByteRangeDownloader> urlDownloader_;
    std::weak_ptr<DataWriter> dataWriter_;
    DataSegmentReadWriter dataSegmentReadWriter_;
    std::weak_ptr<DownloadDataSegmentDelegate> delegate_;
    ResponseHandler responseHandler_;
    std::shared_ptr<Factory> dataSegmentFactory_;
    std::unique_ptr<NetworkWatcher> reachability_;
    int retries_ = 0;
    // Refusals in a row, the latest one's error and when its back-off ends.
    int refusals_ = 0;
    std::optional<platform::Error> refusal_;
    platform::TimePoint backOffUntil_{};
    // The delegate heard of the current download's refusal already.
    bool refusalTold_ = false;
    platform::TimerHandle retryTimer_;
    // The chunk just appended, while its delegate is told of it: reads that
    // fall inside it are answered from memory instead of from the file.
    std::span<const std::uint8_t> justAppended_;
    std::int64_t justAppendedAt_ = 0;
    // In file order; empty when no merge is under way.
    std::deque<PendingMerge> merging_;
};

} // namespace quoravel
