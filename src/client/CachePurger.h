#pragma once

#include "platform/foundation/Clock.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quoravel {

// Holds the API cache directory to a byte budget: deletes its oldest files
// until the total is below the budget, then removes empty directories. Only
// ever deletes what lies inside the directory. Main thread; blocks on the
// file system (it lists and stats the whole tree).
class CachePurger {
public:
    explicit CachePurger(std::filesystem::path cachePath);

    void purge(std::uint64_t maxSize);

    const std::filesystem::path& cachePath() const { return cachePath_; }

private:
    struct File {
        platform::WallTime modificationDate;
        std::filesystem::path path;
        std::uint64_t size;
    };
    void listFiles(const std::filesystem::path& directory, std::vector<File>& files, int depth) const;
    void removeEmptyDirectories(const std::filesystem::path& directory, int depth) const;

    std::filesystem::path cachePath_;
};

} // namespace quoravel
