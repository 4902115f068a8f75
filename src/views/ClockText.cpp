/*
 * Formats a count of seconds as clock text; the floating-point overload first settles values with
 * no whole-second equivalent, then leaves the formatting to the integer one.
 */
#include "views/ClockText.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace quoravel::views {

std::string ClockText::fromSeconds(std::int64_t seconds) {
    if (seconds < 0)
        seconds = 0;
    char text[48];
    // 3725 gives 1, 62 % 60 = 2 and 5, so "01:02:05".
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

std::string ClockText::fromSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0)
        return fromSeconds(std::int64_t{0});
    // As a double the limit rounds up to 2^63, which the cast below couldn't hold; hence >=.
    if (seconds >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return fromSeconds(std::numeric_limits<std::int64_t>::max());
    return fromSeconds(static_cast<std::int64_t>(std::trunc(seconds)));
}

} // namespace quoravel::views
