#pragma once

#include "records/SeekRestriction.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quoravel::platform {
class Url;
}

namespace quoravel::bridge {

// Readers for the fields that page scripts send to the handlers. Pages are
// outside input: every reader says "malformed" rather than guessing. Any
// thread (pure functions).
class BridgeData {
public:
    // "seek_restriction": absent or not a text gives None; a text must be one
    // of the three values, else the call is malformed (no value).
    static std::optional<SeekRestriction> seekRestriction(const nlohmann::json& data);

    // Whether a setwave key from a page may become a request path: it starts
    // with exactly one "/" and holds no "\". Anything else could point a
    // request at another host or a path the page should not reach.
    static bool isAcceptableKey(const std::string& key);
    // The same for a key that a queue entry percent-decodes before use: the
    // check applies to the decoded form (the escaped form when it does not
    // decode, as the entry keeps it then).
    static bool isAcceptableEscapedKey(const std::string& key);

    // An integer field, whole seconds, never negative; anything but a
    // non-negative integer (a fraction, a text, a negative number) gives 0.
    static long long wholeSeconds(const nlohmann::json& data, const char* key);

    // Only http and https (scheme compared without case) may leave the app
    // for an outside browser; any other scheme opens nothing.
    static bool isOutsideWebUrl(const platform::Url& url);
};

} // namespace quoravel::bridge
