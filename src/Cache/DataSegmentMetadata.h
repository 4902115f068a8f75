#pragma once

#include "platform/foundation/Clock.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quoravel {

// One segment file as it lies on disk, for a cleaning pass over the cache:
// its path, the offset its name carries, its size and modification date, the
// id of its item from the "metadata.json" beside it, and the pass's marks.
// Main thread only; a plain value owned by the pass.
class DataSegmentMetadata {
public:
    // Nothing when the file's attributes can't be read or its name holds no
    // offset that fits.
    static std::optional<DataSegmentMetadata> make(const std::string& filePath);

    // File size, header included.
    std::int64_t length() const { return length_; }
    std::int64_t offset() const { return offset_; }
    const std::string& filePath() const { return filePath_; }
    platform::WallTime modificationDate() const { return modificationDate_; }
    const std::optional<std::string>& uniqueId() const { return uniqueId_; }
    std::int64_t shrinkToOffset() const { return shrinkToOffset_; }
    void setShrinkToOffset(std::int64_t offset) { shrinkToOffset_ = offset; }
    bool deleted() const { return deleted_; }
    void setDeleted(bool deleted) { deleted_ = deleted; }

private:
    std::int64_t length_ = 0;
    std::int64_t offset_ = 0;
    std::string filePath_;
    platform::WallTime modificationDate_{};
    std::int64_t shrinkToOffset_ = 0;
    std::optional<std::string> uniqueId_;
    bool deleted_ = false;
};

} // namespace quoravel
