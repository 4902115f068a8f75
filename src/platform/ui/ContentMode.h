#pragma once

namespace quoravel::platform::ui {

// How a view's content (an image view's picture, a layer's contents) is
// placed in its bounds.
enum class ContentMode {
    ScaleToFill, // stretched to the bounds
    ScaleAspectFit, // whole picture, letterboxed
    ScaleAspectFill, // covers the bounds, the long side cropped
    Redraw,
    Center, // natural size, centred
    Top,
    Bottom,
    Left,
    Right,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
};

} // namespace quoravel::platform::ui
