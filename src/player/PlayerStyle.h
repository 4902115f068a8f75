#pragma once

#include "platform/foundation/TextCase.h"
#include "platform/ui/Font.h"

#include <string>

namespace quoravel::player {

// Small style helpers the full player's views share. Main thread.
class PlayerStyle {
public:
    // The face asked for by name; the system face at that size when the
    // bundle lacks it, so text still shows.
    static platform::ui::Font font(const std::string& name, double size) {
        return platform::ui::Font::named(name, size).value_or(platform::ui::Font::systemFont(size));
    }
    // Upper case by Unicode rules (names carry accents).
    static std::string upper(const std::string& text) { return platform::uppercased(text); }
};

} // namespace quoravel::player
