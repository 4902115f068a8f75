#pragma once

#include "platform/foundation/Clock.h"
#include "platform/net/HttpCacheRules.h"
#include "platform/net/HttpRequest.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quoravel::platform {

// The replies HTTP sessions may answer again without the network: a memory
// part and a disk part, each with its own capacity in bytes, least recently
// used evicted first. The disk part is one owner-only file per reply in its
// folder, each written whole (temporary file, rename) and checked when read,
// so a torn or foreign file (a link, a FIFO, another user's or a
// group-readable one) is dropped, never served. The disk capacity counts the
// space files take on disk (whole blocks), not their bytes. A folder that is
// a link, or not its owner's alone, is not used: the disk part then keeps
// nothing. Nothing is indexed apart from the folder itself: it is read
// on the first use of the disk part.
// The HTTP rules (what may be stored, when it is fresh) are the session's,
// through HttpCacheRules; this class only keeps and finds.
//
// Thread-safe: the sessions' workers store and look up, the main thread
// changes the capacities. Disk work blocks the caller.
class UrlCache {
public:
    // A relative `diskPath` lies in the app's caches folder
    // (Paths::cachesDirectory()); the folder is made on first use.
    UrlCache(std::uint64_t memoryCapacity, std::uint64_t diskCapacity, std::filesystem::path diskPath);
    UrlCache(const UrlCache&) = delete;
    UrlCache& operator=(const UrlCache&) = delete;

    // The cache of every session made to keep the shared one; none until the
    // program sets one.
    static std::shared_ptr<UrlCache> shared();
    static void setShared(std::shared_ptr<UrlCache> cache);

    // Header fields that carry a listener's login. A request with one of
    // them is never answered from a cache nor stored, so no login is ever
    // served another's reply. Process-wide; besides Authorization,
    // Proxy-Authorization and Cookie, which always count.
    static void registerCredentialField(std::string name);
    static std::vector<std::string> credentialFields();

    std::uint64_t memoryCapacity() const;
    // Evicts down to the new capacity at once; 0 empties the memory part.
    void setMemoryCapacity(std::uint64_t capacity);
    std::uint64_t diskCapacity() const;
    void setDiskCapacity(std::uint64_t capacity);
    std::uint64_t currentMemoryUsage() const;
    std::uint64_t currentDiskUsage();
    const std::filesystem::path& diskDirectory() const { return directory_; }

    // The stored reply to the request's URL (and content decoding) whose
    // varying fields match it, from memory or else from disk; none when there
    // is none. A kept redirect answers only a request that refuses
    // redirects. Marks it as just used.
    std::optional<CachedResponse> cachedResponse(const HttpRequest& request);
    // Keeps the reply for the request in both parts (each takes replies up
    // to a twentieth of its capacity), replacing what the URL had.
    void storeCachedResponse(const HttpRequest& request, CachedResponse response);
    // The largest body either part could keep: a caller copies no larger one.
    std::uint64_t largestKeptBody() const;
    // Forgets every reply to that URL (after an unsafe method changed it).
    void removeCachedResponses(const std::string& url);
    void removeAllCachedResponses();

    // The wall clock the freshness of replies is judged by; tests move it.
    WallTime now() const;
    void setClock(std::function<WallTime()> now);

private:
    struct MemoryEntry {
        std::shared_ptr<const CachedResponse> response;
        std::uint64_t size = 0;
        std::list<std::string>::iterator position;
    };
    struct DiskEntry {
        // Space taken on disk.
        std::uint64_t size = 0;
        std::list<std::string>::iterator position;
    };

    static bool answers(const CachedResponse& stored, const HttpRequest& request);
    static std::string keyFor(const std::string& url, ContentDecoding decoding);
    static std::string fileNameFor(const std::string& key);
    static std::uint64_t sizeOf(const CachedResponse& response);

    void putInMemory(const std::string& key, std::shared_ptr<const CachedResponse> response, std::uint64_t size);
    void evictMemory();
    // Disk part; diskMutex_ held.
    void loadDiskIndex();
    std::optional<CachedResponse> readFromDisk(const std::string& key);
    void writeToDisk(const std::string& key, const CachedResponse& response);
    void removeFromDisk(std::string fileName);
    void addToDiskIndex(const std::string& fileName, std::uint64_t size);
    void markUsedOnDisk(const std::string& fileName);
    void stampFile(const std::string& fileName);
    void evictDisk();

    std::filesystem::path directory_;
    std::function<WallTime()> now_;

    mutable std::mutex memoryMutex_;
    std::uint64_t memoryCapacity_;
    std::uint64_t memoryUsage_ = 0;
    std::list<std::string> memoryOrder_; // least recently used first
    std::unordered_map<std::string, MemoryEntry> memory_;

    mutable std::mutex diskMutex_;
    std::uint64_t diskCapacity_;
    bool diskIndexLoaded_ = false;
    bool diskUsable_ = true;
    std::uint64_t diskUsage_ = 0;
    WallTime lastStamp_{};
    std::list<std::string> diskOrder_; // file names, least recently used first
    std::unordered_map<std::string, DiskEntry> disk_; // by file name

    mutable std::mutex clockMutex_;
};

} // namespace quoravel::platform
