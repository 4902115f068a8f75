#pragma once

#include "Cache/Span.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel {

class Setwave;

// A read-only summary of one item folder for display: the item's id, its
// total length, and per segment file the span it covers and the bytes stored.
// Reads only "metadata.json" and file sizes, never the live download objects
// or the stored bytes. Made and used on the main thread; owned by its screen.
class CacheItem {
public:
    struct Segment {
        Span span;
        std::int64_t downloadedBytes;
    };

    // No summary when the folder's metadata can't be used. A folder whose
    // segment names don't tile the file from 0 gives a summary without segments.
    static std::optional<CacheItem> load(const std::string& folderPath);
    static bool compareOffsets(const std::pair<std::int64_t, std::int64_t>& a,
                               const std::pair<std::int64_t, std::int64_t>& b) {
        return a.first < b.first;
    }

    const std::string& key() const { return key_; }
    std::int64_t totalBytes() const { return totalBytes_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const std::shared_ptr<Setwave>& setwave() const { return setwave_; }
    // The completion of a setwave fetch for the item: a setwave without an
    // error is stored and handed to `handler`; anything else changes nothing.
    void storeFetchedSetwave(std::shared_ptr<Setwave> setwave, const std::optional<platform::Error>& error,
                             const std::function<void(const std::shared_ptr<Setwave>&)>& handler);

private:
    std::string key_;
    std::int64_t totalBytes_ = 0;
    std::vector<Segment> segments_;
    std::shared_ptr<Setwave> setwave_;
};

} // namespace quoravel
