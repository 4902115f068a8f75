#pragma once

#include "client/CachePurger.h"

#include "records/PictureCache.h"
#include "records/SetwaveStore.h"

#include "platform/foundation/Clock.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quoravel {

class Setwave;

// Setwave records and their pictures on disk, one directory per service key
// under the cache path, held to a byte budget by its purger (run after each
// save that adds a file). A key is outside input: each of its parts is
// percent-encoded, "." and ".." parts are refused, and every path opened or
// removed is checked to lie inside the cache directory. Failures are silent:
// a miss and a failure look the same. Only regular files are read; anything
// else in an entry's place counts as a miss and is removed.
//
// Main thread only; every operation blocks on the disk. Owned by a
// shared_ptr: the records it reads save themselves back to it.
class APICache : public SetwaveStore, public PictureCache, public std::enable_shared_from_this<APICache> {
public:
    static constexpr std::uint64_t defaultCacheSize = 20000000;
    static constexpr double pictureQuality = 0.9;
    // A cached setwave larger than this is taken as corrupt.
    static constexpr std::uint64_t maxSetwaveBytes = 16ull * 1024 * 1024;

    struct CachedSetwave {
        std::shared_ptr<Setwave> setwave;
        // When the copy was stored (the file's modification time).
        platform::WallTime requested;
    };

    // Documents + "/API_CACHE/", 20000000 bytes; made on first use.
    static std::shared_ptr<APICache> shared();

    APICache(std::filesystem::path cachePath, std::uint64_t cacheSize);

    // The key's directory, created when missing; none for a key that names
    // no directory inside the cache.
    std::optional<std::filesystem::path> itemDirectory(const std::string& key);
    std::optional<CachedSetwave> cachedSetwave(const std::string& key);
    void saveSetwave(const Setwave& setwave) override;
    std::shared_ptr<platform::Image> cachedPicture(PictureSize size, const std::string& key) override;
    void savePicture(const std::shared_ptr<platform::Image>& image, PictureSize size, const std::string& key) override;

    const std::filesystem::path& cachePath() const { return cachePath_; }
    std::uint64_t cacheSize() const { return cacheSize_; }
    CachePurger& cachePurger() { return cachePurger_; }

    // The key's directory below the cache path, or none for a refused key.
    static std::optional<std::filesystem::path> relativeItemPath(const std::string& key);

private:
    std::optional<std::filesystem::path> itemFile(const std::string& key, const std::string& name);
    void write(const std::filesystem::path& file, const std::string& bytes);

    std::filesystem::path cachePath_;
    std::uint64_t cacheSize_;
    CachePurger cachePurger_;
};

} // namespace quoravel
