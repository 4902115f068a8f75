#include "Cache/ResourceLoader.h"

#include "Cache/CacheSettings.h"
#include "Cache/DataCache.h"
#include "Cache/DataWriter.h"
#include "Cache/URLDownloader.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MediaAsset.h"

#include <algorithm>

namespace quoravel {

namespace {

// By identity; a stream already gone (or none) is in no list.
bool containsStream(const std::vector<std::weak_ptr<const void>>& streams, const std::weak_ptr<const void>& stream) {
    return !stream.expired() && std::any_of(streams.begin(), streams.end(), [&](const auto& known) {
        return !known.owner_before(stream) && !stream.owner_before(known);
    });
}

} // namespace

std::shared_ptr<ResourceLoader> ResourceLoader::Factory::make(const std::string& url, const std::string& uniqueId,
                                                              RequestPriority priority) const {
    return ResourceLoader::make(dataCache_, URLDownloader::make(url, uniqueId, downloadManager_), uniqueId, priority);
}

ResourceLoader::ResourceLoader(std::shared_ptr<DataCache> dataCache, std::shared_ptr<ByteRangeDownloader> urlDownloader,
                               std::string uniqueId, RequestPriority priority)
    : dataCache_(std::move(dataCache)),
      requestPriority_(priority),
      urlDownloader_(std::move(urlDownloader)),
      uniqueId_(std::move(uniqueId)) {}

std::shared_ptr<ResourceLoader> ResourceLoader::make(std::shared_ptr<DataCache> dataCache,
                                                     std::shared_ptr<ByteRangeDownloader> urlDownloader,
                                                     std::string uniqueId, RequestPriority priority) {
    if (!dataCache || !urlDownloader)
        platform::fatalError("A resource loader needs its data cache and URL downloader");
    return std::shared_ptr<ResourceLoader>(
        new ResourceLoader(std::move(dataCache), std::move(urlDownloader), std::move(uniqueId), priority));
}

ResourceLoader::~ResourceLoader() {
    if (data_)
        data_->stopDownloads();
}

std::optional<std::string> ResourceLoader::streamingURL(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    return "streaming" + url.substr(colon);
}

void ResourceLoader::setData(std::shared_ptr<DownloadData> data) {
    if (data_ && (!data || !data_->equals(*data)))
        data_->stopDownloads();
    data_ = std::move(data);
    if (data_)
        data_->setDelegate(weak_from_this());
    applyRequestPriority();
}

void ResourceLoader::applyRequestPriority() {
    if (!data_)
        return;
    data_->setDownloadPolicy(requestPriority_ == RequestPriority::firstInFirstOut
                                 ? DownloadData::DownloadPolicy::oneAtATime
                                 : DownloadData::DownloadPolicy::simultaneous);
}

void ResourceLoader::openData() {
    if (!data_)
        setData(dataCache_->data(urlDownloader_, uniqueId_));
}

void ResourceLoader::generatePlayerItem(SuccessHandler success, ErrorHandler error) {
    errorHandler_ = std::move(error);
    if (playerItem_) {
        if (success)
            success(playerItem_);
        return;
    }
    // The URL comes from outside (a stream record): it is played only as
    // any stream URL is, so a file URL gets no item that would read a local
    // file, whatever scheme it is given.
    const std::string& url = urlDownloader_->url();
    if (auto checked = platform::MediaItem::checkStreamURL(url); !checked) {
        if (errorHandler_)
            errorHandler_(checked.error());
        return;
    }
    openData();

    auto streaming = streamingURL(url);
    if (!streaming) {
        if (errorHandler_)
            errorHandler_(platform::Error(platform::MediaItem::ErrorDomain, platform::MediaItem::UnsupportedURL,
                                          "the stream's URL has no scheme"));
        return;
    }
    // A new item's download starts now, while the duration's reader gets
    // going: its first request then finds the first bytes on their way.
    if (data_ && data_->segments().empty())
        data_->start(newItemHandler());
    auto asset = platform::MediaAsset::withURL(*streaming);
    asset->resourceLoader().setDelegate(weak_from_this());
    if (asset->statusOfValue(platform::MediaAsset::DurationKey) == platform::AssetValueStatus::Loaded) {
        playerItem_ = platform::MediaItem::withAsset(asset);
        if (success)
            success(playerItem_);
        return;
    }
    // A stored item that a play needs more bytes of is put to the server
    // before its head is read: a changed file starts afresh first, so the
    // duration comes from the new file's bytes, not from the old one's head.
    if (data_ && !data_->segments().empty() && !data_->isComplete()) {
        std::weak_ptr<ResourceLoader> weak = weak_from_this();
        loadingAsset_ = asset;
        checkingVersion_ = true;
        data_->checkVersion([weak, asset = std::weak_ptr(asset), success] {
            auto self = weak.lock();
            auto loading = asset.lock();
            if (!self || !loading || self->loadingAsset_ != loading)
                return;
            self->checkingVersion_ = false;
            if (self->data_ && !self->data_->localFileMatchesRemoteFile()) {
                self->resetData();
                if (self->data_)
                    self->data_->start(self->newItemHandler());
            }
            self->loadDuration(loading, success);
        });
        return;
    }
    loadDuration(asset, success);
}

DownloadData::ContentInfoHandler ResourceLoader::newItemHandler() {
    std::weak_ptr<ResourceLoader> weak = weak_from_this();
    return [weak](std::int64_t length, std::optional<std::string>) {
        if (auto self = weak.lock()) {
            self->contentLength_ = std::max(self->data_ ? self->data_->length() : 0, length);
            self->processPendingRequests();
        }
    };
}

void ResourceLoader::loadDuration(const std::shared_ptr<platform::MediaAsset>& asset, const SuccessHandler& success) {
    // The item is handed out once its duration is known, so its user sees
    // a length from the start. The asset keeps the completion until its load
    // ends: holding the asset weakly here keeps the two from holding each
    // other for ever, and `loadingAsset_` keeps it alive meanwhile.
    std::weak_ptr<ResourceLoader> weak = weak_from_this();
    std::weak_ptr<platform::MediaAsset> weakAsset = asset;
    loadingAsset_ = asset;
    asset->loadValuesAsynchronously({platform::MediaAsset::DurationKey}, [weak, weakAsset, success] {
        auto self = weak.lock();
        auto loaded = weakAsset.lock();
        if (self && loaded)
            self->finishPlayerItem(loaded, success);
    });
}

// Whatever the load's outcome: a duration that could not be read leaves the
// item to find it as it plays. Data that failed meanwhile gets no item.
void ResourceLoader::finishPlayerItem(const std::shared_ptr<platform::MediaAsset>& asset,
                                      const SuccessHandler& success) {
    if (loadingAsset_ == asset)
        loadingAsset_.reset();
    if (stateError_)
        return;
    if (!playerItem_)
        playerItem_ = platform::MediaItem::withAsset(asset);
    errorHandler_ = nullptr;
    if (success)
        success(playerItem_);
}

DownloadData::ContentInfoHandler ResourceLoader::contentInfoHandler(
    const std::shared_ptr<platform::ResourceLoadingRequest>& request) {
    std::weak_ptr<ResourceLoader> weak = weak_from_this();
    std::weak_ptr<platform::ResourceLoadingRequest> weakRequest = request;
    return [weak, weakRequest](std::int64_t length, std::optional<std::string> mimeType) {
        auto self = weak.lock();
        auto request = weakRequest.lock();
        if (self && request)
            self->handleContentInformation(length, mimeType, *request);
    };
}

bool ResourceLoader::shouldWaitForLoadingOfRequestedResource(
    platform::AssetResourceLoader&, const std::shared_ptr<platform::ResourceLoadingRequest>& request) {
    auto self = shared_from_this();
    // A stream that read the item as it was before it changed gets nothing
    // of the new file, at any offset: its engine opens the item again.
    std::erase_if(staleStreams_, [](const auto& stream) { return stream.expired(); });
    if (containsStream(staleStreams_, request->stream())) {
        request->finishLoading(DownloadData::error(DataError::remoteFileHasBeenChanged));
        return true;
    }
    auto* dataRequest = request->dataRequest();
    std::int64_t offset = std::max(dataRequest->currentOffset(), dataRequest->requestedOffset());
    if (data_ && data_->mimeType() && data_->length() >= 1)
        handleContentInformation(data_->length(), data_->mimeType(), *request);
    bool replaced = false;
    if (data_) {
        if (data_->segments().empty()) {
            data_->start(contentInfoHandler(request));
        } else if (auto requested = data_->requestData(offset, contentInfoHandler(request)); !requested) {
            if (requested.error() == DownloadData::error(DataError::remoteFileHasBeenChanged)) {
                replaced = true;
                resetData();
                if (data_)
                    data_->start(contentInfoHandler(request));
            } else if (requested.error() != DownloadData::error(DataError::serverDoesNotAcceptByteRanges)) {
                // Its bytes were refused a moment ago: it hears so now rather
                // than at its read time-out, and nothing is fetched again.
                request->finishLoading(requested.error());
                return true;
            }
            // Without byte ranges the request still waits for bytes on disk.
        }
    }
    // A stream that was told another length holds bytes of the file as it
    // was: bytes of the new one after them would make one stream of two
    // versions, so it ends here and its engine opens the item again. Data
    // of no known length is an item started afresh since the stream was told.
    if (auto announced = request->announcedContentLength();
        announced && (replaced || !data_ || data_->length() != *announced)) {
        request->finishLoading(DownloadData::error(DataError::remoteFileHasBeenChanged));
        return true;
    }
    std::erase_if(servedStreams_, [](const auto& stream) { return stream.expired(); });
    if (!request->stream().expired() && !containsStream(servedStreams_, request->stream()))
        servedStreams_.push_back(request->stream());
    pendingRequests_.push_back(request);
    processPendingRequests();
    if (auto delegate = delegate_.lock())
        delegate->resourceLoaderDidReceiveRequest(*this);
    return true;
}

void ResourceLoader::didCancelLoadingRequest(platform::AssetResourceLoader&,
                                             const std::shared_ptr<platform::ResourceLoadingRequest>& request) {
    auto at = std::find(pendingRequests_.begin(), pendingRequests_.end(), request);
    if (at != pendingRequests_.end())
        pendingRequests_.erase(at);
}

void ResourceLoader::handleContentInformation(std::int64_t length, const std::optional<std::string>& mimeType,
                                              platform::ResourceLoadingRequest& request) {
    // The length holds for every waiting request, whichever one's download
    // learned it: after the item starts afresh the first answer may come to
    // a request that asked no question while another stream's first waits.
    contentLength_ = std::max(data_ ? data_->length() : 0, length);
    auto* info = request.contentInformationRequest();
    if (!info) {
        processPendingRequests();
        return;
    }
    if (auto logger = CacheSettings::logger())
        logger->logMessage("Content Length: " + std::to_string(contentLength_));
    info->contentType = mimeType;
    info->contentLength = contentLength_;
    info->byteRangeAccessSupported = true;
    processPendingRequests();
}

bool ResourceLoader::respondToRequest(platform::ResourceLoadingRequest& request, StartDownload start) {
    auto* dataRequest = request.dataRequest();
    if (!data_ || contentLength_ < 1 || request.isFinished() || request.isCancelled())
        return false;
    // The engine reads what it asked for, up to the end of the file and no
    // further: a range reaching beyond the content ends at its last byte.
    std::int64_t end = std::min(dataRequest->requestedOffset() + dataRequest->requestedLength(), contentLength_);
    if (auto* info = request.contentInformationRequest(); info && info->contentLength == 0) {
        // Its answer must travel with the first bytes.
        info->contentType = data_->mimeType();
        info->contentLength = contentLength_;
        info->byteRangeAccessSupported = true;
    }
    // Following a segment file as its download appends to it: the engine
    // reads on its own, and the request is done once the file's written end
    // reaches the request's.
    if (dataRequest->followsOpenTail())
        return dataRequest->currentOffset() >= end;
    if (buffer_.size() < static_cast<std::size_t>(chunkSize))
        buffer_.resize(static_cast<std::size_t>(chunkSize));
    while (dataRequest->currentOffset() < end) {
        std::int64_t at = dataRequest->currentOffset();
        std::int64_t want = std::min(end - at, chunkSize);
        // Bytes in segment files go by reference, read on the engine's
        // thread: all that lies on disk from here on at once, past the
        // request's end too, so the engine reads through it without coming
        // back to this loop and asks again only where it ends. The few bytes
        // still waiting for their page reach the file with the next chunk
        // while a download runs (answering them apart would double the
        // answers per chunk); otherwise they are copied here.
        if (auto onDisk = data_->fileBytes(Span(at, contentLength_ - at), start)) {
            std::int64_t next = at + static_cast<std::int64_t>(onDisk->length);
            std::vector<platform::FileBytes> runs{std::move(*onDisk)};
            while (next < contentLength_ && !runs.back().tail) {
                auto more = data_->fileBytes(Span(next, contentLength_ - next), StartDownload::no);
                if (!more || more->length == 0)
                    break;
                next += static_cast<std::int64_t>(more->length);
                runs.push_back(std::move(*more));
            }
            // At the end of a file a download is appending to, the engine
            // follows the file as it grows, up to the request's end: this
            // loop answers the request again only once that file's tail closes.
            dataRequest->respondWithCachedBytes(std::move(runs));
            if (dataRequest->followsOpenTail())
                break;
        } else {
            if (data_->isDownloadingAt(at))
                break;
            auto bytes = data_->view(Span(at, want), StartDownload::no,
                                     std::span(buffer_.data(), static_cast<std::size_t>(want)));
            if (bytes.empty())
                break;
            dataRequest->respondWithData(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        if (dataRequest->currentOffset() == at)
            break; // the request no longer takes bytes
    }
    return dataRequest->currentOffset() >= end;
}

void ResourceLoader::processPendingRequests() {
    auto self = shared_from_this();
    // Answers may not change the queue; a copy keeps the walk sound if one does.
    auto requests = pendingRequests_;
    if (requestPriority_ == RequestPriority::firstInFirstOut) {
        for (std::size_t i = requests.size(); i-- > 0;) {
            auto start = i + 1 == requests.size() ? StartDownload::yes : StartDownload::no;
            if (respondToRequest(*requests[i], start))
                requests[i]->finishLoading();
        }
    } else {
        for (auto& request : requests)
            if (respondToRequest(*request, StartDownload::no))
                request->finishLoading();
    }
    removeFinishedRequests();
}

bool ResourceLoader::removeFinishedRequests() {
    auto before = pendingRequests_.size();
    std::erase_if(pendingRequests_, [](const auto& request) { return request->isFinished() || request->isCancelled(); });
    return pendingRequests_.size() != before;
}

void ResourceLoader::resetData() {
    if (!data_)
        return;
    data_->stopDownloads();
    // The queued requests belong to streams that were told the old file's
    // length and may hold its bytes: serving them the new file would mix two
    // versions in one stream, so they end here and their engines ask again.
    auto stale = std::move(pendingRequests_);
    pendingRequests_.clear();
    staleStreams_.insert(staleStreams_.end(), servedStreams_.begin(), servedStreams_.end());
    servedStreams_.clear();
    for (auto& request : stale)
        if (!request->isFinished() && !request->isCancelled())
            request->finishLoading(DownloadData::error(DataError::remoteFileHasBeenChanged));
    contentLength_ = 0;
    std::string id = data_->writer() ? data_->writer()->uniqueId() : uniqueId_;
    // Let the old item's segments go before its folder is removed.
    setData(nullptr);
    dataCache_->removeItemWithId(id);
    setData(dataCache_->data(urlDownloader_, uniqueId_));
}

void ResourceLoader::downloadDataDidReceiveData(DownloadData& data) {
    processPendingRequests();
    if (auto delegate = delegate_.lock())
        delegate->resourceLoaderDidReceiveData(*this, data);
}

void ResourceLoader::downloadDataDidFail(DownloadData& data, const platform::Error& error) {
    auto self = shared_from_this();
    // Found before anything of the item was read: no error, the item starts
    // afresh once the check is done.
    if (checkingVersion_ && error == DownloadData::error(DataError::remoteFileHasBeenChanged))
        return;
    stateError_ = error;
    if (error == DownloadData::error(DataError::remoteFileHasBeenChanged)) {
        // The queued requests wait for bytes of a file that is gone: the item
        // starts afresh now, once the download's own callback has returned,
        // so their streams end at once instead of at their read time-out.
        std::weak_ptr<ResourceLoader> weak = weak_from_this();
        std::weak_ptr<DownloadData> changed = data.weak_from_this();
        platform::RunLoop::main().post([weak, changed] {
            auto self = weak.lock();
            auto stale = changed.lock();
            if (self && stale && self->data_ == stale && !self->pendingRequests_.empty())
                self->resetData();
        });
    } else if (data_.get() == &data) {
        // What is on disk still goes out; the requests waiting for refused
        // bytes end now with the refusal, each at once.
        processPendingRequests();
        auto waiting = pendingRequests_;
        for (auto& request : waiting) {
            auto* dataRequest = request->dataRequest();
            auto refused = data_->refusalAt(std::max(dataRequest->currentOffset(), dataRequest->requestedOffset()));
            if (refused && !request->isFinished() && !request->isCancelled())
                request->finishLoading(*refused);
        }
        removeFinishedRequests();
    }
    if (errorHandler_)
        errorHandler_(*stateError_);
}

std::optional<nlohmann::json> ResourceLoader::extras() const {
    return data_ ? data_->extras() : std::nullopt;
}

void ResourceLoader::setExtras(std::optional<nlohmann::json> extras) {
    if (!data_)
        return;
    data_->setExtras(std::move(extras));
    data_->writer()->saveMetadata(data_->length(), data_->mimeType(), data_->acceptsByteRanges(), data_->extras());
}

} // namespace quoravel
