#include "records/HexColor.h"

#include <cstdio>

namespace quoravel {

HexColor HexColor::withHex(std::int64_t value) {
    auto v = static_cast<std::uint64_t>(value);
    return HexColor(static_cast<std::uint8_t>((v >> 16) & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF),
                    static_cast<std::uint8_t>(v & 0xFF));
}

std::uint32_t HexColor::scanHex(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFu)
            value = 0xFFFFFFFFFull;  // stays saturated for the remaining digits
    }
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

HexColor HexColor::scan(std::string_view text) { return withHex(scanHex(text)); }

std::string HexColor::hexString() const {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x", red, green, blue);
    return buf;
}

} // namespace quoravel
