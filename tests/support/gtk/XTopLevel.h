#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::test {

// What the X server holds of another program's shown top-level window,
// found by the process behind its X client (xShownTopLevelsOf): its WM_CLASS
// and the icons the desktop shows for it (_NET_WM_ICON, each as 0xAARRGGBB,
// not premultiplied).
struct XTopLevel {
    struct Icon {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;
        std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    };
    // 0 while the program shows no window.
    unsigned long window = 0;
    std::string instanceName;
    std::string className;
    std::vector<Icon> icons;
};

// None when $DISPLAY is no X server.
std::optional<XTopLevel> xTopLevelOf(pid_t pid);

// Deletes a property of another program's window, as if it had never set
// it; whether the server took the request.
bool xDeleteWindowProperty(unsigned long window, const char* name);

} // namespace quoravel::test
