#pragma once

#include <memory>

namespace quoravel {

class DataCache;
class OpenDataSegments;

// Holds the data cache and the open-segment set for a cleaning pass over the
// cache; it has no pass of its own yet. Main thread only.
class DataCachePurger {
public:
    DataCachePurger(std::shared_ptr<DataCache> dataCache, std::shared_ptr<OpenDataSegments> openDataSegments)
        : dataCache_(std::move(dataCache)), openDataSegments_(std::move(openDataSegments)) {}

    const std::shared_ptr<DataCache>& dataCache() const { return dataCache_; }
    const std::shared_ptr<OpenDataSegments>& openDataSegments() const { return openDataSegments_; }

private:
    std::shared_ptr<DataCache> dataCache_;
    std::shared_ptr<OpenDataSegments> openDataSegments_;
};

} // namespace quoravel
