/*
 * Checks the JSON reader that wraps nlohmann's parser with a nesting limit and errors returned as
 * values. The tests feed it text built to sit exactly at the limit, one level over it or far
 * beyond, then malformed text, and look at the error's domain, code and wording. Text that is too
 * deep gets a different code from malformed text, and depth is judged first. Well-formed text must
 * give the same value as the parser called directly.
 */
#include "platform/foundation/Json.h"

#include <gtest/gtest.h>

#include <string>

using namespace quoravel::platform;
using nlohmann::json;

namespace {

// Reserves the full size first, since some callers ask for a million pieces.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// `levels` arrays inside each other around `inner`.
std::string nestedArrays(std::size_t levels, const std::string& inner = "") {
    // With the default empty inner text the innermost array is empty, and it still counts as a
    // level.
    return repeat("[", levels) + inner + repeat("]", levels);
}

// {"a":{"a":...1...}} with `levels` objects.
std::string nestedObjects(std::size_t levels) {
    return repeat("{\"a\":", levels) + "1" + repeat("}", levels);
}

// Arrays and objects taking turns: {"k":[{"k":[...1...]}]}.
std::string nestedMixed(std::size_t levels) {
    // Built from the inside out, beginning with an array: two levels give {"k":[1]}. One more
    // level changes the outermost kind, so the rows at the limit and one over it begin with
    // different brackets.
    std::string text = "1";
    for (std::size_t i = 0; i < levels; ++i)
        text = i % 2 == 0 ? "[" + text + "]" : "{\"k\":" + text + "}";
    return text;
}

// The unclosed rows are malformed as well, yet must be refused for depth, so the limit has to act
// before a parser reaches the end of the text. In the escaped backslash row the string closes
// after two backslashes; a scan that took the quote as escaped would miss the arrays behind it,
// which make limit + 1 levels with the outer one. The wide row never goes deeper than three, so
// closed brackets must be taken off the count.
TEST(Json, nestingAtTheLimitReads_oneLevelMoreIsRefusedAsTooDeep) {
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    const std::size_t limit = maximumJsonDepth;
    const Case cases[] = {
        {"arrays at the limit", nestedArrays(limit, "1"), true},
        {"arrays one over", nestedArrays(limit + 1, "1"), false},
        {"objects at the limit", nestedObjects(limit), true},
        {"objects one over", nestedObjects(limit + 1), false},
        {"mixed at the limit", nestedMixed(limit), true},
        {"mixed one over", nestedMixed(limit + 1), false},
        {"ten thousand arrays", nestedArrays(10000), false},
        {"ten thousand unclosed arrays", repeat("[", 10000), false},
        {"a million unclosed objects", repeat("{\"a\":", 1000000), false},
        // Brackets inside strings are text, escaped quotes included.
        {"brackets in a string", "[\"" + repeat("[{", 5000) + "\"]", true},
        {"escaped quote then brackets", "[\"\\\"" + repeat("[", 5000) + "\"]", true},
        {"escaped backslash ends the string", "[\"\\\\\"," + nestedArrays(limit) + "]", false},
        {"wide but shallow", "[" + repeat("[[1]],", 100000) + "[]]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parseJson(c.text);
        if (c.reads) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().domain, jsonErrorDomain);
            EXPECT_EQ(parsed.error().code, jsonTooDeep);
        }
        // The rows that don't read fail through depth alone, so the bare depth check must give the
        // same answer as the parser.
        EXPECT_EQ(jsonDepthWithin(c.text), c.reads);
    }
    // The value read at the limit is whole.
    auto deepest = parseJson(nestedArrays(limit, "7"));
    ASSERT_TRUE(deepest);
    const json* inner = &*deepest;
    // Steps down by pointer, one array of one element at a time, and must arrive at the 7 after
    // exactly limit steps.
    for (std::size_t i = 0; i < limit; ++i) {
        ASSERT_TRUE(inner->is_array() && inner->size() == 1u) << i;
        inner = &(*inner)[0];
    }
    EXPECT_EQ(*inner, 7);
}

TEST(Json, aSmallerLimitOfTheCaller_applies) {
    EXPECT_TRUE(parseJson("[[[1]]]", 3));
    auto refused = parseJson("[[[[1]]]]", 3);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, jsonTooDeep);
    // A limit of 0 still admits a plain value, since only arrays and objects count as levels.
    EXPECT_TRUE(parseJson("1", 0));
    EXPECT_FALSE(parseJson("[]", 0));
}

// Error texts can end up in logs, so none may repeat the input; the marker word stands at
// different places in the rows to show that. The row of closing brackets alone must come out as
// malformed, so a depth count going below zero must not turn it into a depth error.
TEST(Json, malformedText_isAnErrorThatQuotesNothingOfIt) {
    const std::string cases[] = {
        "",
        "{\"token\":\"s3cret-value\"",
        "{\"token\": s3cret-value}",
        "[1,]",
        "\"unterminated s3cret-value",
        "[\"\xff\xfe s3cret-value\"]",
        "1e999999",
        "{} s3cret-value",
        "]]]]",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        auto parsed = parseJson(text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().domain, jsonErrorDomain);
        EXPECT_EQ(parsed.error().code, jsonMalformed);
        EXPECT_EQ(parsed.error().text().find("s3cret"), std::string::npos) << parsed.error().text();
    }
}

// The text is one value and nothing more. The parser takes a NUL byte for
// the text's end, so a value, a NUL and anything after it once read as the
// value alone (a deployment file of "{}", a NUL and garbage was taken),
// where the same garbage after a space was refused.
TEST(Json, anythingAfterTheValue_aNulByteToo_isRefusedNamingItsByte) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string text;
        // Counted from 1, at the byte where reading fails: in "{}" followed by NUL that is 3.
        // After "{} " it is 5, because the t at 4 could still begin true and only the h rules it
        // out.
        std::size_t byte;
    };
    // The s suffix keeps each literal's full length. Without it the strings would end at their
    // first NUL and the rows would test nothing.
    const Case cases[] = {
        {"NUL and garbage after an object", "{}\0this is not json"s, 3},
        {"garbage after a space", "{} this is not json"s, 5},
        {"NUL alone after an object", "{\"a\":1}\0"s, 8},
        {"NUL after a number", "12\0"s, 3},
        {"NUL after a string", "\"text\"\0"s, 7},
        {"NUL after white space", "[1]\n \0[2]"s, 6},
        {"a second value after a NUL", "{}\0{}"s, 3},
        {"NUL inside an array", "[1,\0 2]"s, 4},
        {"NUL inside a string", "[\"a\0b\"]"s, 4},
        {"NUL alone", "\0"s, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parseJson(c.text);
        // The message is built only when the assertion fails, which is when parsed holds a value
        // to dump.
        ASSERT_FALSE(parsed.has_value()) << parsed->dump();
        EXPECT_EQ(parsed.error().domain, jsonErrorDomain);
        EXPECT_EQ(parsed.error().code, jsonMalformed);
        EXPECT_EQ(parsed.error().description, "malformed JSON at byte " + std::to_string(c.byte));
    }
    // A NUL written as an escape is text like any other.
    auto escaped = parseJson(R"(["a\u0000b"])");
    ASSERT_TRUE(escaped) << escaped.error().text();
    // The length is given because the constructor would otherwise stop at the NUL and compare with
    // "a" alone.
    EXPECT_EQ((*escaped)[0].get<std::string>(), std::string("a\0b", 3));
}

TEST(Json, wellFormedValues_readAsTheParserReadsThem) {
    const std::string cases[] = {
        "null", "true", "0", "-1.5e3", "\"text with \\\"quotes\\\" and \\u00e9\"", "[]", "{}",
        R"({"a":[1,{"b":null}],"c":"}]"})",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        auto parsed = parseJson(text);
        ASSERT_TRUE(parsed) << parsed.error().text();
        // Using the library's own result as the yardstick shows that the checks added around it
        // don't alter a value. The last row has closing brackets inside a string, which must not
        // disturb the depth count.
        EXPECT_EQ(*parsed, json::parse(text));
    }
}

} // namespace
