/*
 * Holds two shared default looks, made on first use; a reset assigns over them, so references
 * already taken stay valid.
 */
#include "platform/ui/controllers/BarStyle.h"

namespace quoravel::platform::ui {

BarStyle& BarStyle::navigationBars() {
    static BarStyle style;
    return style;
}

BarStyle& BarStyle::toolbars() {
    static BarStyle style;
    return style;
}

void BarStyle::resetDefaults() {
    navigationBars() = BarStyle{};
    toolbars() = BarStyle{};
}

} // namespace quoravel::platform::ui
