#include "records/ServiceKey.h"

#include "platform/foundation/PercentEncoding.h"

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

} // namespace quoravel
