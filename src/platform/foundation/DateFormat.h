#pragma once

#include "platform/foundation/Clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quoravel::platform {

enum class FractionalSeconds { No, Milliseconds };

// The date texts the program reads and writes, always in UTC on the
// proleptic Gregorian calendar with ASCII digits. Nothing here reads the
// machine's time zone, locale or TZ, so a stamp means the same instant on
// every device. Stateless; any thread.
class DateFormat {
public:
    // The service's record time "yyyy-MM-d'T'H:m:s'Z'": a four-digit year,
    // then month, day, hour (0-23), minute and second, each with or without a
    // leading zero, and a final "Z". No value for anything else, including
    // out-of-range fields (month 13, 31 April, hour 24, second 60) and dates
    // the clock can't hold (before 1678 or after 2261).
    static std::optional<WallTime> parseCreatedTime(std::string_view text);
    // The same form: a four-digit year, a two-digit month, then day, hour,
    // minute and second without leading zeros ("2015-03-7T9:5:0Z"). The
    // fraction of the second is dropped.
    static std::string formatCreatedTime(WallTime time);

    // ISO 8601 (RFC 3339 profile) in UTC: "2026-12-13T07:36:48Z", or with
    // ".123" before the "Z" when milliseconds are asked for.
    static std::string iso8601(WallTime time, FractionalSeconds fraction = FractionalSeconds::No);
    // "YYYY-MM-DDTHH:MM:SS", an optional fraction of any length, then "Z" or
    // an offset "+HH:MM", "+HHMM" or "+HH" (or "-").
    static std::optional<WallTime> parseIso8601(std::string_view text);

    // Whole seconds since 1 January 1970 UTC, the fraction cut toward zero.
    static std::int64_t secondsSince1970(WallTime time);
    // Values beyond the clock's range (about ±292 years) are clamped to it;
    // NaN gives the epoch.
    static WallTime fromSecondsSince1970(double seconds);
};

} // namespace quoravel::platform
