#pragma once

#include "platform/foundation/PercentEncoding.h"

#include <string>

namespace quoravel::test {

// A query value as a link writes it: all but the unreserved characters escaped.
inline std::string queryValue(const std::string& text) {
    static const auto unreserved =
        platform::CharacterSet::ascii("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
    return platform::percentEncoded(text, unreserved);
}

} // namespace quoravel::test
