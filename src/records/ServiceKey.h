#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoravel {

// The percent coding of the service keys that records hold decoded.
// Stateless; any thread.
class ServiceKey {
public:
    ServiceKey() = delete;

    // Each "%" and two hexadecimal digits becomes the byte it stands for; the
    // bytes must form UTF-8. No value for a stray "%" or bytes that are not UTF-8.
    static std::optional<std::string> decode(std::string_view text);

    // The form to write for a decoded key so that `decode` gives the key back:
    // the key itself, with only its percent signs escaped. A key that held an
    // escaped "%" would otherwise be unreadable once written.
    static std::string encodeForWriting(std::string_view key);

    // The form two keys are compared in: Unicode's canonical composition
    // (NFC), so a key sent composed ("é") and one sent decomposed ("e" and a
    // combining accent) are one key. Nothing else changes: no case folding,
    // no percent-decoding, no slashes trimmed. Bytes that are not UTF-8 are
    // kept as they are.
    static std::string canonical(std::string_view key);
};

} // namespace quoravel
