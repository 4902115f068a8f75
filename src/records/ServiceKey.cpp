#include "records/ServiceKey.h"

#include "platform/foundation/PercentEncoding.h"

#include <glib.h>

namespace quoravel {

std::optional<std::string> ServiceKey::decode(std::string_view text) { return platform::percentDecoded(text); }

std::string ServiceKey::encodeForWriting(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (char c : key) {
        if (c == '%')
            out += "%25";
        else
            out.push_back(c);
    }
    return out;
}

std::string ServiceKey::canonical(std::string_view key) {
    if (key.empty() || !g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr))
        return std::string(key);
    gchar* normalised = g_utf8_normalize(key.data(), static_cast<gssize>(key.size()), G_NORMALIZE_NFC);
    if (!normalised)
        return std::string(key);
    std::string out(normalised);
    g_free(normalised);
    return out;
}

} // namespace quoravel
