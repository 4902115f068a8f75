#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quoravel {

class DownloadDataSegment;

// The register of segments alive in memory, held weakly: it never keeps a
// segment alive. One for the whole run, shared by the data cache, every
// segment and the cache inspector. Main thread only. Every scan drops the
// entries of released segments.
class OpenDataSegments {
public:
    // Registers `segment` unless it already is.
    void add(const std::shared_ptr<DownloadDataSegment>& segment);
    // Live registered segments.
    std::size_t count();
    // Whether a live segment's file has exactly this path.
    bool filePathInUse(const std::string& filePath);
    // Whether a live segment belongs to the item with this id.
    bool idInUse(const std::string& uniqueId);

private:
    std::vector<std::weak_ptr<DownloadDataSegment>> openSegments_;
};

} // namespace quoravel
