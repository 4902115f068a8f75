/*
 * Turns hex text into a colour by checking each digit, widening the short form to six digits and
 * scaling each pair to the range 0 to 1. Text that can't be read gives an empty result from parse
 * but ends the process in literal.
 */
#include "views/HexColor.h"

#include "platform/foundation/Error.h"

#include <string>

namespace quoravel::views {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Outside the digit range 0 to 15, so parse can tell a bad character from a zero.
    return -1;
}

} // namespace

std::optional<platform::ui::Color> HexColor::parse(std::string_view text, double alpha) {
    if (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    if (text.size() != 3 && text.size() != 6)
        return std::nullopt;
    std::string six;
    for (char c : text) {
        if (hexDigit(c) < 0)
            return std::nullopt;
        // The short form doubles each digit: "F80" becomes "FF8800".
        six += c;
        if (text.size() == 3)
            six += c;
    }
    // "FF" gives (15 * 16 + 15) / 255 = 1. The loop above has already turned away bad digits, so
    // hexDigit can't return -1 here.
    auto component = [&](std::size_t at) { return (hexDigit(six[at]) * 16 + hexDigit(six[at + 1])) / 255.0; };
    return platform::ui::Color(component(0), component(2), component(4), alpha);
}

platform::ui::Color HexColor::literal(std::string_view text, double alpha) {
    auto color = parse(text, alpha);
    if (!color)
        platform::fatalError("not a hex colour: " + std::string(text));
    return *color;
}

const platform::ui::Color& HexColor::accentBlue() {
    static const platform::ui::Color accent = literal("#52aad8");
    return accent;
}

} // namespace quoravel::views
