#include "Cache/DataCache.h"

#include "Cache/CacheSettings.h"
#include "Cache/DataReader.h"
#include "Cache/DataWriter.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"

#include <cerrno>
#include <filesystem>
#include <set>

namespace quoravel {

namespace {

// The index holds one short line per item; anything near this is not ours.
constexpr std::uint64_t maxIndexBytes = 64 * 1024 * 1024;

} // namespace

std::string DataCache::defaultDirectoryPath() {
    return platform::Paths::documentsDirectory().string() + "/DEFAULT_DATA_CACHE/";
}

DataCache::DataCache(std::string directoryPath, std::shared_ptr<DownloadData::Factory> dataFactory,
                     std::shared_ptr<OpenDataSegments> openDataSegments,
                     std::shared_ptr<DownloadManager> downloadManager)
    : directoryPath_(std::move(directoryPath)),
      dataFactory_(std::move(dataFactory)),
      openDataSegments_(std::move(openDataSegments)),
      downloadManager_(std::move(downloadManager)) {}

platform::Result<std::shared_ptr<DataCache>> DataCache::make(std::string directoryPath,
                                                             std::shared_ptr<DownloadData::Factory> dataFactory,
                                                             std::shared_ptr<OpenDataSegments> openDataSegments,
                                                             std::shared_ptr<DownloadManager> downloadManager) {
    std::shared_ptr<DataCache> cache(new DataCache(std::move(directoryPath), std::move(dataFactory),
                                                   std::move(openDataSegments), std::move(downloadManager)));
    auto created = platform::Files::createDirectories(cache->directoryPath_);
    if (!created)
        return std::unexpected(created.error());
    cache->loadIndex();
    return cache;
}

std::string DataCache::folderPath(const std::string& folderName) const {
    return (std::filesystem::path(directoryPath_) / folderName).string();
}

void DataCache::loadIndex() {
    auto indexPath = std::filesystem::path(directoryPath_) / "index.json";
    // Left by a process that ended while writing the index.
    platform::Files::removeStaleTemporaries(indexPath);
    auto bytes = platform::Files::read(indexPath, maxIndexBytes);
    if (!bytes) {
        // Something no writer of ours makes (a folder would refuse every
        // save of the index) goes; the folders say what they hold.
        if (platform::Files::isNotAFile(bytes.error()))
            (void)platform::Files::remove(indexPath);
        cachedItemList_ = CachedItemList();
        adoptUnlistedFolders();
        return;
    }
    auto json = platform::parseJson(*bytes).value_or(nlohmann::json::value_t::discarded);
    if (json.is_discarded()) {
        // A torn or truncated index: the folders still say what they hold.
        cachedItemList_ = CachedItemList();
        adoptUnlistedFolders();
        return;
    }
    auto discard = [this] {
        clearDirectory();
        cachedItemList_ = CachedItemList();
    };
    if (!json.is_object())
        return discard();
    auto version = json.find("version");
    auto items = json.find("items");
    if (version == json.end() || !version->is_string() || items == json.end())
        return discard();
    if (version->get<std::string>() != VERSION)
        return discard();
    if (!items->is_object())
        return discard();
    std::map<std::string, std::string> entries;
    for (const auto& [id, folder] : items->items()) {
        if (!folder.is_string())
            return discard();
        // A folder name is joined to the directory and removed with all it
        // holds: only a bare UUID may ever be one.
        auto name = folder.get<std::string>();
        if (!CachedItemList::isFolderName(name)) {
            CacheSettings::log("Ignored index entry with folder name \"" + name + "\"");
            continue;
        }
        entries.emplace(id, std::move(name));
    }
    cachedItemList_ = CachedItemList(std::move(entries));
    adoptUnlistedFolders();
}

// Folders the index doesn't name but whose metadata says which item they
// hold (the index was lost, or the process ended before it was written) are
// taken back, so no downloaded data is thrown away.
void DataCache::adoptUnlistedFolders() {
    auto entries = platform::Files::list(directoryPath_);
    if (!entries)
        return;
    std::set<std::string> named;
    for (const auto& [id, folder] : cachedItemList_.cachedItems())
        named.insert(folder);
    std::map<std::string, std::string> items = cachedItemList_.cachedItems();
    bool adopted = false;
    for (const auto& entry : *entries) {
        std::string name = entry.path.filename().string();
        if (!entry.isDirectory || !CachedItemList::isFolderName(name) || named.count(name))
            continue;
        auto bytes = platform::Files::read(entry.path / "metadata.json", CacheSettings::maxMetadataBytes);
        if (!bytes)
            continue;
        auto json = platform::parseJson(*bytes).value_or(nlohmann::json::value_t::discarded);
        if (json.is_discarded() || !json.is_object())
            continue;
        auto id = json.find("id");
        if (id == json.end() || !id->is_string() || items.count(id->get<std::string>()))
            continue;
        items.emplace(id->get<std::string>(), name);
        CacheSettings::log("Adopted cache folder " + name);
        adopted = true;
    }
    if (adopted)
        cachedItemList_ = CachedItemList(std::move(items));
}

void DataCache::saveIndex(platform::Files::Durability durability) {
    nlohmann::json index = {{"version", VERSION}, {"items", cachedItemList_.jsonObject()}};
    std::string bytes;
    try {
        bytes = index.dump();
    } catch (const nlohmann::json::exception&) {
        return;
    }
    (void)platform::Files::writeAtomically(std::filesystem::path(directoryPath_) / "index.json", bytes, durability);
}

void DataCache::clearDirectory() {
    auto entries = platform::Files::list(directoryPath_);
    if (!entries)
        return;
    for (const auto& entry : *entries)
        (void)platform::Files::remove(entry.path);
}

bool DataCache::removeItem(const std::string& id) {
    auto folder = cachedItemList_.folderNameFromId(id);
    if (!folder)
        return true;
    auto removed = platform::Files::remove(folderPath(*folder));
    // A folder that is already gone is removed as far as anyone can tell.
    if (!removed && removed.error().code != ENOENT)
        return false;
    cachedItemList_.removeItemWithId(id);
    saveIndex();
    return true;
}

void DataCache::removeItemWithId(const std::string& id) {
    (void)removeItem(id);
}

bool DataCache::relistItem(const std::string& id, const std::string& folderName) {
    bool listed = cachedItemList_.folderNameFromId(id).has_value();
    if (!cachedItemList_.addItem(id, folderName))
        return false;
    if (!listed) {
        CacheSettings::log("Restored cache folder " + folderName + " of " + id);
        saveIndex(platform::Files::Durability::ProcessCrash);
    }
    return true;
}

std::shared_ptr<DownloadDataSegment::Factory> DataCache::segmentFactory(
    const std::string& folderName, const std::shared_ptr<ByteRangeDownloader>& urlDownloader, const std::string& id) {
    auto factory = std::make_shared<DownloadDataSegment::Factory>();
    factory->dataWriter = std::make_shared<DataWriter>(folderPath(folderName), id);
    factory->dataWriter->setRelist([cache = weak_from_this(), id, folderName] {
        auto live = cache.lock();
        return live && live->relistItem(id, folderName);
    });
    factory->urlDownloader = urlDownloader;
    factory->openDataSegments = openDataSegments_;
    factory->makeNetworkWatcher = makeNetworkWatcher_;
    return factory;
}

platform::Result<std::shared_ptr<DownloadData>> DataCache::openItem(
    const std::string& folderName, const std::shared_ptr<ByteRangeDownloader>& urlDownloader, const std::string& id) {
    DataReader reader(segmentFactory(folderName, urlDownloader, id), dataFactory_);
    return reader.read();
}

std::shared_ptr<DownloadData> DataCache::data(const std::shared_ptr<ByteRangeDownloader>& urlDownloader,
                                              const std::string& id) {
    for (;;) {
        auto folder = cachedItemList_.folderNameFromId(id);
        if (!folder)
            break;
        auto opened = openItem(*folder, urlDownloader, id);
        bool removed = true;
        if (!opened) {
            removed = removeItem(id);
        } else if (auto data = *opened) {
            if (data->acceptsByteRanges())
                return data;
            const auto& segments = data->segments();
            if (segments.size() == 1 && data->length() > 0 && segments[0]->downloadedBytes() == data->length())
                return data;
            data.reset();
            if (removeItem(id))
                continue;
            removed = false;
        }
        if (!removed) {
            // The unusable folder stays on disk; the item starts afresh in a
            // new one rather than reading the old one again and again.
            cachedItemList_.removeItemWithId(id);
        }
        break;
    }

    std::string folder = cachedItemList_.addItemWithId(id);
    auto data = DownloadData::make({}, segmentFactory(folder, urlDownloader, id), false);
    // Not flushed to the device: this runs on the main loop as an item starts
    // playing, and two flushes cost more than the rest of its start. An entry
    // lost to a power cut costs nothing: the folder's metadata, written with
    // the first answer and before any byte, gets it adopted at the next open,
    // and a folder without metadata holds no downloaded byte.
    saveIndex(platform::Files::Durability::ProcessCrash);
    return data;
}

} // namespace quoravel
