/*
 * Pins down how a FieldReader turns JSON members into typed values at three levels of strictness,
 * and how it reports a failure. A table of cases is run as small records through one helper that
 * picks the reader method for a mode and a kind; the loop then compares the reader's state, the
 * value and the error. Separate tests cover input that is no dictionary, the keeping of the first
 * failure, and optional arrays. The last test fixes the domains and codes of the error factories,
 * one of which the reader tests compare against.
 */
#include "records/FieldReader.h"
#include "records/QuoravelError.h"

#include <gtest/gtest.h>

#include <variant>

using namespace quoravel;
using nlohmann::json;

namespace {

// As the cases show, Required fails on an absent, null or mistyped member, Optional forgives only
// absence, and Tolerant turns all three into no value or the default.
enum class Mode { Required, Optional, Tolerant };
enum class Kind { Text, Integer, Bool, Number };
using Value = std::variant<std::monostate, std::string, std::int64_t, bool, double>;

struct Case {
    const char* name;
    Mode mode;
    Kind kind;
    json member;  // discarded() stands for an absent key
    // When false, the reader must hold an error after the read and expected is not looked at.
    bool readable;
    // Variant equality compares the alternative before the value, so an integer 7 would not match
    // an expected 7.0; each row must name the exact type.
    Value expected;  // monostate: no value (text) or the default
};

// A discarded value differs from JSON null, which the table needs as a real member value.
json absent() { return json(json::value_t::discarded); }

// Reads under the key "f", the one the table test writes. The integer and number default is -1 so
// that a fallback cannot be mistaken for a member read as 0.
Value readField(FieldReader& in, Mode mode, Kind kind) {
    const char* k = "f";
    switch (kind) {
    case Kind::Text: {
        std::optional<std::string> v;
        if (mode == Mode::Required)
            v = in.requiredText(k);
        else if (mode == Mode::Optional)
            v = in.optionalText(k);
        else
            v = in.tolerantText(k);
        // No text becomes monostate while an empty string stays a string, which is how the "empty
        // text is text" row tells the two apart.
        return v ? Value(*v) : Value();
    }
    case Kind::Integer:
        return mode == Mode::Required   ? in.requiredInteger(k)
               : mode == Mode::Optional ? in.optionalInteger(k, -1)
                                        : in.tolerantInteger(k, -1);
    case Kind::Bool:
        return mode == Mode::Required   ? in.requiredBool(k)
               : mode == Mode::Optional ? in.optionalBool(k, false)
                                        : in.tolerantBool(k, false);
    case Kind::Number:
        return mode == Mode::Required   ? in.requiredNumber(k)
               : mode == Mode::Optional ? in.optionalNumber(k, -1)
                                        : in.tolerantNumber(k, -1);
    }
    // Reached only by a kind outside the four enumerators, since each case above returns.
    return {};
}

// Fractions are cut towards zero, so -3.7 gives -3 and not -4. 2^64-1 is 18446744073709551615,
// above the int64 maximum of 9223372036854775807, so it counts as unreadable instead of wrapping
// to -1. In readable rows {} asserts that there is no value; in unreadable rows it is only a
// filler.
const Case cases[] = {
    // Booleans and numbers are one kind.
    {"two in a Boolean is true", Mode::Required, Kind::Bool, 2, true, true},
    {"zero in a Boolean is false", Mode::Required, Kind::Bool, 0, true, false},
    {"fraction in a Boolean is true", Mode::Required, Kind::Bool, 0.5, true, true},
    {"false in a Boolean", Mode::Optional, Kind::Bool, false, true, false},
    {"3.7 in an integer is 3", Mode::Required, Kind::Integer, 3.7, true, std::int64_t{3}},
    {"-3.7 in an integer is -3", Mode::Required, Kind::Integer, -3.7, true, std::int64_t{-3}},
    {"true in an integer is 1", Mode::Required, Kind::Integer, true, true, std::int64_t{1}},
    {"false in an integer is 0", Mode::Optional, Kind::Integer, false, true, std::int64_t{0}},
    {"true in a number is 1", Mode::Required, Kind::Number, true, true, 1.0},
    {"integer in a number", Mode::Required, Kind::Number, 7, true, 7.0},
    // A string is never a number, a number never a string.
    {"\"12\" in a required integer", Mode::Required, Kind::Integer, "12", false, {}},
    {"\"12\" in an optional integer", Mode::Optional, Kind::Integer, "12", false, {}},
    {"\"12\" in a tolerant integer gives the default", Mode::Tolerant, Kind::Integer, "12", true, std::int64_t{-1}},
    {"\"true\" in a required Boolean", Mode::Required, Kind::Bool, "true", false, {}},
    {"number in a required text", Mode::Required, Kind::Text, 5, false, {}},
    {"number in a tolerant text", Mode::Tolerant, Kind::Text, 5, true, {}},
    // Null and absence.
    {"null in a tolerant text", Mode::Tolerant, Kind::Text, nullptr, true, {}},
    {"null in a required text", Mode::Required, Kind::Text, nullptr, false, {}},
    {"null in an optional text", Mode::Optional, Kind::Text, nullptr, false, {}},
    {"null in an optional Boolean", Mode::Optional, Kind::Bool, nullptr, false, {}},
    {"absent optional text", Mode::Optional, Kind::Text, absent(), true, {}},
    {"absent optional integer takes the default", Mode::Optional, Kind::Integer, absent(), true, std::int64_t{-1}},
    {"absent optional Boolean is false", Mode::Optional, Kind::Bool, absent(), true, false},
    {"absent required integer", Mode::Required, Kind::Integer, absent(), false, {}},
    {"absent tolerant Boolean is false", Mode::Tolerant, Kind::Bool, absent(), true, false},
    {"text in a tolerant Boolean", Mode::Tolerant, Kind::Bool, "yes", true, false},
    {"empty text is text", Mode::Required, Kind::Text, "", true, std::string()},
    {"object in a required text", Mode::Required, Kind::Text, json::object(), false, {}},
    {"array in an optional integer", Mode::Optional, Kind::Integer, json::array(), false, {}},
    // Numbers with no integral value in range are values of the wrong type.
    {"1e300 in a required integer", Mode::Required, Kind::Integer, 1e300, false, {}},
    {"1e300 in a tolerant integer", Mode::Tolerant, Kind::Integer, 1e300, true, std::int64_t{-1}},
    {"2^64-1 in a required integer", Mode::Required, Kind::Integer, json(UINT64_MAX), false, {}},
    {"int64 min in an integer", Mode::Required, Kind::Integer, json(INT64_MIN), true, std::int64_t{INT64_MIN}},
};

} // namespace

TEST(FieldReaderTest, readingRule_tableOfCases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The unrelated member keeps the record a dictionary with content even when "f" is left
        // out.
        json record = {{"other", 1}};
        if (!c.member.is_discarded())
            record["f"] = c.member;
        // A new reader for each row, because a failure sticks to the reader and would spill into
        // the next row.
        FieldReader in(record);
        // The read must come before ok() is asked, since reading is what records a failure.
        Value got = readField(in, c.mode, c.kind);
        EXPECT_EQ(in.ok(), c.readable);
        if (c.readable)
            EXPECT_EQ(got, c.expected);
        else
            EXPECT_EQ(*in.error(), QuoravelError::JSON::failedToCast());
    }
}

TEST(FieldReaderTest, valueThatIsNoDictionary_isUnreadableBeforeAnyField) {
    // The last value is a discarded one, the library's mark for something that is no JSON value.
    for (const json& v : {json(nullptr), json::array({1}), json(3), json("text"), json(absent())}) {
        SCOPED_TRACE(v.dump());
        FieldReader in(v);
        // No field has been read yet, so the constructor itself must have noticed the wrong type.
        EXPECT_FALSE(in.ok());
        // Even a tolerant read yields nothing here, and it does not clear the error.
        EXPECT_EQ(in.tolerantText("f"), std::nullopt);
        EXPECT_EQ(*in.error(), QuoravelError::JSON::failedToCast());
    }
}

TEST(FieldReaderTest, firstFailureIsKept_andNamesItsKey) {
    json record = {{"a", 1}, {"b", "x"}};
    FieldReader in(record);
    // Three different failures in a row: a number read as text, a text read as an integer, and an
    // absent key. Only the first may remain.
    in.requiredText("a");
    in.requiredInteger("b");
    in.requiredText("missing");
    ASSERT_FALSE(in.ok());
    // The search includes the quotation marks, as a bare letter a could match other words of the
    // description.
    EXPECT_NE(in.error()->description.find("\"a\""), std::string::npos) << in.error()->description;
    EXPECT_TRUE(in.error()->userInfo.empty());
}

TEST(FieldReaderTest, optionalArray_absentIsNoArray_nullIsUnreadable) {
    json withNull = {{"list", nullptr}};
    FieldReader a(withNull);
    // Null and absence both return nullptr, so a caller has to ask ok() to tell an unreadable list
    // from one left out.
    EXPECT_EQ(a.optionalArray("list"), nullptr);
    EXPECT_FALSE(a.ok());

    json without = json::object();
    FieldReader b(without);
    EXPECT_EQ(b.optionalArray("list"), nullptr);
    EXPECT_TRUE(b.ok());
}

TEST(QuoravelErrorTest, factoriesGiveFixedDomainsAndCodesWithEmptyUserInfo) {
    struct Row {
        platform::Error error;
        const char* domain;
        long code;
    };
    const Row rows[] = {
        {QuoravelError::unknown(), "com.quoravel.error.Unknown", 999},
        {QuoravelError::HTTP::noData(), "com.quoravel.HTTP.NoData", 320},
        {QuoravelError::HTTP::noSuchURL(), "com.quoravel.HTTP.NoSuchURL", 321},
        {QuoravelError::JSON::failedToCast(), "com.quoravel.JSON.FailedToCast", 420},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.domain);
        EXPECT_EQ(r.error.domain, r.domain);
        EXPECT_EQ(r.error.code, r.code);
        // empty() is also true for JSON null, so is_object() is needed to insist on an empty
        // dictionary.
        EXPECT_TRUE(r.error.userInfo.is_object() && r.error.userInfo.empty());
    }
    // Two errors made separately by one factory compare equal, which the comparisons with
    // failedToCast() above rely on.
    auto a = QuoravelError::HTTP::noData();
    auto b = QuoravelError::HTTP::noData();
    EXPECT_NE(&a, &b);
    EXPECT_EQ(a, b);
}
