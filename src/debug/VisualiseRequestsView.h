#pragma once

#include "debug/ByteRangeBars.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quoravel {

namespace platform {
class ResourceLoadingRequest;
}

// The media player's pending byte-range loading requests drawn against a file
// size, half-transparent. Main thread only.
class VisualiseRequestsView : public platform::ui::View {
public:
    // A copy of one request's data part as it stood when handed over; none for
    // a request without one.
    struct PendingRequest {
        std::int64_t requestedOffset = 0;
        std::int64_t currentOffset = 0;
        std::int64_t requestedLength = 0;
    };

    VisualiseRequestsView();

    std::int64_t size() const { return size_; }
    // Does not redraw: the next change of requests does.
    void setSize(std::int64_t size) { size_ = size; }

    const std::optional<std::vector<std::optional<PendingRequest>>>& requests() const { return requests_; }
    void setRequests(std::optional<std::vector<std::optional<PendingRequest>>> requests);
    // Copies what the requests ask for now; the view keeps no request alive.
    void setRequests(const std::vector<std::shared_ptr<platform::ResourceLoadingRequest>>& requests);

    std::vector<ByteRangeBars::Bar> bars() const;
    void draw(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) override;

private:
    std::int64_t size_ = 0;
    std::optional<std::vector<std::optional<PendingRequest>>> requests_;
};

} // namespace quoravel
