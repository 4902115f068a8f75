#include "Cache/OpenDataSegments.h"

#include "Cache/DataSegmentReadWriter.h"
#include "Cache/DataWriter.h"
#include "Cache/DownloadDataSegment.h"

namespace quoravel {

namespace {

// Walks from the last entry to the first, dropping dead ones, and hands each
// live segment to `visit`.
template <class Visit>
void scan(std::vector<std::weak_ptr<DownloadDataSegment>>& entries, Visit&& visit) {
    for (std::size_t i = entries.size(); i-- > 0;) {
        auto segment = entries[i].lock();
        if (!segment) {
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        visit(*segment);
    }
}

} // namespace

void OpenDataSegments::add(const std::shared_ptr<DownloadDataSegment>& segment) {
    bool found = false;
    scan(openSegments_, [&](DownloadDataSegment& live) { found = found || &live == segment.get(); });
    if (!found)
        openSegments_.push_back(segment);
}

std::size_t OpenDataSegments::count() {
    scan(openSegments_, [](DownloadDataSegment&) {});
    return openSegments_.size();
}

bool OpenDataSegments::filePathInUse(const std::string& filePath) {
    bool inUse = false;
    scan(openSegments_, [&](DownloadDataSegment& live) {
        inUse = inUse || live.usesFilePath(filePath);
    });
    return inUse;
}

bool OpenDataSegments::idInUse(const std::string& uniqueId) {
    bool inUse = false;
    scan(openSegments_, [&](DownloadDataSegment& live) {
        // A segment whose writer is gone can't be told apart; it matches nothing.
        if (auto writer = live.dataWriter())
            inUse = inUse || writer->uniqueId() == uniqueId;
    });
    return inUse;
}

} // namespace quoravel
