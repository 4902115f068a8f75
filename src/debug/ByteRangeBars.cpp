/*
 * Scales byte ranges to horizontal positions in a rectangle and paints them; fill draws just what
 * place returns.
 */
#include "debug/ByteRangeBars.h"

#include "platform/ui/GraphicsContext.h"

#include <cmath>

namespace quoravel {

using platform::ui::Rect;

std::vector<ByteRangeBars::Placed> ByteRangeBars::place(const std::vector<Bar>& bars, std::int64_t total,
                                                        const Rect& rect) {
    std::vector<Placed> placed;
    if (total < 1)
        return placed;
    // Positions go through single precision like the stored byte counts'
    // drawing always has; the loss is far below a point.
    const auto t = static_cast<float>(total);
    for (const auto& bar : bars) {
        // With a total of 1000 and a width of 200, a bar from 250 to 500 gives a = 50 and b = 100,
        // so it is 50 wide and begins 50 right of the origin.
        const double a = static_cast<float>(bar.start) / t * rect.size.width;
        const double b = static_cast<float>(bar.end) / t * rect.size.width;
        // A range that ends before it starts is dropped here too.
        if (!std::isfinite(a) || !std::isfinite(b) || b <= a)
            continue;
        placed.push_back({Rect{{rect.origin.x + a, rect.origin.y}, {b - a, rect.size.height}}, bar.color});
    }
    return placed;
}

void ByteRangeBars::fill(platform::ui::GraphicsContext& context, const std::vector<Bar>& bars, std::int64_t total,
                         const Rect& rect) {
    for (const auto& bar : place(bars, total, rect)) {
        context.setFillColor(bar.color);
        context.fillRect(bar.rect);
    }
}

} // namespace quoravel
