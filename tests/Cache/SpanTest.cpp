/*
 * Checks a range value that can be built from an offset and length, an inclusive end or an
 * exclusive end. One table compares the accessors and the text form, the other runs constructions
 * that must end the process and matches the message each prints.
 */
#include "Cache/Span.h"

#include <gtest/gtest.h>

#include <functional>

namespace quoravel {
namespace {

// The end offset is inclusive: 100 to 149 has length 50, and upToOffset(100, 150) leaves 150 out
// and gives the same span. An empty span at 0 therefore ends at -1.
TEST(Span, constructions_giveOffsetLengthEndAndText) {
    struct Case {
        Span span;
        std::int64_t offset, length, end;
        const char* text;
    } cases[] = {
        {Span(0, 0), 0, 0, -1, "Span(offset: 0, length: 0)"},
        {Span(1048576, 524288), 1048576, 524288, 1572863, "Span(offset: 1048576, length: 524288)"},
        {Span::withEndOffset(10, 10), 10, 1, 10, "Span(offset: 10, length: 1)"},
        {Span::withEndOffset(100, 149), 100, 50, 149, "Span(offset: 100, length: 50)"},
        {Span::upToOffset(100, 150), 100, 50, 149, "Span(offset: 100, length: 50)"},
        {Span(0, 5'000'000'000), 0, 5'000'000'000, 4'999'999'999, "Span(offset: 0, length: 5000000000)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.span.offset(), c.offset) << c.text;
        EXPECT_EQ(c.span.length(), c.length) << c.text;
        EXPECT_EQ(c.span.endOffset(), c.end) << c.text;
        EXPECT_EQ(c.span.description(), c.text);
    }
}

TEST(SpanDeathTest, brokenRules_endTheProcessWithTheFirstFailedCheck) {
    struct Case {
        // Held as a callable so that the construction runs inside EXPECT_DEATH's child process and
        // not while the table is built.
        std::function<void()> make;
        const char* message;
    } cases[] = {
        {[] { Span(-1, -1); }, "Range Error: offset must not be negative"},
        {[] { Span(0, -1); }, "Range Error: length must not be negative"},
        {[] { Span::upToOffset(10, 10); }, "Range Error: endOffset must be more than startOffset"},
        {[] { Span::upToOffset(-5, -3); }, "Range Error: startOffset must not be negative"},
        {[] { Span::upToOffset(-3, -5); }, "Range Error: endOffset must be more than startOffset"},
        {[] { Span::withEndOffset(10, 9); }, "Range Error: endOffset must be more than startOffset"},
        {[] { Span::withEndOffset(-2, 3); }, "Range Error: startOffset must not be negative"},
    };
    for (const auto& c : cases)
        EXPECT_DEATH(c.make(), c.message);
}

} // namespace
} // namespace quoravel
