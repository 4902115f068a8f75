#include "Cache/DownloadDataSegment.h"

#include "Cache/CacheSettings.h"
#include "Cache/DataWriter.h"
#include "Cache/MergeWorker.h"
#include "Cache/OpenDataSegments.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/HttpError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>

namespace quoravel {

namespace {

void logError(const std::string& message) {
    if (auto logger = CacheSettings::logger())
        logger->recordError(platform::Error(platform::Files::errorDomain, EIO, message));
}

std::string filePathFor(const DownloadDataSegment::Factory& factory, std::int64_t offset) {
    if (!factory.dataWriter)
        platform::fatalError("A segment needs its item's writer");
    return factory.dataWriter->filePathFromFileName(DownloadDataSegment::fileName(offset));
}

} // namespace

platform::Error DownloadDataSegment::error(DownloadDataSegmentError error) {
    static const char* names[] = {"downloadingWhileMergingError", "gapInSegmentsMergeError",
                                  "urlsDoNotMatchMergeError"};
    auto code = static_cast<long>(error);
    return platform::Error(errorDomain, code, names[code]);
}

std::string DownloadDataSegment::fileName(std::int64_t offset) {
    return "S" + std::to_string(offset < 1 ? 0 : offset) + ".segment";
}

DownloadDataSegment::DownloadDataSegment(const Span& span, std::shared_ptr<Factory> factory, std::string filePath)
    : openDataSegments_(factory->openDataSegments),
      span_(span),
      urlDownloader_(factory->urlDownloader),
      dataWriter_(factory->dataWriter),
      dataSegmentReadWriter_(std::move(filePath), span.offset()),
      dataSegmentFactory_(std::move(factory)) {
    if (!dataSegmentFactory_->dataWriter)
        return;
    dataSegmentReadWriter_.setFolderKeeper([writer = dataWriter_] {
        auto kept = writer.lock();
        return kept && kept->ensureFolder();
    });
}

std::shared_ptr<DownloadDataSegment> DownloadDataSegment::make(const Span& span, std::shared_ptr<Factory> factory) {
    std::string path = filePathFor(*factory, span.offset());
    std::shared_ptr<DownloadDataSegment> segment(new DownloadDataSegment(span, factory, std::move(path)));
    if (factory->makeNetworkWatcher)
        segment->reachability_ = factory->makeNetworkWatcher();

    // A longer file is what a merge cut short by the end of the process leaves:
    // its own bytes are sound and the rest still lies in the next segment's file.
    if (segment->downloadedBytes() > span.length())
        segment->dataSegmentReadWriter_.truncateStoredBytes(span.length());

    segment->download_ = segment->makeTailDownload();
    segment->installWatcher();
    if (segment->openDataSegments_)
        segment->openDataSegments_->add(segment);
    if (segment->reachability_ && !segment->reachability_->startNotifier())
        CacheSettings::log("Unable to start the network watcher");
    return segment;
}

DownloadDataSegment::~DownloadDataSegment() {
    if (reachability_)
        reachability_->stopNotifier();
}

std::shared_ptr<ByteRangeDownload> DownloadDataSegment::makeTailDownload() {
    std::int64_t downloaded = downloadedBytes();
    auto download = urlDownloader_->makeDownload(Span(span_.offset() + downloaded, span_.length() - downloaded),
                                                 weak_from_this());
    download->setDelegate(weak_from_this());
    return download;
}

void DownloadDataSegment::installWatcher() {
    if (!reachability_)
        return;
    std::weak_ptr<DownloadDataSegment> weak = weak_from_this();
    reachability_->onReachable = [weak] {
        platform::RunLoop::main().post([weak] {
            if (auto self = weak.lock())
                self->networkBecameReachable();
        });
    };
    reachability_->onUnreachable = [weak] {
        platform::RunLoop::main().post([weak] {
            if (auto self = weak.lock())
                self->networkBecameUnreachable();
        });
    };
}

std::int64_t DownloadDataSegment::downloadedBytes() {
    if (!merging_.empty())
        return merging_.back().headLength + merging_.back().tail->storedBytes();
    return dataSegmentReadWriter_.storedBytes();
}

DataSegmentReadWriter& DownloadDataSegment::tailWriter() {
    return merging_.empty() ? dataSegmentReadWriter_ : *merging_.back().tail;
}

std::pair<DataSegmentReadWriter*, std::int64_t> DownloadDataSegment::fileAt(std::int64_t offset, std::int64_t length) {
    if (merging_.empty())
        return {&dataSegmentReadWriter_, length};
    std::int64_t relative = offset - span_.offset();
    // Past the first pending copy's head the own file holds what the worker
    // is writing: each later file serves its own bytes up to the next one.
    if (relative < merging_.front().headLength)
        return {&dataSegmentReadWriter_, std::min(length, merging_.front().headLength - relative)};
    auto next = std::upper_bound(merging_.begin(), merging_.end(), relative,
                                 [](std::int64_t value, const PendingMerge& pending) { return value < pending.headLength; });
    auto& holding = *(next - 1);
    if (next == merging_.end())
        return {holding.tail.get(), length};
    return {holding.tail.get(), std::min(length, next->headLength - relative)};
}

bool DownloadDataSegment::usesFilePath(const std::string& filePath) const {
    if (dataSegmentReadWriter_.filePath() == filePath)
        return true;
    return std::any_of(merging_.begin(), merging_.end(),
                       [&](const PendingMerge& pending) { return pending.tail->filePath() == filePath; });
}

bool DownloadDataSegment::isComplete() {
    return span_.length() > 0 && downloadedBytes() == span_.length();
}

DownloadDataSegmentState DownloadDataSegment::state() {
    if (isComplete())
        return DownloadDataSegmentState::downloaded;
    if (download_ && download_->state() == DownloadState::downloading)
        return DownloadDataSegmentState::downloading;
    return DownloadDataSegmentState::notDownloading;
}

std::string DownloadDataSegment::description() const {
    auto writer = dataWriter_.lock();
    return "DownloadDataSegment: <UniqueId = " + (writer ? writer->uniqueId() : std::string()) +
           ", Span = " + span_.description() + ">";
}

bool DownloadDataSegment::equals(DownloadDataSegment& other) {
    return span_.offset() == other.span_.offset() && span_.length() == other.span_.length() &&
           downloadedBytes() == other.downloadedBytes();
}

void DownloadDataSegment::startDownload() {
    // A refused range is asked again only once its back-off has passed,
    // however often its readers ask.
    if (isComplete() || refusal())
        return;
    auto self = shared_from_this();
    shouldBeDownloading_ = true;
    switch (download_->state()) {
    case DownloadState::downloading:
        return;
    case DownloadState::paused:
        download_->start();
        break;
    case DownloadState::stopped:
        download_ = makeTailDownload();
        download_->start();
        break;
    }
    if (auto delegate = delegate_.lock())
        delegate->dataSegmentDidStartDownloading(*this);
}

std::shared_ptr<DownloadDataSegment> DownloadDataSegment::split(std::int64_t offset) {
    if (firstMissingByte() > offset)
        platform::fatalError("Cannot split downloaded data");
    if (!(span_.offset() < offset && offset < span_.upTo()))
        platform::fatalError("Offset out of bounds");
    auto tail = make(Span(offset, span_.upTo() - offset), dataSegmentFactory_);
    span_ = Span::upToOffset(span_.offset(), offset);
    tail->delegate_ = delegate_;
    // Part of a range refused before: a refusal of it backs off longer.
    tail->refusals_ = refusals_;
    return tail;
}

platform::Result<std::shared_ptr<DownloadDataSegment>> DownloadDataSegment::merge(DownloadDataSegment& other) {
    std::int64_t loopBudget = dataSegmentFactory_->mergeOnTheLoopUpTo;
    return merge(other, loopBudget);
}

platform::Result<std::shared_ptr<DownloadDataSegment>> DownloadDataSegment::merge(DownloadDataSegment& other,
                                                                                  std::int64_t& loopBudget) {
    DownloadDataSegment& first = span_.offset() < other.span_.offset() ? *this : other;
    DownloadDataSegment& second = &first == this ? other : *this;

    if (second.isMerging())
        return std::unexpected(error(DownloadDataSegmentError::downloadingWhileMergingError));
    if (!first.isComplete() && first.download_->state() == DownloadState::downloading)
        return std::unexpected(error(DownloadDataSegmentError::downloadingWhileMergingError));
    // The merged segment takes the first one's file over: every byte it holds
    // must be in the file, and its cached length is not the new owner's. A
    // first segment still merging keeps its files and takes the second in.
    bool flushed = first.tailWriter().flush();
    if (!first.isMerging())
        first.dataSegmentReadWriter_.close();
    if (!flushed || first.span_.offset() + first.downloadedBytes() != second.span_.offset())
        return std::unexpected(error(DownloadDataSegmentError::gapInSegmentsMergeError));
    auto firstWriter = first.dataWriter_.lock();
    auto secondWriter = second.dataWriter_.lock();
    if (!firstWriter || !secondWriter || firstWriter->uniqueId() != secondWriter->uniqueId() ||
        first.urlDownloader_->url() != second.urlDownloader_->url())
        return std::unexpected(error(DownloadDataSegmentError::urlsDoNotMatchMergeError));

    // The copy reads the later segment's bytes from its file, and the merged
    // segment goes on appending to that file until the copy is done.
    bool secondFlushed = second.dataSegmentReadWriter_.flush();
    second.dataSegmentReadWriter_.close();
    if (!secondFlushed)
        return std::unexpected(error(DownloadDataSegmentError::gapInSegmentsMergeError));
    PendingMerge pending;
    pending.tail = std::make_unique<DataSegmentReadWriter>(second.dataSegmentReadWriter_.filePath(),
                                                           second.span_.offset());
    pending.headLength = second.span_.offset() - first.span_.offset();
    const Span joined(first.span_.offset(), (second.span_.offset() - first.span_.offset()) + second.span_.length());

    std::shared_ptr<DownloadDataSegment> merged;
    if (first.isMerging()) {
        merged = first.shared_from_this();
        const Span before = merged->span_;
        merged->span_ = joined;
        merged->merging_.push_back(std::move(pending));
        if (!merged->continueMerge(Notify::no, loopBudget) && !merged->merging_.back().roundUnderWay) {
            // The later segment stays as it was; bytes of it copied at once
            // lie past this segment's span, which the end of the merge cuts off.
            merged->merging_.pop_back();
            merged->span_ = before;
            return std::unexpected(error(DownloadDataSegmentError::gapInSegmentsMergeError));
        }
    } else {
        merged = make(joined, dataSegmentFactory_);
        merged->merging_.push_back(std::move(pending));
        if (!merged->continueMerge(Notify::no, loopBudget)) {
            // Only a copy made at once can fail here: the segments stay as they were.
            merged->dataSegmentReadWriter_.truncateStoredBytes(merged->merging_.front().headLength);
            merged->merging_.clear();
            return std::unexpected(error(DownloadDataSegmentError::gapInSegmentsMergeError));
        }
    }
    merged->download_ = second.download_;
    merged->download_->setDelegate(merged);
    merged->delegate_ = second.delegate_;
    return merged;
}

bool DownloadDataSegment::continueMerge(Notify notify, std::int64_t& loopBudget) {
    // Every copy is under way at once, so one wake of the worker serves a
    // run of merges. A copy alone is finished instead once little is left.
    if (merging_.size() > 1)
        for (auto& pending : merging_)
            if (!copyTail(pending, loopBudget))
                return false;
    return finishCopiedTails(notify, loopBudget);
}

bool DownloadDataSegment::copyTail(PendingMerge& pending, std::int64_t& loopBudget) {
    if (pending.roundUnderWay || pending.failed)
        return true;
    std::int64_t left = pending.tail->bytesInFile() - pending.copied;
    if (left <= 0)
        return true;
    auto from = platform::FileHandle::open(pending.tail->filePath(), O_RDONLY);
    auto to = platform::FileHandle::open(dataSegmentReadWriter_.filePath(), O_WRONLY);
    MergeWorker::Copy copy{std::move(from), DataSegmentReadWriter::headerWidth + pending.copied, std::move(to),
                           DataSegmentReadWriter::headerWidth + pending.headLength + pending.copied, left};
    if (!copy.from || !copy.to) {
        markFailed(pending);
        return false;
    }
    if (left <= loopBudget) {
        loopBudget -= left;
        std::int64_t copied = MergeWorker::copyNow(copy);
        pending.copied += copied;
        if (copied != left) {
            markFailed(pending);
            return false;
        }
        return true;
    }
    // A round copies what is in the later file now; bytes appended meanwhile
    // are left for the next round, or for the end on the main loop once few.
    if (!dataSegmentFactory_->mergeWorker)
        dataSegmentFactory_->mergeWorker = std::make_shared<MergeWorker>(platform::RunLoop::main());
    pending.roundUnderWay = true;
    std::weak_ptr<DownloadDataSegment> weak = weak_from_this();
    dataSegmentFactory_->mergeWorker->copy(std::move(copy),
                                           [weak, head = pending.headLength, left](std::int64_t copied) {
                                               if (auto self = weak.lock())
                                                   self->mergeRoundDone(head, left, copied);
                                           });
    return true;
}

void DownloadDataSegment::markFailed(PendingMerge& pending) {
    // The segment keeps serving and filling its files as they are; the next
    // open reads them back as separate segments, which merge then.
    pending.failed = true;
    logError("could not copy " + pending.tail->filePath() + " into " + dataSegmentReadWriter_.filePath());
}

void DownloadDataSegment::mergeRoundDone(std::int64_t headLength, std::int64_t asked, std::int64_t copied) {
    auto at = std::find_if(merging_.begin(), merging_.end(),
                           [&](const PendingMerge& pending) { return pending.headLength == headLength; });
    if (at == merging_.end())
        return;
    auto self = shared_from_this();
    at->roundUnderWay = false;
    at->copied += copied;
    if (copied != asked) {
        markFailed(*at);
        return;
    }
    std::int64_t loopBudget = dataSegmentFactory_->mergeOnTheLoopUpTo;
    continueMerge(Notify::yes, loopBudget);
}

// A later file goes only once its every byte is in this segment's file and
// so are those of every file before it: a process ended at any point leaves
// this file right up to the first later file still there, which the next
// open reads back as the segments they were.
bool DownloadDataSegment::finishCopiedTails(Notify notify, std::int64_t& loopBudget) {
    while (merging_.size() > 1) {
        auto& front = merging_.front();
        if (front.roundUnderWay || front.failed)
            return true;
        if (!copyTail(front, loopBudget))
            return false;
        if (front.roundUnderWay)
            return true;
        front.tail->remove();
        merging_.pop_front();
        // The own file serves up to the next pending copy now, which the
        // worker wrote it up to.
        dataSegmentReadWriter_.remeasure();
    }
    if (merging_.empty())
        return true;
    auto& last = merging_.front();
    if (last.roundUnderWay || last.failed)
        return true;
    std::int64_t left = last.tail->bytesInFile() - last.copied;
    if (left > loopBudget)
        return copyTail(last, loopBudget);
    loopBudget -= std::max<std::int64_t>(0, left);
    return finishMerge(notify);
}

bool DownloadDataSegment::finishMerge(Notify notify) {
    auto& pending = merging_.front();
    if (!pending.tail->flush()) {
        markFailed(pending);
        return false;
    }
    std::int64_t total = pending.tail->bytesInFile();
    std::int64_t left = total - pending.copied;
    if (left > 0) {
        auto from = platform::FileHandle::open(pending.tail->filePath(), O_RDONLY);
        auto to = platform::FileHandle::open(dataSegmentReadWriter_.filePath(), O_WRONLY);
        std::int64_t copied = MergeWorker::copyNow({from, DataSegmentReadWriter::headerWidth + pending.copied, to,
                                                    DataSegmentReadWriter::headerWidth + pending.headLength +
                                                        pending.copied,
                                                    left});
        pending.copied += std::max<std::int64_t>(0, copied);
        if (copied != left) {
            markFailed(pending);
            return false;
        }
    }
    // Measured afresh: the worker wrote past what this handle last knew.
    dataSegmentReadWriter_.close();
    dataSegmentReadWriter_.truncateStoredBytes(pending.headLength + total);
    if (dataSegmentReadWriter_.bytesInFile() != pending.headLength + total) {
        markFailed(pending);
        return false;
    }
    // Only now is every byte in the merged file: the later file may go.
    pending.tail->remove();
    merging_.clear();
    if (notify == Notify::yes)
        if (auto delegate = delegate_.lock())
            delegate->dataSegmentDidFinishMerging(*this);
    return true;
}

std::optional<Bytes> DownloadDataSegment::read(const Span& span, StartDownload start) {
    if (!span_.contains(span.offset()))
        return std::nullopt;
    if (start == StartDownload::yes)
        startDownload();
    auto [file, length] = fileAt(span.offset(), std::min(span.length(), readLimit));
    return file->read(Span(span.offset(), length));
}

std::size_t DownloadDataSegment::read(const Span& span, StartDownload start, std::span<std::uint8_t> out) {
    auto bytes = view(span, start, out);
    if (!bytes.empty() && bytes.data() != out.data())
        std::memcpy(out.data(), bytes.data(), bytes.size());
    return bytes.size();
}

std::span<const std::uint8_t> DownloadDataSegment::view(const Span& span, StartDownload start,
                                                        std::span<std::uint8_t> scratch) {
    if (!span_.contains(span.offset()))
        return {};
    if (start == StartDownload::yes)
        startDownload();
    std::int64_t relative = span.offset() - justAppendedAt_;
    if (!justAppended_.empty() && relative >= 0 && relative < static_cast<std::int64_t>(justAppended_.size())) {
        // Bounded by what is stored too, should the file have been cut meanwhile.
        std::int64_t count = std::min({span.length(), readLimit, static_cast<std::int64_t>(scratch.size()),
                                       static_cast<std::int64_t>(justAppended_.size()) - relative,
                                       firstMissingByte() - span.offset()});
        if (count > 0)
            return justAppended_.subspan(static_cast<std::size_t>(relative), static_cast<std::size_t>(count));
    }
    auto [file, length] = fileAt(span.offset(), std::min(span.length(), readLimit));
    return scratch.first(file->read(Span(span.offset(), length), scratch));
}

std::optional<platform::FileBytes> DownloadDataSegment::fileBytes(const Span& span, StartDownload start) {
    if (!span_.contains(span.offset()))
        return std::nullopt;
    if (start == StartDownload::yes)
        startDownload();
    auto [file, length] = fileAt(span.offset(), std::min(span.length(), readLimit));
    auto bytes = file->fileBytes(Span(span.offset(), length));
    // Bytes up to the end of the file a running download appends to come
    // with its tail, so a reader follows the download on its own. Not while
    // merging: the file downloaded bytes go to changes hands at the end.
    if (bytes && merging_.empty() && static_cast<std::int64_t>(bytes->length) < length && download_ &&
        download_->state() == DownloadState::downloading && !isComplete() &&
        bytes->offset + static_cast<std::int64_t>(bytes->length) ==
            DataSegmentReadWriter::headerWidth + file->bytesInFile())
        bytes->tail = file->tail();
    return bytes;
}

bool DownloadDataSegment::downloadShouldAcceptResponse(ByteRangeDownload&, const HttpRangeResponse& response) {
    auto self = shared_from_this();
    if (response.expectedContentLength() < 0) {
        refusalTold_ = true;
        if (auto delegate = delegate_.lock())
            delegate->dataSegmentMissingContentLength(*this);
        return false;
    }
    if (span_.length() == 0)
        span_ = Span(span_.offset(), response.expectedContentLength());
    if (responseHandler_)
        return responseHandler_(response);
    return true;
}

void DownloadDataSegment::downloadDidReceiveData(ByteRangeDownload& download, std::span<const std::uint8_t> bytes) {
    if (&download != download_.get())
        return;
    auto self = shared_from_this();
    std::int64_t downloaded = downloadedBytes();
    if (downloaded + static_cast<std::int64_t>(bytes.size()) > span_.length()) {
        bytes = bytes.first(static_cast<std::size_t>(std::max<std::int64_t>(0, span_.length() - downloaded)));
        if (download.state() == DownloadState::downloading)
            download.pause();
    }
    if (!bytes.empty()) {
        retries_ = 0;
        refusals_ = 0;
        refusal_.reset();
    }
    auto& writer = tailWriter();
    if (!writer.append(bytes)) {
        // A short write would put the next chunk at the wrong place: back to
        // what is known good, and the download starts again from there.
        writer.truncateStoredBytes(downloaded - (merging_.empty() ? 0 : merging_.back().headLength));
        download_->stop();
        if (!writer.isOpen() && writer.fileError() != 0) {
            // Nowhere to keep the bytes: fetching them again at the reader's
            // pace would only throw them away again.
            int err = writer.fileError();
            refuse(platform::Error(platform::Files::errorDomain, err,
                                   "could not store " + description() + ": " + std::strerror(err)),
                   Tell::yes);
        }
        return;
    }
    // The last bytes go to the file before anyone hears of them: nothing
    // follows that would write them. Readers following the file then go
    // back to asking, and are answered as the delegate hears of the bytes.
    if (isComplete()) {
        tailWriter().flush();
        tailWriter().closeTail();
    }
    if (auto delegate = delegate_.lock()) {
        auto previous = std::exchange(justAppended_, bytes);
        auto previousAt = std::exchange(justAppendedAt_, span_.offset() + downloaded);
        delegate->dataSegmentDidReceiveData(*this);
        justAppended_ = previous;
        justAppendedAt_ = previousAt;
    }
    if (isComplete()) {
        download_->stop();
        tailWriter().close();
        shouldBeDownloading_ = false;
        // Told once the download and file are let go: a segment still
        // merging may take in the next one here, with its download and file.
        if (auto delegate = delegate_.lock())
            delegate->dataSegmentDidFinishDownloading(*this);
        // A merge still copying tells its end to the same delegate.
        if (merging_.empty())
            delegate_.reset();
    }
}

namespace {

// Ends that a new attempt would meet again at once.
bool isFinalEnd(const platform::Error& error) {
    using platform::HttpErrorCode;
    for (auto code : {HttpErrorCode::PlainHttpRefused, HttpErrorCode::ServerCertificateUntrusted,
                      HttpErrorCode::BadURL, HttpErrorCode::UnsupportedURL, HttpErrorCode::TooManyRedirects,
                      HttpErrorCode::InvalidRequest})
        if (platform::isHttpError(error, code))
            return true;
    return false;
}

} // namespace

void DownloadDataSegment::downloadDidEnd(ByteRangeDownload& download, const std::optional<platform::Error>& error) {
    if (&download != download_.get())
        return;
    auto self = shared_from_this();
    // Nothing more arrives for now: bytes held back for a page boundary go
    // to the file, and whoever waits for them hears of it; readers following
    // the file go back to asking.
    bool flushed = tailWriter().hasWaitingBytes() && tailWriter().flush();
    bool followed = tailWriter().closeTail();
    if (flushed || followed)
        if (auto delegate = delegate_.lock())
            delegate->dataSegmentDidReceiveData(*this);
    if (auto delegate = delegate_.lock())
        delegate->dataSegmentDownloadDidEnd(*this);
    if (!shouldBeDownloading_ || isComplete())
        return;
    if (error && isFinalEnd(*error)) {
        refuse(*error, Tell::yes);
        return;
    }
    if (retries_ >= maxRetries) {
        CacheSettings::log("Giving up on " + description() + " after " + std::to_string(retries_) + " retries");
        retries_ = 0;
        refuse(error.value_or(platform::Error(platform::kHttpErrorDomain,
                                              static_cast<long>(platform::HttpErrorCode::NetworkConnectionLost),
                                              "the transfer ended before its bytes")),
               Tell::yes);
        return;
    }
    ++retries_;
    std::weak_ptr<DownloadDataSegment> weak = weak_from_this();
    retryTimer_ = platform::RunLoop::main().scheduleTimer(retryDelay, platform::Repeats::No, [weak] {
        // Stopped or started meanwhile: someone else decided already.
        if (auto self = weak.lock();
            self && self->shouldBeDownloading_ && self->download_ && self->download_->state() == DownloadState::stopped)
            self->startDownload();
    });
}

void DownloadDataSegment::downloadWasRefused(ByteRangeDownload& download, const platform::Error& refusal) {
    if (&download != download_.get())
        return;
    auto self = shared_from_this();
    refuse(refusal, std::exchange(refusalTold_, false) ? Tell::no : Tell::yes);
}

void DownloadDataSegment::refuse(const platform::Error& why, Tell tell) {
    refusal_ = why;
    ++refusals_;
    backOffUntil_ = platform::RunLoop::main().now() + backOff(refusals_);
    shouldBeDownloading_ = false;
    retryTimer_.invalidate();
    CacheSettings::log("Refused " + description() + ": " + why.text());
    if (tell == Tell::yes)
        if (auto delegate = delegate_.lock())
            delegate->dataSegmentDidFail(*this, why);
}

std::optional<platform::Error> DownloadDataSegment::refusal() const {
    if (refusal_ && platform::RunLoop::main().now() < backOffUntil_)
        return refusal_;
    return std::nullopt;
}

platform::Duration DownloadDataSegment::backOff(int refusals) {
    platform::Duration wait = retryDelay;
    for (int i = 1; i < refusals && wait < maxBackOff; ++i)
        wait *= 2;
    return std::min(wait, maxBackOff);
}

void DownloadDataSegment::networkBecameReachable() {
    if (!reachability_ || !reachability_->isReachable())
        return;
    startDownload();
    if (reachability_->isReachableViaWiFi())
        CacheSettings::log("Internet became reachable over Wifi");
    else if (reachability_->isReachableViaWWAN())
        CacheSettings::log("Internet became reachable over WWAN");
}

void DownloadDataSegment::networkBecameUnreachable() {
    CacheSettings::log("Internet became unreachable");
}

} // namespace quoravel
