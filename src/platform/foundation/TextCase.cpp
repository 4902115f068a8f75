/*
 * Raises text to upper case through GLib, or byte by byte when the text is not valid UTF-8.
 */
#include "platform/foundation/TextCase.h"

#include <glib.h>

namespace quoravel::platform {

std::string uppercased(std::string_view text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        std::string result(text);
        for (auto& c : result)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return result;
    }
    // GLib allocates the result, which may be longer than the input; it is freed here.
    gchar* upper = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
    std::string result(upper);
    g_free(upper);
    return result;
}

} // namespace quoravel::platform
