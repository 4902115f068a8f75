#pragma once

#include "Cache/CacheItem.h"
#include "debug/ByteRangeBars.h"
#include "platform/ui/View.h"

#include <optional>
#include <vector>

namespace quoravel {

// The downloaded part of each segment of one cached item's summary, against
// the end of its last segment. Main thread only.
class CacheItemDataView : public platform::ui::View {
public:
    CacheItemDataView();

    const std::optional<std::vector<CacheItem::Segment>>& segments() const { return segments_; }
    void setSegments(std::optional<std::vector<CacheItem::Segment>> segments);

    // The bars and their total; no bars when there is nothing to draw.
    std::vector<ByteRangeBars::Bar> bars() const;
    std::int64_t total() const;
    void draw(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) override;

private:
    std::optional<std::vector<CacheItem::Segment>> segments_;
};

} // namespace quoravel
