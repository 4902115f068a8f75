#include "Cache/DownloadDataSegment.h"

#include "Cache/CacheSettings.h"
#include "Cache/DataWriter.h"
#include "Cache/OpenDataSegments.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quoravel {

namespace {

void logMessage(const std::string& message) {
    if (auto logger = CacheSettings::logger())
        logger->logMessage(message);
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
      dataSegmentFactory_(std::move(factory)) {}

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
        logMessage("Unable to start the network watcher");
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
    if (isComplete())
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
    return tail;
}

platform::Result<std::shared_ptr<DownloadDataSegment>> DownloadDataSegment::merge(DownloadDataSegment& other) {
    DownloadDataSegment& first = span_.offset() < other.span_.offset() ? *this : other;
    DownloadDataSegment& second = &first == this ? other : *this;

    if (!first.isComplete() && first.download_->state() == DownloadState::downloading)
        return std::unexpected(error(DownloadDataSegmentError::downloadingWhileMergingError));
    // The merged segment takes the first one's file over: every byte it holds
    // must be in the file, and its cached length is not the new owner's.
    bool flushed = first.dataSegmentReadWriter_.flush();
    first.dataSegmentReadWriter_.close();
    if (!flushed || first.span_.offset() + first.downloadedBytes() != second.span_.offset())
        return std::unexpected(error(DownloadDataSegmentError::gapInSegmentsMergeError));
    auto firstWriter = first.dataWriter_.lock();
    auto secondWriter = second.dataWriter_.lock();
    if (!firstWriter || !secondWriter || firstWriter->uniqueId() != secondWriter->uniqueId() ||
        first.urlDownloader_->url() != second.urlDownloader_->url())
        return std::unexpected(error(DownloadDataSegmentError::urlsDoNotMatchMergeError));

    auto merged = make(Span(first.span_.offset(), (second.span_.offset() - first.span_.offset()) + second.span_.length()),
                       dataSegmentFactory_);
    std::int64_t secondBytes = second.downloadedBytes();
    if (merged->dataSegmentReadWriter_.appendStoredBytes(second.dataSegmentReadWriter_, secondBytes) != secondBytes) {
        // The later download goes on from the end of the later file; joined to
        // a shorter file its bytes would land at the wrong place.
        merged->dataSegmentReadWriter_.truncateStoredBytes(second.span_.offset() - first.span_.offset());
        return std::unexpected(error(DownloadDataSegmentError::gapInSegmentsMergeError));
    }
    merged->download_ = second.download_;
    merged->download_->setDelegate(merged);
    merged->delegate_ = second.delegate_;
    second.dataSegmentReadWriter_.remove();
    return merged;
}

std::optional<Bytes> DownloadDataSegment::read(const Span& span, StartDownload start) {
    if (!span_.contains(span.offset()))
        return std::nullopt;
    if (start == StartDownload::yes)
        startDownload();
    return dataSegmentReadWriter_.read(Span(span.offset(), std::min(span.length(), readLimit)));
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
    return scratch.first(
        dataSegmentReadWriter_.read(Span(span.offset(), std::min(span.length(), readLimit)), scratch));
}

std::optional<platform::FileBytes> DownloadDataSegment::fileBytes(const Span& span, StartDownload start) {
    if (!span_.contains(span.offset()))
        return std::nullopt;
    if (start == StartDownload::yes)
        startDownload();
    return dataSegmentReadWriter_.fileBytes(Span(span.offset(), std::min(span.length(), readLimit)));
}

bool DownloadDataSegment::downloadShouldAcceptResponse(ByteRangeDownload&, const HttpRangeResponse& response) {
    auto self = shared_from_this();
    if (response.expectedContentLength() < 0) {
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
    if (!bytes.empty())
        retries_ = 0;
    if (!dataSegmentReadWriter_.append(bytes)) {
        // A short write would put the next chunk at the wrong place: back to
        // what is known good, and the download starts again from there.
        dataSegmentReadWriter_.truncateStoredBytes(downloaded);
        download_->stop();
        return;
    }
    // The last bytes go to the file before anyone hears of them: nothing
    // follows that would write them.
    if (isComplete())
        dataSegmentReadWriter_.flush();
    if (auto delegate = delegate_.lock()) {
        auto previous = std::exchange(justAppended_, bytes);
        auto previousAt = std::exchange(justAppendedAt_, span_.offset() + downloaded);
        delegate->dataSegmentDidReceiveData(*this);
        justAppended_ = previous;
        justAppendedAt_ = previousAt;
    }
    if (isComplete()) {
        if (auto delegate = delegate_.lock())
            delegate->dataSegmentDidFinishDownloading(*this);
        download_->stop();
        dataSegmentReadWriter_.close();
        delegate_.reset();
        shouldBeDownloading_ = false;
    }
}

void DownloadDataSegment::downloadDidEnd(ByteRangeDownload& download) {
    if (&download != download_.get())
        return;
    // Nothing more arrives for now: bytes held back for a page boundary go
    // to the file, and whoever waits for them hears of it.
    if (dataSegmentReadWriter_.hasWaitingBytes() && dataSegmentReadWriter_.flush())
        if (auto delegate = delegate_.lock())
            delegate->dataSegmentDidReceiveData(*this);
    if (!shouldBeDownloading_ || isComplete())
        return;
    if (retries_ >= maxRetries) {
        logMessage("Giving up on " + description() + " after " + std::to_string(retries_) + " retries");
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

void DownloadDataSegment::networkBecameReachable() {
    if (!reachability_ || !reachability_->isReachable())
        return;
    startDownload();
    if (reachability_->isReachableViaWiFi())
        logMessage("Internet became reachable over Wifi");
    else if (reachability_->isReachableViaWWAN())
        logMessage("Internet became reachable over WWAN");
}

void DownloadDataSegment::networkBecameUnreachable() {
    logMessage("Internet became unreachable");
}

} // namespace quoravel
