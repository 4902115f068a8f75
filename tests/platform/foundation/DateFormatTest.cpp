/*
 * Checks conversions between wall-clock instants and text, in both directions, against fixed
 * second counts. Two text forms are covered: a loose one, where month, day, hour, minute and
 * second may come without a leading zero, and strict ISO 8601 with zone offsets and fractions. The
 * parsing tables hold an empty optional where a text must be refused. The fixture changes the time
 * zone and locale of the whole process and puts them back after each test, so nothing else in the
 * process should depend on either meanwhile.
 */
#include "platform/foundation/DateFormat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using namespace quoravel::platform;
using namespace std::chrono_literals;

namespace {

// Gives an instant on a whole second, negative before 1970. The tables add milliseconds or
// nanoseconds to it where a row needs a fraction.
WallTime at(std::int64_t secondsSince1970) {
    return WallTime{std::chrono::seconds{secondsSince1970}};
}

// Runs each test with the process's time zone set far from UTC (UTC+14, given
// as a POSIX rule so no zone database is needed) and, where the machine has
// one, a non-English locale, so a result that leaks the machine's settings
// shows as an off-by-hours instant.
class DateFormatTest : public ::testing::Test {
protected:
    // Saves each setting before changing it, because TearDown has no other source for the old
    // values.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ"))
            previousTz_ = tz;
        ::setenv("TZ", "<+14>-14", 1);
        ::tzset();
        // The string setlocale returns may be overwritten by a later setlocale call, so it is
        // copied into previousLocale_ before the loop below runs.
        if (const char* locale = std::setlocale(LC_ALL, nullptr))
            previousLocale_ = locale;
        // A locale that isn't installed makes setlocale return null and change nothing, so the
        // loop goes on to the next name and stops at the first that takes.
        for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"})
            if (std::setlocale(LC_ALL, name))
                break;
    }
    // An unset TZ has to be unset again and not set to an empty string, which the C library reads
    // differently. The tzset call makes it reread the variable.
    void TearDown() override {
        if (previousTz_)
            ::setenv("TZ", previousTz_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        std::setlocale(LC_ALL, previousLocale_.c_str());
    }

private:
    // Empty when TZ was not set at all before the test.
    std::optional<std::string> previousTz_;
    std::string previousLocale_ = "C";
};

// Guards the other tests: if the zone rule were ignored, local time could equal UTC and a leak of
// local time would go unseen. POSIX counts offsets westward, so the rule's -14 means 14 hours
// ahead, and second 0 falls at 14:00 local time.
TEST_F(DateFormatTest, environment_isReallyFarFromUtc) {
    std::time_t t = 0;
    std::tm local{};
    ::localtime_r(&t, &local);
    EXPECT_EQ(local.tm_hour, 14) << "the fixture's time zone did not take effect";
}

struct CreatedTimeCase {
    const char* text;
    std::optional<std::int64_t> seconds;
};

// The last rows mark the clock's upper edge. A signed 64-bit count of nanoseconds ends at
// 9223372036.85 seconds, so 23:47:15 is the last second that fits whole; 23:47:16 is only partly
// covered and is refused.
TEST_F(DateFormatTest, parseCreatedTime_readsUtcWithOrWithoutLeadingZeros) {
    const CreatedTimeCase cases[] = {
        {"2015-03-07T09:05:00Z", 1425719100},
        {"2015-3-7T9:5:0Z", 1425719100},
        {"2015-03-7T9:05:0Z", 1425719100},
        {"2016-02-29T23:59:59Z", 1456790399},
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59Z", -1},
        {"2015-02-29T0:0:0Z", std::nullopt},  // not a leap year
        {"2015-04-31T0:0:0Z", std::nullopt},
        {"2015-13-1T0:0:0Z", std::nullopt},
        {"2015-0-1T0:0:0Z", std::nullopt},
        {"2015-1-0T0:0:0Z", std::nullopt},
        {"2015-1-1T24:0:0Z", std::nullopt},
        {"2015-1-1T0:60:0Z", std::nullopt},
        {"2015-1-1T0:0:60Z", std::nullopt},
        {"15-1-1T0:0:0Z", std::nullopt},
        {"02015-1-1T0:0:0Z", std::nullopt},
        {"2015-001-1T0:0:0Z", std::nullopt},
        {"2015-1-1T0:0:0", std::nullopt},
        {"2015-1-1T0:0:0+01:00", std::nullopt},
        {"2015-1-1 0:0:0Z", std::nullopt},
        {"2015-1-1T0:0:0Z ", std::nullopt},
        {" 2015-1-1T0:0:0Z", std::nullopt},
        {"2015-1-1T0:0:0.5Z", std::nullopt},
        {"", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt},  // beyond what the clock holds
        {"0001-01-01T0:0:0Z", std::nullopt},
        {"2262-04-11T23:47:16Z", std::nullopt},
        {"2262-04-11T23:47:15Z", 9223372035},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto time = DateFormat::parseCreatedTime(c.text);
        // Stops the test when only one side has a value, so the dereference of c.seconds below is
        // reached only when both have one.
        ASSERT_EQ(time.has_value(), c.seconds.has_value());
        if (time) {
            EXPECT_EQ(DateFormat::secondsSince1970(*time), *c.seconds);
        }
    }
}

// The written form keeps two digits for the month but not for day, hour, minute or second: 7 March
// 2015, 09:05:00 becomes 2015-03-7T9:5:0Z.
TEST_F(DateFormatTest, formatCreatedTime_dropsLeadingZerosAndReadsBack) {
    const struct {
        WallTime time;
        const char* text;
    } cases[] = {
        {at(1425719100), "2015-03-7T9:5:0Z"},
        {at(1456790399), "2016-02-29T23:59:59Z"},
        {at(1797147408) + 999ms, "2026-12-13T7:36:48Z"},
        {at(0), "1970-01-1T0:0:0Z"},
        {at(-1), "1969-12-31T23:59:59Z"},
        {at(-8520238555), "1700-01-2T3:4:5Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DateFormat::formatCreatedTime(c.time), c.text);
        auto back = DateFormat::parseCreatedTime(c.text);
        ASSERT_TRUE(back);
        // The text has no fraction, so reading it back gives the start of the second: the row with
        // 999ms comes back as 1797147408 exactly.
        EXPECT_EQ(*back, std::chrono::floor<std::chrono::seconds>(c.time));
    }
}

TEST_F(DateFormatTest, iso8601_formatsUtc) {
    EXPECT_EQ(DateFormat::iso8601(at(0)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(DateFormat::iso8601(at(1797147408)), "2026-12-13T07:36:48Z");
    EXPECT_EQ(DateFormat::iso8601(at(1797147408) + 123ms, FractionalSeconds::Milliseconds),
              "2026-12-13T07:36:48.123Z");
    EXPECT_EQ(DateFormat::iso8601(at(1797147408) + 999ms), "2026-12-13T07:36:48Z") << "truncated, not rounded";
    // Half a second before 1970 belongs to second -1 with 500 ms after it. Splitting toward zero
    // instead would give second 0 and a negative fraction.
    EXPECT_EQ(DateFormat::iso8601(at(-1) + 500ms, FractionalSeconds::Milliseconds), "1969-12-31T23:59:59.500Z");
}

// Offsets are subtracted to reach UTC: 09:36:48+02:00 and 02:06:48-05:30 are both 07:36:48Z. In
// the last row the local time alone would fit the clock, but -01:00 moves it an hour later, past
// the clock's end.
TEST_F(DateFormatTest, parseIso8601_acceptsZoneDesignatorsAndRejectsOtherText) {
    const struct {
        const char* text;
        std::optional<WallTime> time;
    } cases[] = {
        {"2026-12-13T07:36:48Z", at(1797147408)},
        {"2026-12-13T09:36:48+02:00", at(1797147408)},
        {"2026-12-13T09:36:48+0200", at(1797147408)},
        {"2026-12-13T09:36:48+02", at(1797147408)},
        {"2026-12-13T02:06:48-05:30", at(1797147408)},
        {"2026-12-13T07:36:48.5Z", at(1797147408) + 500ms},
        {"2026-12-13T07:36:48.123456789Z", at(1797147408) + 123456789ns},
        {"2026-12-13T07:36:48", std::nullopt},
        {"2026-12-13 07:36:48Z", std::nullopt},
        {"2026-13-13T07:36:48Z", std::nullopt},
        {"2026-12-13T07:36:48.Z", std::nullopt},
        {"2026-12-13T07:36:48+2:00", std::nullopt},
        {"2026-12-13T07:36:48+24:00", std::nullopt},
        {"2026-12-13T07:36:48Zjunk", std::nullopt},
        {"2026-12-3T07:36:48Z", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt},
        {"2262-04-11T23:47:15.9-01:00", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DateFormat::parseIso8601(c.text), c.time);
    }
    // Cut to milliseconds because the text carries three fraction digits; finer ones would be lost
    // on the way and the comparison would fail.
    auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    EXPECT_EQ(DateFormat::parseIso8601(DateFormat::iso8601(now, FractionalSeconds::Milliseconds)), now);
}

TEST_F(DateFormatTest, secondsSince1970_dropsTheFraction) {
    EXPECT_EQ(DateFormat::secondsSince1970(at(1797147408) + 999ms), 1797147408);
    EXPECT_EQ(DateFormat::secondsSince1970(DateFormat::fromSecondsSince1970(1.5)), 1);
    EXPECT_EQ(DateFormat::fromSecondsSince1970(1.5), at(1) + 500ms);
    // The fraction is dropped toward zero, so -1.5 gives -1 and not -2, unlike formatCreatedTime,
    // which rounds down.
    EXPECT_EQ(DateFormat::secondsSince1970(DateFormat::fromSecondsSince1970(-1.5)), -1);
    // A double can hold values no clock can. NaN becomes the epoch, and huge values must land near
    // the end of the range on their own side instead of wrapping round.
    EXPECT_EQ(DateFormat::fromSecondsSince1970(std::nan("")), WallTime{});
    EXPECT_GT(DateFormat::fromSecondsSince1970(1e300), at(9'000'000'000));
    EXPECT_LT(DateFormat::fromSecondsSince1970(-1e300), at(-9'000'000'000));
}

} // namespace
