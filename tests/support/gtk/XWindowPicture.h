#pragma once

#include <cstdint>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace quoravel::test {

// What the X server shows of a GTK window's content: its pixels as
// 0xRRGGBB, row by row, in device pixels from the content's top left.
// Empty when the display is not X11 or the picture could not be read.
struct XWindowPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    bool empty() const { return pixels.empty(); }
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Reads through GTK's own connection, so whatever GTK sent before is drawn.
XWindowPicture xWindowPicture(GtkWidget* window);

} // namespace quoravel::test
