#pragma once

#include "platform/ui/Font.h"

#include <string>

namespace quoravel {

// A font of the debug screens; the system font of that size when the family
// is not installed, so the screens still show their text.
inline platform::ui::Font debugFont(const std::string& name, double size) {
    if (auto font = platform::ui::Font::named(name, size))
        return *font;
    return platform::ui::Font::systemFont(size);
}

} // namespace quoravel
