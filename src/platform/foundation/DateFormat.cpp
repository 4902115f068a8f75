/*
 * Converts between UTC date texts and wall-clock instants. The parsers walk the text with one
 * shared position, reading a number and then its separator, and hand the fields to a common check
 * that refuses impossible dates and those the clock can't hold. The formatters go the other way,
 * splitting an instant into calendar fields and printing them. Conversions to and from seconds
 * since 1970 work on the instant directly.
 */
#include "platform/foundation/DateFormat.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace quoravel::platform {

namespace {

using namespace std::chrono;

// Reads between `minDigits` and `maxDigits` ASCII digits at `pos`, as many as
// stand there.
std::optional<int> readNumber(std::string_view s, std::size_t& pos, int minDigits, int maxDigits) {
    int value = 0;
    int count = 0;
    while (pos < s.size() && count < maxDigits && s[pos] >= '0' && s[pos] <= '9') {
        value = value * 10 + (s[pos] - '0');
        ++pos;
        ++count;
    }
    // The position has already moved past the digits it found, so a caller has to give up here
    // rather than try another reading.
    if (count < minDigits)
        return std::nullopt;
    return value;
}

// Moves the position on a match and leaves it alone otherwise, which lets callers use it for
// optional characters as well as required ones.
bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

std::optional<WallTime> makeTime(int year, int month, int day, int hour, int minute, int second) {
    year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                        std::chrono::day{static_cast<unsigned>(day)}};
    // The calendar check knows month lengths and leap years: 2023-02-29 is refused, 2024-02-29
    // passes.
    if (!date.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    // Summed in whole seconds, whose range easily holds any four-digit year, so the limits below
    // can be compared before the narrowing to the clock's own unit.
    auto exact = sys_days{date} + hours{hour} + minutes{minute} + std::chrono::seconds{second};
    // The clock counts nanoseconds in 64 bits (years 1678 to 2261); a date
    // outside that can't be held, and converting it would overflow.
    if (exact < floor<std::chrono::seconds>(WallTime::min()) + std::chrono::seconds{1} ||
        exact > floor<std::chrono::seconds>(WallTime::max()) - std::chrono::seconds{1})
        return std::nullopt;
    return time_point_cast<WallTime::duration>(exact);
}

struct Fields {
    int year;
    unsigned month, day;
    long hour, minute, second;
    long long millis;
};

Fields fieldsOf(WallTime time) {
    // Floor rather than a cast, so instants before 1970 split correctly: half a second before the
    // epoch becomes second -1 plus 500 ms, which prints as 1969-12-31T23:59:59.500Z. A cast would
    // give second 0 and -500 ms.
    auto secs = floor<std::chrono::seconds>(time);
    auto dayPoint = floor<days>(secs);
    year_month_day date{dayPoint};
    hh_mm_ss<std::chrono::seconds> clock{secs - dayPoint};
    auto millis = duration_cast<milliseconds>(time - secs).count();
    return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
            static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
            static_cast<long>(clock.seconds().count()), static_cast<long long>(millis)};
}

} // namespace

std::optional<WallTime> DateFormat::parseCreatedTime(std::string_view text) {
    std::size_t pos = 0;
    auto year = readNumber(text, pos, 4, 4);
    if (!year || !expect(text, pos, '-'))
        return std::nullopt;
    // One or two digits are taken from here on, so "2015-03-7T9:5:0Z" and "2015-03-07T09:05:00Z"
    // give the same instant.
    auto month = readNumber(text, pos, 1, 2);
    if (!month || !expect(text, pos, '-'))
        return std::nullopt;
    auto day = readNumber(text, pos, 1, 2);
    if (!day || !expect(text, pos, 'T'))
        return std::nullopt;
    auto hour = readNumber(text, pos, 1, 2);
    if (!hour || !expect(text, pos, ':'))
        return std::nullopt;
    auto minute = readNumber(text, pos, 1, 2);
    if (!minute || !expect(text, pos, ':'))
        return std::nullopt;
    auto second = readNumber(text, pos, 1, 2);
    // Anything after the "Z" makes the whole text invalid.
    if (!second || !expect(text, pos, 'Z') || pos != text.size())
        return std::nullopt;
    return makeTime(*year, *month, *day, *hour, *minute, *second);
}

std::string DateFormat::formatCreatedTime(WallTime time) {
    Fields f = fieldsOf(time);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%uT%ld:%ld:%ldZ", f.year, f.month, f.day, f.hour, f.minute,
                  f.second);
    return buffer;
}

std::string DateFormat::iso8601(WallTime time, FractionalSeconds fraction) {
    Fields f = fieldsOf(time);
    char buffer[64];
    if (fraction == FractionalSeconds::Milliseconds)
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03lldZ", f.year, f.month, f.day,
                      f.hour, f.minute, f.second, f.millis);
    else
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", f.year, f.month, f.day, f.hour,
                      f.minute, f.second);
    return buffer;
}

std::optional<WallTime> DateFormat::parseIso8601(std::string_view text) {
    std::size_t pos = 0;
    auto year = readNumber(text, pos, 4, 4);
    if (!year || !expect(text, pos, '-'))
        return std::nullopt;
    auto month = readNumber(text, pos, 2, 2);
    if (!month || !expect(text, pos, '-'))
        return std::nullopt;
    auto day = readNumber(text, pos, 2, 2);
    if (!day || !expect(text, pos, 'T'))
        return std::nullopt;
    auto hour = readNumber(text, pos, 2, 2);
    if (!hour || !expect(text, pos, ':'))
        return std::nullopt;
    auto minute = readNumber(text, pos, 2, 2);
    if (!minute || !expect(text, pos, ':'))
        return std::nullopt;
    auto second = readNumber(text, pos, 2, 2);
    if (!second)
        return std::nullopt;
    // Built as if the text were UTC; the fraction and the offset are gathered apart and applied
    // together at the end.
    auto base = makeTime(*year, *month, *day, *hour, *minute, *second);
    if (!base)
        return std::nullopt;

    nanoseconds fractionPart{0};
    if (expect(text, pos, '.')) {
        // The first digit after the point is worth 100,000,000 ns and each further one a tenth of
        // that: ".25" adds 200,000,000 and 50,000,000. After nine digits the scale is zero, so
        // longer fractions are accepted and their excess digits add nothing.
        long long scale = 100'000'000;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            fractionPart += nanoseconds{(text[pos] - '0') * scale};
            scale /= 10;
            ++pos;
            ++digits;
        }
        if (digits == 0)
            return std::nullopt;
    }

    minutes offset{0};
    if (expect(text, pos, 'Z')) {
        // UTC
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        auto offsetHours = readNumber(text, pos, 2, 2);
        if (!offsetHours)
            return std::nullopt;
        int offsetMinutes = 0;
        if (pos < text.size()) {
            // The colon is optional, so its result is ignored. Once anything follows the hours,
            // two minute digits must come: "+05:" is refused, "+05" is not.
            expect(text, pos, ':');
            auto m = readNumber(text, pos, 2, 2);
            if (!m)
                return std::nullopt;
            offsetMinutes = *m;
        }
        if (*offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // The offset says how far local time is ahead of UTC, so it is subtracted below:
        // 12:00:00+05:30 has an offset of 330 minutes and becomes 06:30:00 UTC.
        offset = minutes{sign * (*offsetHours * 60 + offsetMinutes)};
    } else {
        return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;
    // Within a second of the clock's ends the offset could still overflow.
    auto shift = duration_cast<WallTime::duration>(fractionPart) - duration_cast<WallTime::duration>(offset);
    // The shift is moved to the side of the limit, because adding it to the base first would
    // already overflow in the case being tested.
    if ((shift > WallTime::duration::zero() && *base > WallTime::max() - shift) ||
        (shift < WallTime::duration::zero() && *base < WallTime::min() - shift))
        return std::nullopt;
    return *base + shift;
}

std::int64_t DateFormat::secondsSince1970(WallTime time) {
    // The cast cuts toward zero where fieldsOf floors: 1.5 seconds before the epoch gives -1 here
    // but prints as 23:59:58.
    return duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

WallTime DateFormat::fromSecondsSince1970(double seconds) {
    // Converting a value the clock can't hold is undefined, so the ends clamp
    // and a NaN counts as the epoch.
    if (std::isnan(seconds))
        return WallTime{};
    // 2^63 nanoseconds are about 9.22e9 seconds, so the clamped value still fits after the
    // conversion.
    constexpr double limit = 9.2e9;  // just inside the 64-bit nanosecond range
    seconds = std::clamp(seconds, -limit, limit);
    return WallTime{duration_cast<WallTime::duration>(duration<double>(seconds))};
}

} // namespace quoravel::platform
