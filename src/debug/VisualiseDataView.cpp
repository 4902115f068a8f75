/*
 * Draws how much of one download has arrived, as a bar per segment on grey; setData asks for a
 * redraw, and draw works out bars and scale afresh from the segments.
 */
#include "debug/VisualiseDataView.h"

#include "Cache/DownloadData.h"
#include "Cache/DownloadDataSegment.h"

namespace quoravel {

VisualiseDataView::VisualiseDataView(const platform::ui::Rect& frame) : View(frame) {
    setOpaque(false);
    setBackgroundColor(platform::ui::Color::gray(2.0 / 3.0));
}

void VisualiseDataView::setData(std::shared_ptr<DownloadData> data) {
    data_ = std::move(data);
    setNeedsDisplay();
}

std::int64_t VisualiseDataView::total() const {
    if (!data_ || data_->segments().empty())
        return 0;
    // The last segment's end serves as the full length, which relies on segments being in
    // ascending order.
    return data_->segments().back()->span().upTo();
}

std::vector<ByteRangeBars::Bar> VisualiseDataView::bars() const {
    std::vector<ByteRangeBars::Bar> bars;
    if (!data_)
        return bars;
    for (const auto& segment : data_->segments()) {
        if (!segment)
            continue;
        const auto start = segment->span().offset();
        // A segment at offset 1000 with 250 bytes downloaded gives a bar from 1000 to 1250.
        bars.push_back({start, start + segment->downloadedBytes(), ByteRangeBars::accentBlue});
    }
    return bars;
}

void VisualiseDataView::draw(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) {
    ByteRangeBars::fill(context, bars(), total(), rect);
}

} // namespace quoravel
