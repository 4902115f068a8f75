#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quoravel {

// An opaque colour with 8-bit red, green and blue, as a picture's primary
// colour travels: a hexadecimal text. Value type; any thread.
class HexColor {
public:
    constexpr HexColor() = default;
    constexpr HexColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) : red(r), green(g), blue(b) {}

    // The low 24 bits: red in bits 16-23, green 8-15, blue 0-7.
    static HexColor withHex(std::int64_t value);
    // Leading white space, an optional "0x", then hexadecimal digits up to the
    // first other character, as an unsigned 32-bit number (saturating); no
    // digits give 0, black.
    static HexColor scan(std::string_view text);
    static std::uint32_t scanHex(std::string_view text);

    // Six lower-case digits, red first, no "#".
    std::string hexString() const;

    friend bool operator==(const HexColor&, const HexColor&) = default;

    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

} // namespace quoravel
