#pragma once

#include "platform/ui/Geometry.h"

namespace quoravel::platform::ui {

// The kind of device the program shows on. A car's dashboard display
// (`CarPlay`) is one too, though no car connects to a desktop; screens take
// the tablet's sizes on `Pad` only.
enum class UserInterfaceIdiom { Phone, Pad, CarPlay };
enum class InterfaceOrientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

// The screen the program draws on: size in points, pixels per point, idiom,
// status bar. One main screen, a plain settable value (tests and the desktop
// host set it); defaults to a phone of 375 × 667 points at scale 2. Main
// thread.
struct Screen {
    Rect bounds{0, 0, 375, 667};
    // 1, 2 or 3 pixels per point.
    double scale = 2;
    UserInterfaceIdiom idiom = UserInterfaceIdiom::Phone;
    double statusBarHeight = 20;
    bool statusBarHidden = false;
    InterfaceOrientation orientation = InterfaceOrientation::Portrait;

    // The status bar's frame: zero height while hidden.
    Rect statusBarFrame() const { return {0, 0, bounds.width(), statusBarHidden ? 0 : statusBarHeight}; }

    static Screen& main();
    // Puts the defaults back (for tests).
    static void resetMain();
};

} // namespace quoravel::platform::ui
