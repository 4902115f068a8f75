#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quoravel::platform {

// Base64 with the standard alphabet (RFC 4648 section 4): "=" padding, no line
// breaks. Decoding is strict: any character outside the alphabet (white
// space and line breaks included), a length that is not a multiple of four,
// or padding anywhere but at the end gives no value. Unused low bits before
// the padding are ignored, as common decoders do. Stateless; any thread.
class Base64 {
public:
    static std::string encode(std::string_view bytes);
    static std::string encode(std::span<const std::uint8_t> bytes);
    // The decoded bytes, held in a string.
    static std::optional<std::string> decode(std::string_view text);
    static std::optional<std::vector<std::uint8_t>> decodeBytes(std::string_view text);
};

} // namespace quoravel::platform
