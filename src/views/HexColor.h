#pragma once

#include "platform/ui/Color.h"

#include <optional>
#include <string_view>

namespace quoravel::views {

// Colours the screens write as hex text: six or three hex digits, either
// case, after at most one leading "#" ("#52aad8", "FFF"). Any thread.
class HexColor {
public:
    // None for anything else: a second "#", four digits, a non-hex digit,
    // an empty text, a trailing blank.
    static std::optional<platform::ui::Color> parse(std::string_view text, double alpha = 1.0);
    // For the app's own literals, which are all valid: a broken one is a
    // programming error and ends the process.
    static platform::ui::Color literal(std::string_view text, double alpha = 1.0);
    // The app's accent, "#52aad8"; made once, on first use.
    static const platform::ui::Color& accentBlue();
};

} // namespace quoravel::views
