#include "debug/CacheItemDataView.h"

namespace quoravel {

CacheItemDataView::CacheItemDataView() {
    setOpaque(false);
    setBackgroundColor(platform::ui::Color::gray(2.0 / 3.0));
}

void CacheItemDataView::setSegments(std::optional<std::vector<CacheItem::Segment>> segments) {
    segments_ = std::move(segments);
    setNeedsDisplay();
}

std::int64_t CacheItemDataView::total() const {
    if (!segments_ || segments_->empty())
        return 0;
    return segments_->back().span.upTo();
}

std::vector<ByteRangeBars::Bar> CacheItemDataView::bars() const {
    std::vector<ByteRangeBars::Bar> bars;
    if (!segments_)
        return bars;
    for (const auto& segment : *segments_)
        bars.push_back({segment.span.offset(), segment.span.offset() + segment.downloadedBytes, ByteRangeBars::accentBlue});
    return bars;
}

void CacheItemDataView::draw(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) {
    ByteRangeBars::fill(context, bars(), total(), rect);
}

} // namespace quoravel
