/*
 * Shows the byte ranges a media player has asked for, as bars scaled to a size set separately.
 * Live requests are reduced to plain offsets and lengths, so a request's later progress appears
 * only after another setRequests.
 */
#include "debug/VisualiseRequestsView.h"

#include "platform/media/ResourceLoadingRequest.h"

#include <algorithm>

namespace quoravel {

VisualiseRequestsView::VisualiseRequestsView() {
    setOpaque(false);
    setBackgroundColor(platform::ui::Color::gray(2.0 / 3.0));
}

void VisualiseRequestsView::setRequests(std::optional<std::vector<std::optional<PendingRequest>>> requests) {
    requests_ = std::move(requests);
    setNeedsDisplay();
}

void VisualiseRequestsView::setRequests(const std::vector<std::shared_ptr<platform::ResourceLoadingRequest>>& requests) {
    std::vector<std::optional<PendingRequest>> copies;
    for (const auto& request : requests) {
        auto* data = request ? request->dataRequest() : nullptr;
        if (!data) {
            // An empty entry keeps positions in line with the list passed in; bars() skips it.
            copies.emplace_back();
            continue;
        }
        copies.push_back(PendingRequest{data->requestedOffset(), data->currentOffset(), data->requestedLength()});
    }
    // The vector converts to the optional overload, which stores it and asks for the redraw, so
    // this does not recurse.
    setRequests(std::move(copies));
}

std::vector<ByteRangeBars::Bar> VisualiseRequestsView::bars() const {
    std::vector<ByteRangeBars::Bar> bars;
    // The size starts at 0, which gives no scale to place bars on.
    if (!requests_ || requests_->empty() || size_ < 1)
        return bars;
    for (const auto& request : *requests_) {
        if (!request)
            continue;
        const auto start = std::max(request->requestedOffset, request->currentOffset);
        bars.push_back({start, start + request->requestedLength, ByteRangeBars::accentBlue.withAlpha(0.5)});
    }
    return bars;
}

void VisualiseRequestsView::draw(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) {
    ByteRangeBars::fill(context, bars(), size_, rect);
}

} // namespace quoravel
