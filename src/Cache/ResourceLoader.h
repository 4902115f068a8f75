#pragma once

#include "Cache/DownloadData.h"
#include "Cache/DownloadDataDelegate.h"
#include "platform/foundation/Error.h"
#include "platform/media/AssetResourceLoader.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/MediaItem.h"
#include "platform/media/ResourceLoadingRequest.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel {

class ByteRangeDownloader;
class DataCache;
class DownloadManager;
class ResourceLoader;

// Hears the loader's queue move; held weakly. Main thread.
class ResourceLoaderDelegate {
public:
    virtual ~ResourceLoaderDelegate() = default;
    virtual void resourceLoaderDidReceiveRequest(ResourceLoader& loader) = 0;
    virtual void resourceLoaderDidReceiveData(ResourceLoader& loader, DownloadData& data) = 0;
};

// Connects the media player to the streaming cache for one remote file: it
// makes the player item under the "streaming" scheme, so the player asks this
// loader (its asset's resource-loader delegate) for bytes, and serves those
// requests from the item's download data as the bytes reach the disk,
// starting the downloads they need. Main thread only: the asset's requests,
// the data's callbacks and the duration load all arrive there. Owned by its
// user; holds the data cache, its URL downloader and the item's data.
class ResourceLoader final : public platform::AssetResourceLoaderDelegate,
                             public DownloadDataDelegate,
                             public std::enable_shared_from_this<ResourceLoader> {
public:
    enum class RequestPriority { simultaneous, firstInFirstOut };
    // Bytes handed over per read; a request is served in as many reads as its
    // range needs, so no buffer grows with the request.
    static constexpr std::int64_t chunkSize = 256 * 1024;

    using SuccessHandler = std::function<void(std::shared_ptr<platform::MediaItem>)>;
    using ErrorHandler = std::function<void(const platform::Error&)>;

    // What the container registers: makes loaders over its cache and manager.
    class Factory {
    public:
        Factory(std::shared_ptr<DataCache> dataCache, std::shared_ptr<DownloadManager> downloadManager)
            : dataCache_(std::move(dataCache)), downloadManager_(std::move(downloadManager)) {}
        // A loader for `url` cached under `uniqueId`, with a URL downloader of
        // its own on the manager's session.
        std::shared_ptr<ResourceLoader> make(const std::string& url, const std::string& uniqueId,
                                             RequestPriority priority) const;
        const std::shared_ptr<DataCache>& dataCache() const { return dataCache_; }
        const std::shared_ptr<DownloadManager>& downloadManager() const { return downloadManager_; }

    private:
        std::shared_ptr<DataCache> dataCache_;
        std::shared_ptr<DownloadManager> downloadManager_;
    };

    static std::shared_ptr<ResourceLoader> make(std::shared_ptr<DataCache> dataCache,
                                                std::shared_ptr<ByteRangeDownloader> urlDownloader,
                                                std::string uniqueId, RequestPriority priority);
    ~ResourceLoader() override;
    ResourceLoader(const ResourceLoader&) = delete;
    ResourceLoader& operator=(const ResourceLoader&) = delete;

    // The player item, made once: on the remote URL under the "streaming"
    // scheme. A URL that MediaItem::checkStreamURL refuses (a file URL among
    // them) gets no item: `error` hears the refusal. A streamed item is
    // handed to `success` on a later turn of the main loop, once its asset's
    // duration has loaded (an engine of the asset's own reads the first bytes
    // through this loader); never while the data has failed. `error` hears
    // the data's failures until then; an item made before is handed out at
    // once and `error` stays installed.
    void generatePlayerItem(SuccessHandler success, ErrorHandler error = {});
    // Takes the item's data from the cache, as the first player-item request
    // does, without making an item: for an engine that opens `streamingURL`
    // through an asset of its own, with this loader as that asset's delegate.
    void openData();

    bool shouldWaitForLoadingOfRequestedResource(platform::AssetResourceLoader& loader,
                                                 const std::shared_ptr<platform::ResourceLoadingRequest>& request) override;
    void didCancelLoadingRequest(platform::AssetResourceLoader& loader,
                                 const std::shared_ptr<platform::ResourceLoadingRequest>& request) override;
    // Serves what the disk holds to the queued requests and drops the finished ones.
    void processPendingRequests();

    void downloadDataDidReceiveData(DownloadData& data) override;
    void downloadDataDidFail(DownloadData& data, const platform::Error& error) override;

    const std::vector<std::shared_ptr<platform::ResourceLoadingRequest>>& pendingRequests() const {
        return pendingRequests_;
    }
    // The data's extras; setting them rewrites the item's "metadata.json".
    std::optional<nlohmann::json> extras() const;
    void setExtras(std::optional<nlohmann::json> extras);

    // None while ready; the error that ended the download otherwise.
    const std::optional<platform::Error>& stateError() const { return stateError_; }
    const std::shared_ptr<DownloadData>& data() const { return data_; }
    std::int64_t contentLength() const { return contentLength_; }
    RequestPriority requestPriority() const { return requestPriority_; }
    const std::shared_ptr<ByteRangeDownloader>& urlDownloader() const { return urlDownloader_; }
    const std::string& uniqueId() const { return uniqueId_; }
    // Whether the player item waits for its asset's duration.
    bool isLoadingPlayerItem() const { return loadingAsset_ != nullptr; }
    void setDelegate(std::weak_ptr<ResourceLoaderDelegate> delegate) { delegate_ = std::move(delegate); }

    // The remote URL under the "streaming" scheme; none when it has no scheme.
    static std::optional<std::string> streamingURL(const std::string& url);

private:
    ResourceLoader(std::shared_ptr<DataCache> dataCache, std::shared_ptr<ByteRangeDownloader> urlDownloader,
                   std::string uniqueId, RequestPriority priority);
    void setData(std::shared_ptr<DownloadData> data);
    void applyRequestPriority();
    DownloadData::ContentInfoHandler contentInfoHandler(const std::shared_ptr<platform::ResourceLoadingRequest>& request);
    void handleContentInformation(std::int64_t length, const std::optional<std::string>& mimeType,
                                  platform::ResourceLoadingRequest& request);
    // Hands over what the disk holds of the request's range, chunk by chunk;
    // true once the request has been served up to its end. At the live edge
    // of a download the engine follows the segment file's tail, and the
    // request is only looked at again for its end or the tail's close.
    bool respondToRequest(platform::ResourceLoadingRequest& request, StartDownload start);
    bool removeFinishedRequests();
    void resetData();
    void finishPlayerItem(const std::shared_ptr<platform::MediaAsset>& asset, const SuccessHandler& success);
    void loadDuration(const std::shared_ptr<platform::MediaAsset>& asset, const SuccessHandler& success);
    // Hears a new item's size: it holds for every waiting request.
    DownloadData::ContentInfoHandler newItemHandler();

    std::optional<platform::Error> stateError_;
    std::vector<std::shared_ptr<platform::ResourceLoadingRequest>> pendingRequests_;
    std::shared_ptr<DownloadData> data_;
    std::shared_ptr<DataCache> dataCache_;
    std::weak_ptr<ResourceLoaderDelegate> delegate_;
    RequestPriority requestPriority_;
    std::shared_ptr<platform::MediaItem> playerItem_;
    std::shared_ptr<platform::MediaAsset> loadingAsset_;
    // The stored bytes are being put to the server before the duration read.
    bool checkingVersion_ = false;
    std::int64_t contentLength_ = 0;
    ErrorHandler errorHandler_;
    std::shared_ptr<ByteRangeDownloader> urlDownloader_;
    std::string uniqueId_;
    std::vector<std::uint8_t> buffer_;
    // Streams that asked the current data, and those that asked an item
    // since replaced: the latter hold bytes of the file as it was.
    std::vector<std::weak_ptr<const void>> servedStreams_;
    std::vector<std::weak_ptr<const void>> staleStreams_;
};

} // namespace quoravel
