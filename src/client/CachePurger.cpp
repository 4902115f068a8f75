/*
 * Trims the cache tree in three passes: collect the files with their sizes and times, delete from
 * the oldest on, then clear out empty directories. A tree within the budget is left after the
 * first pass.
 */
#include "client/CachePurger.h"

#include "platform/foundation/Files.h"

#include <algorithm>
#include <vector>

namespace quoravel {

using platform::Files;

namespace {
// Deeper than any key the service hands out; stops a runaway walk.
constexpr int maxDepth = 64;
} // namespace

CachePurger::CachePurger(std::filesystem::path cachePath) : cachePath_(std::move(cachePath)) {}

void CachePurger::listFiles(const std::filesystem::path& directory, std::vector<File>& files, int depth) const {
    if (depth > maxDepth)
        return;
    auto entries = Files::list(directory);
    // A directory that can't be listed is skipped, so its files are neither counted nor deleted.
    if (!entries)
        return;
    for (const auto& entry : *entries) {
        if (entry.isDirectory)
            listFiles(entry.path, files, depth + 1);
        else
            files.push_back({entry.modified, entry.path, entry.size});
    }
}

void CachePurger::purge(std::uint64_t maxSize) {
    std::vector<File> files;
    listFiles(cachePath_, files, 0);
    std::uint64_t total = 0;
    for (const auto& file : files)
        total += file.size;
    if (total <= maxSize)
        return;
    std::stable_sort(files.begin(), files.end(),
                     [](const File& a, const File& b) { return a.modificationDate < b.modificationDate; });
    for (const auto& file : files) {
        // Starting takes a total above the budget, but stopping takes one strictly below it. With
        // a budget of 100 and three files of 50, removing the first leaves exactly 100, so the
        // second goes too.
        if (total < maxSize)
            break;
        if (Files::isWithin(file.path, cachePath_))
            (void)Files::remove(file.path);
        total -= std::min(total, file.size);
    }
    removeEmptyDirectories(cachePath_, 0);
}

void CachePurger::removeEmptyDirectories(const std::filesystem::path& directory, int depth) const {
    if (depth > maxDepth)
        return;
    auto entries = Files::list(directory);
    if (!entries)
        return;
    if (entries->empty()) {
        // The cache directory itself may be removed when empty; APICache::itemDirectory creates it
        // again before using it.
        if (directory == cachePath_ || Files::isWithin(directory, cachePath_))
            (void)Files::remove(directory);
        return;
    }
    for (const auto& entry : *entries)
        if (entry.isDirectory)
            removeEmptyDirectories(entry.path, depth + 1);
}

} // namespace quoravel
