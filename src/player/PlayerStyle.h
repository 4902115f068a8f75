#pragma once

#include "platform/ui/Font.h"

#include <glib.h>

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
    static std::string upper(const std::string& text) {
        gchar* up = g_utf8_strup(text.c_str(), static_cast<gssize>(text.size()));
        std::string result = up ? up : text;
        g_free(up);
        return result;
    }
};

} // namespace quoravel::player
