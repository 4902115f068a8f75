#pragma once

#include "Cache/CachedItemList.h"
#include "Cache/DownloadData.h"
#include "Cache/NetworkWatcher.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Files.h"

#include <memory>
#include <optional>
#include <string>

namespace quoravel {

class ByteRangeDownloader;
class DownloadManager;
class OpenDataSegments;

// The streaming cache's directory: "index.json" maps each item id to the
// UUID-named folder of the item, and the cache hands out an item's download
// data (rebuilt from its folder, or new and empty), removes items and empties
// the directory. One for the whole run, made by the container; main thread
// only; file operations are synchronous. File-system failures are never
// reported to its users: it falls back (empty index, item started afresh).
class DataCache : public std::enable_shared_from_this<DataCache> {
public:
    static constexpr const char* VERSION = "1.1";

    // Documents + "/DEFAULT_DATA_CACHE/".
    static std::string defaultDirectoryPath();

    // Creates the directory (and its parents) and loads the index; fails with
    // the file system's error when the directory can't be made.
    static platform::Result<std::shared_ptr<DataCache>> make(std::string directoryPath,
                                                             std::shared_ptr<DownloadData::Factory> dataFactory,
                                                             std::shared_ptr<OpenDataSegments> openDataSegments,
                                                             std::shared_ptr<DownloadManager> downloadManager);

    const std::string& directoryPath() const { return directoryPath_; }
    const CachedItemList& cachedItemList() const { return cachedItemList_; }
    const std::shared_ptr<OpenDataSegments>& openDataSegments() const { return openDataSegments_; }
    const std::shared_ptr<DownloadManager>& downloadManager() const { return downloadManager_; }
    // Watchers for the segments of the items handed out from now on.
    void setNetworkWatcherMaker(NetworkWatcherMaker maker) { makeNetworkWatcher_ = std::move(maker); }

    // Reads "index.json" again.
    void update() { loadIndex(); }
    // Removes the item's folder and index entry; an unknown id changes nothing.
    void removeItemWithId(const std::string& id);
    // The item's download data; never absent.
    std::shared_ptr<DownloadData> data(const std::shared_ptr<ByteRangeDownloader>& urlDownloader, const std::string& id);

private:
    DataCache(std::string directoryPath, std::shared_ptr<DownloadData::Factory> dataFactory,
              std::shared_ptr<OpenDataSegments> openDataSegments, std::shared_ptr<DownloadManager> downloadManager);
    void loadIndex();
    void adoptUnlistedFolders();
    void saveIndex(platform::Files::Durability durability = platform::Files::Durability::Flushed);
    void clearDirectory();
    // Whether the item is gone from disk and index.
    bool removeItem(const std::string& id);
    // Lists `folderName` for the item again (its folder was removed while the
    // item was live); false when another folder holds the item now.
    bool relistItem(const std::string& id, const std::string& folderName);
    platform::Result<std::shared_ptr<DownloadData>> openItem(const std::string& folderName,
                                                             const std::shared_ptr<ByteRangeDownloader>& urlDownloader,
                                                             const std::string& id);
    std::shared_ptr<DownloadDataSegment::Factory> segmentFactory(const std::string& folderName,
                                                                 const std::shared_ptr<ByteRangeDownloader>& urlDownloader,
                                                                 const std::string& id);
    std::string folderPath(const std::string& folderName) const;

    std::string directoryPath_;
    CachedItemList cachedItemList_;
    std::shared_ptr<DownloadData::Factory> dataFactory_;
    std::shared_ptr<OpenDataSegments> openDataSegments_;
    std::shared_ptr<DownloadManager> downloadManager_;
    NetworkWatcherMaker makeNetworkWatcher_;
};

} // namespace quoravel
