/*
 * Feeds log lines with made-up times to a `RepeatedLogLines` and compares what reaches its sink
 * with what is expected. A line is written the first time it comes; its repeats are held as a
 * count, which comes out as a line of its own through a later `write`, `flushDue` or `flush`. The
 * first test runs a table of such sequences, the second covers the cut of a long text and the
 * limit on remembered lines. No real clock is read, so nothing here waits.
 */
#include "platform/script/RepeatedLogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using quoravel::platform::ScriptLogLevel;
using quoravel::platform::TimePoint;
using quoravel::platform::detail::RepeatedLogLines;
using namespace std::chrono_literals;

namespace quoravel::test {
namespace {

using Written = std::vector<std::pair<ScriptLogLevel, std::string>>;

// Lines fed at given seconds, with what the log holds at the end.
struct Step {
    // Seconds after the case's start, never going back within a case.
    double at;
    ScriptLogLevel level;
    std::string text;
};

TEST(RepeatedLogLines, linesAndRepeats_writtenOnceThenCounted_table) {
    const auto E = ScriptLogLevel::Error, W = ScriptLogLevel::Warning;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Then, with `flushAt` set, the counts due then are written; with
        // `end`, whatever is held.
        std::optional<double> flushAt;
        bool end;
        Written expected;
    };
    // Level and text together tell lines apart: "a" as a warning is no repeat of "a" as an error.
    // The wait runs from the first repeat held, not from the line itself or the latest repeat:
    // with one held at 1, nothing is due at 10.5 but the count is at 11. In the flood, the repeat
    // at 12 brings out the count of those at 1 and 2, and itself starts the next count with the
    // one at 13.
    const Case cases[] = {
        {"different lines all written", {{0, E, "a"}, {0, E, "b"}, {0, W, "a"}}, {}, true, {{E, "a"}, {E, "b"}, {W, "a"}}},
        {"a repeat counted, said when a new line comes, before it",
         {{0, E, "a"}, {1, E, "a"}, {2, E, "a"}, {3, E, "b"}},
         {},
         false,
         {{E, "a"}, {E, "repeated 2 more times: a"}, {E, "b"}}},
        {"one repeat", {{0, E, "a"}, {1, E, "a"}}, {}, true, {{E, "a"}, {E, "repeated 1 more time: a"}}},
        {"two lines taking turns are both counted",
         {{0, E, "a"}, {0, E, "b"}, {1, E, "a"}, {1, E, "b"}, {2, E, "a"}, {2, E, "b"}},
         {},
         true,
         {{E, "a"}, {E, "b"}, {E, "repeated 2 more times: a"}, {E, "repeated 2 more times: b"}}},
        {"counts said after a while, with no new line",
         {{0, E, "a"}, {1, E, "a"}, {5, E, "a"}},
         11.0,
         false,
         {{E, "a"}, {E, "repeated 2 more times: a"}}},
        {"not yet due", {{0, E, "a"}, {1, E, "a"}}, 10.5, false, {{E, "a"}}},
        {"a flood goes on: a count every while, never the line again",
         {{0, E, "a"}, {1, E, "a"}, {2, E, "a"}, {12, E, "a"}, {13, E, "a"}},
         {},
         true,
         {{E, "a"}, {E, "repeated 2 more times: a"}, {E, "repeated 2 more times: a"}}},
        {"a count names the first line of a long text, cut",
         {{0, E, "boom\n  at one\n  at two"}, {1, E, "boom\n  at one\n  at two"}},
         {},
         true,
         {{E, "boom\n  at one\n  at two"}, {E, "repeated 1 more time: boom..."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Written written, seen;
        const TimePoint start{};
        // The cast is needed because fractional seconds, such as 10.5, don't convert implicitly to
        // whole nanoseconds.
        auto at = [&](double seconds) {
            return start + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
        };
        {
            RepeatedLogLines lines([&](ScriptLogLevel level, const std::string& text) { written.emplace_back(level, text); });
            // No `flushDue` between steps, so a count that comes out midway is brought out by
            // `write` itself.
            for (const auto& step : c.steps)
                lines.write(step.level, step.text, at(step.at));
            if (c.flushAt)
                lines.flushDue(at(*c.flushAt));
            if (c.end)
                lines.flush();
            // Not what its owner's end adds.
            seen = written;
        }
        EXPECT_EQ(seen, c.expected);
    }
}

TEST(RepeatedLogLines, longHead_cutAtWholeCharacters_andForgottenLinesWrittenAgain) {
    Written written;
    RepeatedLogLines lines([&](ScriptLogLevel level, const std::string& text) { written.emplace_back(level, text); },
                           10s, 2);
    // 150 two-byte letters after one of one byte: 200 bytes end inside one.
    std::string accented = "x";
    for (int i = 0; i < 150; ++i)
        accented += "\xC3\xA9";
    lines.write(ScriptLogLevel::Error, accented, TimePoint{});
    lines.write(ScriptLogLevel::Error, accented, TimePoint{});
    lines.flush();
    // Stops the test here if the count is missing, since `written[1]` would then be out of range.
    ASSERT_EQ(written.size(), 2u);
    // "x" and 99 whole letters make 1 + 99 * 2 = 199 bytes; byte 200 would be half of the next
    // letter.
    EXPECT_EQ(written[1].second, "repeated 1 more time: " + accented.substr(0, 199) + "...");

    // Only the last two lines are known: a third pushes the first out.
    written.clear();
    lines.write(ScriptLogLevel::Error, "b", TimePoint{});
    lines.write(ScriptLogLevel::Error, "c", TimePoint{});
    lines.write(ScriptLogLevel::Error, accented, TimePoint{});
    // "b", "c" and the long text in full: its count went out with the flush above, so being pushed
    // out adds no line.
    EXPECT_EQ(written.size(), 3u);
    EXPECT_EQ(written.back().second, accented);
}

} // namespace
} // namespace quoravel::test
