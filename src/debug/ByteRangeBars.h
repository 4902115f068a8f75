#pragma once

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <vector>

namespace quoravel {

namespace platform::ui {
class GraphicsContext;
}

// Byte ranges of one remote file drawn as full-height bars across a
// rectangle whose width stands for the whole file. Main thread; pure.
class ByteRangeBars {
public:
    struct Bar {
        std::int64_t start;
        std::int64_t end;
        platform::ui::Color color;
    };

    // The shared bar colour of the debug screens.
    static constexpr platform::ui::Color accentBlue{0x52 / 255.0, 0xaa / 255.0, 0xd8 / 255.0, 1.0};

    // The rectangles the bars cover in `rect`, in drawing order, each with its
    // colour. A total below 1 gives none (positions would not be finite), and
    // a bar of no width is left out.
    struct Placed {
        platform::ui::Rect rect;
        platform::ui::Color color;
    };
    static std::vector<Placed> place(const std::vector<Bar>& bars, std::int64_t total, const platform::ui::Rect& rect);

    // Fills the placed bars one after the other; a later bar paints over an
    // earlier one.
    static void fill(platform::ui::GraphicsContext& context, const std::vector<Bar>& bars, std::int64_t total,
                     const platform::ui::Rect& rect);
};

} // namespace quoravel
