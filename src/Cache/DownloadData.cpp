#include "Cache/DownloadData.h"

#include "Cache/DataWriter.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>

namespace quoravel {

platform::Error DownloadData::error(DataError error) {
    static const char* names[] = {"serverDoesNotAcceptByteRanges", "remoteFileHasBeenChanged",
                                  "invalidContentLength"};
    auto code = static_cast<long>(error);
    return platform::Error(errorDomain, code, names[code]);
}

DownloadData::DownloadData(std::vector<std::shared_ptr<DownloadDataSegment>> segments,
                           std::shared_ptr<DownloadDataSegment::Factory> factory, bool acceptsByteRanges)
    : segments_(std::move(segments)),
      urlDownloader_(factory->urlDownloader),
      acceptsByteRanges_(acceptsByteRanges),
      dataSegmentFactory_(std::move(factory)),
      writer_(dataSegmentFactory_->dataWriter) {}

std::shared_ptr<DownloadData> DownloadData::make(std::vector<std::shared_ptr<DownloadDataSegment>> segments,
                                                 std::shared_ptr<DownloadDataSegment::Factory> factory,
                                                 bool acceptsByteRanges) {
    std::shared_ptr<DownloadData> data(new DownloadData(std::move(segments), std::move(factory), acceptsByteRanges));
    data->mergeAdjacentSegments();
    for (auto& segment : data->segments_)
        data->adopt(*segment);
    return data;
}

DownloadData::~DownloadData() {
    stopDownloads();
}

DownloadDataSegment::ResponseHandler DownloadData::rangeResponseHandler(ContentInfoHandler handler) {
    std::weak_ptr<DownloadData> weak = weak_from_this();
    return [weak, handler = std::move(handler)](const HttpRangeResponse& response) {
        auto self = weak.lock();
        return self && self->handleRangeResponse(response, handler);
    };
}

// Segments rebuilt from disk and made by merges check their responses like
// split tails do: bytes of a changed remote file must never join old ones.
void DownloadData::adopt(DownloadDataSegment& segment) {
    segment.setDelegate(weak_from_this());
    if (!segment.responseHandler())
        segment.setResponseHandler(rangeResponseHandler({}));
}

void DownloadData::start(ContentInfoHandler handler) {
    if (segments_.empty()) {
        auto segment = DownloadDataSegment::make(Span(0, 0), dataSegmentFactory_);
        segment->setDelegate(weak_from_this());
        listenForFirstResponse(*segment, std::move(handler));
        segments_.push_back(segment);
        segment->startDownload();
    }
    for (auto& segment : segments_)
        segment->setDelegate(weak_from_this());
    validateSegments();
}

void DownloadData::listenForFirstResponse(DownloadDataSegment& segment, ContentInfoHandler handler) {
    if (handler)
        firstResponseHandlers_.push_back(std::move(handler));
    // Only the response that sizes the file is taken as it comes; a renewed
    // download of the same segment is checked like any range response. Every
    // request that waited for the size hears it.
    std::weak_ptr<DownloadData> weak = weak_from_this();
    auto sized = std::make_shared<bool>(false);
    segment.setResponseHandler([weak, sized](const HttpRangeResponse& response) {
        auto self = weak.lock();
        if (!self)
            return false;
        ContentInfoHandler everyone = [weak](std::int64_t length, std::optional<std::string> mimeType) {
            auto self = weak.lock();
            if (!self)
                return;
            auto handlers = self->firstResponseHandlers_;
            for (auto& handler : handlers)
                handler(length, mimeType);
        };
        if (!*sized) {
            *sized = true;
            return self->handleFirstResponse(response, everyone);
        }
        return self->handleRangeResponse(response, everyone);
    });
}

bool DownloadData::handleFirstResponse(const HttpRangeResponse& response, const ContentInfoHandler& handler) {
    acceptsByteRanges_ = response.acceptsByteRanges();
    std::int64_t size = response.fileSize();
    if (handler)
        handler(size, response.mimeType());
    mimeType_ = response.mimeType();
    setValidator(response.validator());
    writer_->saveMetadata(size, response.mimeType(), acceptsByteRanges_, extras_);
    versionCheckEnded(true);
    return true;
}

const std::optional<std::string>& DownloadData::validator() const {
    return writer_->validator();
}

void DownloadData::setValidator(std::optional<std::string> validator) {
    urlDownloader_->setValidator(validator);
    writer_->setValidator(std::move(validator));
}

// Any sign of another version than the stored bytes are of: another size
// (of a part, or named by a 416), or another validator. A whole file that
// answers "If-Range" without naming its version is taken for a new one; with
// the stored validator it is the same file from a server or proxy that
// serves no ranges.
bool DownloadData::remoteFileChanged(const HttpRangeResponse& response) const {
    int status = response.statusCode();
    if (status == 416)
        return response.response().header("Content-Range") && response.fileSize() != length();
    if (status != 200 && status != 206)
        return false;
    if (response.fileSize() != length())
        return true;
    auto answered = response.validator();
    if (status == 200 && validator() && !answered)
        return true;
    return validator() && answered && *answered != *validator();
}

bool DownloadData::handleRangeResponse(const HttpRangeResponse& response, const ContentInfoHandler& handler) {
    auto self = shared_from_this();
    if (remoteFileChanged(response)) {
        localFileMatchesRemoteFile_ = false;
        if (auto delegate = delegate_.lock())
            delegate->downloadDataDidFail(*this, error(DataError::remoteFileHasBeenChanged));
        versionCheckEnded(true);
        return false;
    }
    // Any other failure status carries no bytes of the file.
    if (response.statusCode() != 200 && response.statusCode() != 206)
        return false;
    versionCheckEnded(true);
    acceptsByteRanges_ = response.acceptsByteRanges();
    mimeType_ = response.mimeType();
    if (handler)
        handler(response.fileSize(), response.mimeType());
    return true;
}

platform::Result<void> DownloadData::requestData(std::int64_t offset, ContentInfoHandler handler) {
    // Whether the server takes ranges is known with the file's size.
    const bool unsized = segments_.size() == 1 && segments_[0]->span().length() == 0;
    if (!acceptsByteRanges_ && !unsized)
        return std::unexpected(error(DataError::serverDoesNotAcceptByteRanges));
    if (!localFileMatchesRemoteFile_)
        return std::unexpected(error(DataError::remoteFileHasBeenChanged));
    auto self = shared_from_this();
    // Asked before anything is stopped: a request the running download is
    // about to reach waits for it on the same connection.
    if (isDataAvailable(availabilityTolerance, offset)) {
        if (handler)
            handler(length(), mimeType_);
        if (auto delegate = delegate_.lock())
            delegate->downloadDataDidReceiveData(*this);
        validateSegments();
        return {};
    }
    if (auto refused = refusalAt(offset))
        return std::unexpected(*refused);
    // While the file's size is unknown its one download is what every
    // request waits for: it goes on, or, refused or ended before its first
    // answer, asks again for this request (once its back-off has passed).
    if (unsized) {
        if (segments_[0]->download()->state() == DownloadState::stopped) {
            listenForFirstResponse(*segments_[0], std::move(handler));
            segments_[0]->startDownload();
        } else if (handler) {
            firstResponseHandlers_.push_back(std::move(handler));
        }
        return {};
    }
    if (downloadPolicy_ == DownloadPolicy::oneAtATime)
        stopDownloads();
    if (auto index = indexOfSegment(offset)) {
        auto segment = segments_[*index];
        if (segment->firstMissingByte() == offset) {
            segment->startDownload();
        } else {
            auto tail = segment->split(offset);
            tail->setDelegate(weak_from_this());
            tail->setResponseHandler(rangeResponseHandler(std::move(handler)));
            tail->startDownload();
            auto at = std::find(segments_.begin(), segments_.end(), segment);
            segments_.insert(at == segments_.end() ? at : at + 1, tail);
        }
    }
    validateSegments();
    return {};
}

std::optional<platform::Error> DownloadData::refusalAt(std::int64_t offset) const {
    if (segments_.size() == 1 && segments_[0]->span().length() == 0)
        return segments_[0]->refusal();
    auto index = indexOfSegment(offset);
    if (!index)
        return std::nullopt;
    auto& segment = *segments_[*index];
    if (segment.span().offset() + segment.downloadedBytes() > offset)
        return std::nullopt;
    return segment.refusal();
}

bool DownloadData::isDataAvailable(std::int64_t tolerance, std::int64_t offset) {
    // Segments tile the file, so only the one holding the offset can answer yes.
    auto index = indexOfSegment(offset);
    if (!index)
        return false;
    auto& segment = *segments_[*index];
    std::int64_t downloaded = segment.downloadedBytes();
    if (downloaded >= offset - segment.span().offset() + 1)
        return true;
    return !segment.isComplete() && segment.download()->state() == DownloadState::downloading &&
           segment.span().offset() + downloaded + tolerance >= offset;
}

std::optional<Bytes> DownloadData::read(const Span& span, StartDownload start) {
    auto index = indexOfSegment(span.offset());
    if (!index)
        return std::nullopt;
    auto bytes = segments_[*index]->read(span, start);
    if (bytes && bytes->empty())
        return std::nullopt;
    return bytes;
}

std::size_t DownloadData::read(const Span& span, StartDownload start, std::span<std::uint8_t> out) {
    auto index = indexOfSegment(span.offset());
    if (!index)
        return 0;
    return segments_[*index]->read(span, start, out);
}

std::span<const std::uint8_t> DownloadData::view(const Span& span, StartDownload start,
                                                 std::span<std::uint8_t> scratch) {
    auto index = indexOfSegment(span.offset());
    if (!index)
        return {};
    return segments_[*index]->view(span, start, scratch);
}

std::optional<platform::FileBytes> DownloadData::fileBytes(const Span& span, StartDownload start) {
    auto index = indexOfSegment(span.offset());
    if (!index)
        return std::nullopt;
    return segments_[*index]->fileBytes(span, start);
}

bool DownloadData::isDownloadingAt(std::int64_t offset) {
    auto index = indexOfSegment(offset);
    return index && segments_[*index]->state() == DownloadDataSegmentState::downloading;
}

void DownloadData::mergeAdjacentSegments() {
    auto self = weak_from_this().lock();
    // Only the segment at the start of the file takes in its neighbour. Bytes
    // copied into it never move again, so each stored byte is copied at most
    // once, whatever order the gaps close in. A start segment whose copies
    // are still under way takes in more: they all go to the worker at once.
    std::int64_t loopBudget = dataSegmentFactory_->mergeOnTheLoopUpTo;
    int merges = 0;
    while (segments_.size() > 1) {
        // Each merge left to the worker opens files here: a long run of
        // them goes on when the worker is done with this part.
        if (merges == mergesPerCall)
            break;
        auto first = segments_[0];
        auto second = segments_[1];
        std::int64_t copied = second->downloadedBytes();
        auto merged = first->merge(*second, loopBudget);
        if (!merged)
            break;
        bytesCopiedByMerges_ += copied;
        auto& segment = *merged;
        merges += segment->isMerging() ? 1 : 0;
        segment->setResponseHandler(second->responseHandler() ? second->responseHandler()
                                                              : rangeResponseHandler({}));
        // It tells this data when its copy is done, to go on with the next.
        if (self)
            segment->setDelegate(self);
        segments_[0] = segment;
        segments_.erase(segments_.begin() + 1);
        segment->startDownload();
    }
}

// A stopped download hears no end of its own: readers following its file
// go back to asking here, and so does a version check it was to answer.
void DownloadData::stopDownloads() {
    for (auto& segment : segments_) {
        segment->setShouldBeDownloading(false);
        segment->download()->stop();
        segment->dataSegmentReadWriter().closeTail();
    }
    versionCheckEnded(false);
}

bool DownloadData::isComplete() const {
    return !segments_.empty() &&
           std::all_of(segments_.begin(), segments_.end(), [](const auto& segment) { return segment->isComplete(); });
}

void DownloadData::checkVersion(std::function<void()> then) {
    auto missing = std::find_if(segments_.begin(), segments_.end(),
                                [](const auto& segment) { return !segment->isComplete(); });
    versionWaiters_.push_back(std::move(then));
    // Nothing to ask, or nothing to be asked now: what is stored goes.
    if (versionAnswered_ || missing == segments_.end() || (*missing)->refusal()) {
        versionCheckEnded(versionAnswered_);
        return;
    }
    (*missing)->startDownload();
}

void DownloadData::versionCheckEnded(bool answered) {
    versionAnswered_ = versionAnswered_ || answered;
    if (versionWaiters_.empty())
        return;
    for (auto& waiter : std::exchange(versionWaiters_, {}))
        platform::RunLoop::main().post(std::move(waiter));
}

void DownloadData::stopOtherDownloads(DownloadDataSegment& except) {
    for (auto& segment : segments_) {
        if (segment.get() == &except)
            continue;
        segment->setShouldBeDownloading(false);
        segment->download()->stop();
        segment->dataSegmentReadWriter().closeTail();
    }
}

std::optional<std::size_t> DownloadData::indexOfSegment(std::int64_t offset) const {
    auto after = std::upper_bound(segments_.begin(), segments_.end(), offset,
                                  [](std::int64_t value, const auto& segment) { return value < segment->span().offset(); });
    if (after == segments_.begin())
        return std::nullopt;
    auto index = static_cast<std::size_t>(after - segments_.begin() - 1);
    if (!segments_[index]->span().contains(offset))
        return std::nullopt;
    return index;
}

void DownloadData::validateSegments() const {
    std::int64_t total = 0;
    for (const auto& segment : segments_)
        total += segment->span().length();
    if (total != length())
        platform::fatalError("Malformed DataSegment Size");
}

std::int64_t DownloadData::length() const {
    if (segments_.empty())
        return 0;
    return segments_.back()->span().upTo();
}

bool DownloadData::equals(DownloadData& other) {
    if (segments_.size() != other.segments_.size() || mimeType_ != other.mimeType_)
        return false;
    for (std::size_t i = 0; i < segments_.size(); ++i)
        if (!segments_[i]->equals(*other.segments_[i]))
            return false;
    return true;
}

void DownloadData::dataSegmentDidStartDownloading(DownloadDataSegment& segment) {
    stopOtherDownloads(segment);
}

void DownloadData::dataSegmentDidReceiveData(DownloadDataSegment&) {
    if (auto delegate = delegate_.lock())
        delegate->downloadDataDidReceiveData(*this);
}

void DownloadData::dataSegmentDidFinishDownloading(DownloadDataSegment&) {
    mergeAdjacentSegments();
}

void DownloadData::dataSegmentDidFinishMerging(DownloadDataSegment&) {
    mergeAdjacentSegments();
}

void DownloadData::dataSegmentMissingContentLength(DownloadDataSegment&) {
    if (auto delegate = delegate_.lock())
        delegate->downloadDataDidFail(*this, error(DataError::invalidContentLength));
    versionCheckEnded(false);
}

void DownloadData::dataSegmentDownloadDidEnd(DownloadDataSegment&) {
    versionCheckEnded(false);
}

void DownloadData::dataSegmentDidFail(DownloadDataSegment&, const platform::Error& failure) {
    versionCheckEnded(false);
    // A changed remote file was told already, and its item starts afresh.
    if (!localFileMatchesRemoteFile_)
        return;
    if (auto delegate = delegate_.lock())
        delegate->downloadDataDidFail(*this, failure);
}

} // namespace quoravel
