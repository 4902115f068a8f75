#pragma once

#include "platform/ui/AttributedString.h"
#include "platform/ui/Color.h"

#include <optional>

namespace quoravel::platform::ui {

// The look of a bar: its background (bar tint; none keeps the toolkit's
// white), its buttons' colour (tint; none inherits), its title's text
// attributes (navigation bars only) and whether it is see-through.
//
// The application sets one default for navigation bars and one for
// toolbars at start-up; every bar made after that starts with it and may
// still be changed one by one. Main thread only.
struct BarStyle {
    std::optional<Color> barTintColor;
    std::optional<Color> tintColor;
    TextAttributes titleTextAttributes;
    bool translucent = true;

    friend bool operator==(const BarStyle&, const BarStyle&) = default;

    // The defaults new bars read; the toolkit's own look until set.
    static BarStyle& navigationBars();
    static BarStyle& toolbars();
    // Back to the toolkit's own look (tests).
    static void resetDefaults();
};

} // namespace quoravel::platform::ui
