/*
 * Checks that JSON values keep their contents and types when written as property lists and read
 * back, and that values or bytes which cannot be converted come back as errors with a domain and a
 * code. Input comes from PropertyList's own writer, from trees built with libplist and turned into
 * bytes by binaryOf, and from documents put together by hand in nestedBinary and nestedXml.
 * Results mostly go through expectSame, which compares types as well as values. Several tests walk
 * a local table of cases, with SCOPED_TRACE naming the one at work; a failed ASSERT there ends the
 * test, so later cases do not run.
 */
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

using namespace quoravel;
using namespace quoravel::platform;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Equal values of the same JSON types all the way down (nlohmann's == takes
// 2 and 2.0 as equal; a round trip must not turn one into the other).
void expectSame(const json& actual, const json& expected, const std::string& where = "value") {
    // The type is compared before anything else, so the branches below may rely on both sides
    // being of the same kind. An ASSERT returns only from the current call: a mismatch ends the
    // descent here, while the caller goes on to the sibling values.
    ASSERT_EQ(actual.type(), expected.type()) << where;
    if (expected.is_object()) {
        // Equal sizes together with every expected key being present mean that the key sets are
        // the same, so an extra key in the actual value fails too.
        ASSERT_EQ(actual.size(), expected.size()) << where;
        for (const auto& [k, v] : expected.items()) {
            ASSERT_TRUE(actual.contains(k)) << where << "." << k;
            // The path grows with each level, so a failure names its place: the third item of the
            // sample's list is reported as value.list[2].
            expectSame(actual.at(k), v, where + "." + k);
        }
    } else if (expected.is_array()) {
        ASSERT_EQ(actual.size(), expected.size()) << where;
        for (std::size_t i = 0; i < expected.size(); ++i)
            expectSame(actual[i], expected[i], where + "[" + std::to_string(i) + "]");
    } else {
        EXPECT_EQ(actual, expected) << where;
    }
}

// Binary property-list bytes of a tree built with libplist itself, the way a
// foreign writer would produce them.
std::string binaryOf(plist_t root) {
    // Takes over the tree: root and everything attached to it are freed before returning, so the
    // caller must not use root afterwards.
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // The length is passed because binary property lists contain zero bytes, at which a plain C
    // string would end.
    std::string out(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(root);
    return out;
}

// A binary property list of `levels` arrays each holding the next, the last
// one empty; with `cycle` the last refers back to the first instead.
std::string nestedBinary(std::uint32_t levels, bool cycle) {
    // The header takes 8 bytes, so the first object lies at offset 8. With levels 1 and no cycle,
    // the objects lie at 8 and 13, the offset table at 14, and the 32-byte trailer at 22, which
    // makes 54 bytes.
    std::string bytes = "bplist00";
    auto bigEndian = [&](std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i)
            bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    std::vector<std::uint64_t> offsets;
    for (std::uint32_t i = 0; i < levels; ++i) {
        offsets.push_back(bytes.size());
        // 0xA1 marks an array of one element, followed by the 4-byte index of the object it holds.
        // Each such object therefore takes 5 bytes.
        bytes.push_back(static_cast<char>(0xA1));
        // Object i refers to object i + 1. With cycle, the last refers to object 0: for 5 levels
        // the chain is 0, 1, 2, 3, 4, 0, and for 1 level the object holds itself.
        bigEndian(cycle && i + 1 == levels ? 0 : i + 1, 4);
    }
    // The closing empty array is one object more, so without a cycle there are levels + 1 arrays
    // in all. Callers that aim at an exact depth must allow for it.
    if (!cycle) {
        offsets.push_back(bytes.size());
        bytes.push_back(static_cast<char>(0xA0));
    }
    // The table holds one offset for each object, in index order, since references are indexes
    // into it and not byte positions.
    std::uint64_t tableAt = bytes.size();
    for (auto offset : offsets)
        bigEndian(offset, 4);
    // The trailer is 32 bytes counted from the end of the file: these 6, the two widths, then the
    // object count, the index of the top object (0, the outermost array) and the table's position,
    // 8 bytes each. The widths must agree with the 4 passed to bigEndian above.
    bytes += std::string(6, '\0');
    bytes.push_back(4); // offset width
    bytes.push_back(4); // reference width
    bigEndian(offsets.size(), 8);
    bigEndian(0, 8);
    bigEndian(tableAt, 8);
    return bytes;
}

// Dictionaries stand at even levels and arrays at odd ones, so both kinds count towards the depth.
// The closing loop runs backwards to match the tags: 2 levels give a dictionary whose key k holds
// an empty array.
std::string nestedXml(int levels) {
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < levels; ++i)
        xml += i % 2 ? "<array>" : "<dict><key>k</key>";
    for (int i = levels - 1; i >= 0; --i)
        xml += i % 2 ? "</array>" : "</dict>";
    return xml + "</plist>";
}

// One value of each kind the tests rely on, with markup in the text, a zero byte in the data and
// empty containers inside others. Braces holding only pairs that start with text become a JSON
// object, which is why lists are spelled out with json::array.
json sampleDictionary() {
    return json{{"name", "Setwave <&> \"quoted\""},
                {"count", 42},
                {"negative", -7},
                {"ratio", 0.25},
                {"flag", true},
                {"bytes", json::binary({0, 1, 2, 255})},
                {"list", json::array({1, "two", 3.5, false, json::object()})},
                {"nested", {{"deeper", {{"deepest", json::array({json::array()})}}}}}};
}

} // namespace

class PropertyListTest : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for every test, so each test has a TempDirectory of
    // its own, shared only by the cases within it.
    test::TempDirectory temp;
};

TEST_F(PropertyListTest, roundTrip_everyValueTypeThroughARealFile) {
    // The reals are compared exactly, so the writer must keep enough digits: 1.0 / 3.0 would not
    // survive being cut to six, and 5e-324 is the smallest positive double. 2.0 must not come back
    // as the integer 2.
    struct Case {
        const char* name;
        json value;
    } cases[] = {
        {"text", "hello"},
        {"empty text", ""},
        {"unicode text", "Ünïcødé ✓ 日本 🎧"},
        {"markup and control characters", "<key>&amp;</key>\x01\x1b\t\r\n  "},
        {"leading and trailing spaces", "  spaced  "},
        {"zero", 0},
        {"negative integer", -5},
        {"smallest integer", std::numeric_limits<std::int64_t>::min()},
        {"largest integer", std::numeric_limits<std::int64_t>::max()},
        {"unsigned within range", json(std::uint64_t{9'000'000'000'000'000'000ull})},
        {"real", 0.1},
        {"third", 1.0 / 3.0},
        {"whole real stays real", 2.0},
        {"huge real", 1e300},
        {"tiny real", 5e-324},
        {"negative real", -2.5},
        {"true", true},
        {"false", false},
        {"data", json::binary({0, 0, 10, 13, 60, 38, 255})},
        {"empty data", json::binary({})},
        {"empty array", json::array()},
        {"empty dictionary", json::object()},
        {"mixed array", json::array({1, "a", json::array({true}), json::object({{"k", 1.5}})})},
        {"dictionary", sampleDictionary()},
        {"odd keys", json{{"", 1}, {"<&>", 2}, {"with space", 3}, {"ключ", 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes to the same path, so each write must fully replace the previous file:
        // a short value after a longer one would otherwise leave old bytes behind.
        fs::path file = temp / "value.plist";
        ASSERT_TRUE(PropertyList::writeFile(file, c.value));
        auto back = PropertyList::readFile(file);
        ASSERT_TRUE(back) << back.error().text();
        json expected = c.value;
        // expectSame would reject the differing type, so the expectation is converted first.
        // 9'000'000'000'000'000'000 is below the signed limit of 9'223'372'036'854'775'807, so the
        // conversion keeps the value.
        if (expected.is_number_unsigned()) // read back as the signed integer it is
            expected = expected.get<std::int64_t>();
        expectSame(*back, expected);
    }
}

TEST_F(PropertyListTest, parse_readsBinaryPropertyListsAndDates) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "text", plist_new_string("binary"));
    // The unsigned parameter receives the 64-bit pattern of -3, which is 18446744073709551613; the
    // parser has to give it back as the signed -3.
    plist_dict_set_item(root, "int", plist_new_uint(static_cast<uint64_t>(int64_t{-3})));
    plist_dict_set_item(root, "real", plist_new_real(1.5));
    plist_dict_set_item(root, "yes", plist_new_bool(1));
    // The length is given because the data begins with a zero byte.
    plist_dict_set_item(root, "blob", plist_new_data("\0\x01", 2));
    // libplist counts these seconds from 2001-01-01 UTC: 123456789 seconds are 1428 days, 21
    // hours, 33 minutes and 9 seconds, which leads to 2004-11-29T21:33:09. The 500000 microseconds
    // appear as the six-digit fraction.
    plist_dict_set_item(root, "when", plist_new_date(123456789, 500000));
    plist_t list = plist_new_array();
    // JSON has no type for a UID, so the value comes back as a dictionary with the single key
    // CF$UID.
    plist_array_append_item(list, plist_new_uid(7));
    plist_dict_set_item(root, "list", list);

    auto value = PropertyList::parse(binaryOf(root));
    ASSERT_TRUE(value) << value.error().text();
    expectSame(*value, json{{"text", "binary"},
                            {"int", -3},
                            {"real", 1.5},
                            {"yes", true},
                            {"blob", json::binary({0, 1})},
                            {"when", "2004-11-29T21:33:09.500000Z"},
                            {"list", json::array({json{{"CF$UID", 7}}})}});

    // Whole seconds come back without a fraction, unlike the binary date above. The 1999 date lies
    // before 2001, so its count of seconds from that epoch is negative.
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>when</key><date>2026-12-13T07:36:47Z</date>
<key>old</key><date>1999-01-01T00:00:00Z</date></dict></plist>)";
    auto dates = PropertyList::parse(xml);
    ASSERT_TRUE(dates) << dates.error().text();
    EXPECT_EQ((*dates)["when"], "2026-12-13T07:36:47Z");
    EXPECT_EQ((*dates)["old"], "1999-01-01T00:00:00Z");
}

TEST_F(PropertyListTest, write_refusesWhatAPropertyListCannotHoldAndWritesNothing) {
    fs::path file = temp / "keep.plist";
    ASSERT_TRUE(PropertyList::writeFile(file, sampleDictionary()));
    // Kept as raw bytes, so that the comparison after each refused write notices any change to the
    // file and not just a changed value.
    std::string before = quoravel::test::readFile(file);

    // The first empty array is a level too, so this ends up maxDepth + 11 levels deep.
    json deep = json::array();
    for (int i = 0; i < PropertyList::maxDepth + 10; ++i)
        deep = json::array({deep});

    // The third field is text that the error's description must contain. For a buried null it is
    // part of the path to it, a quoted key or an index, so that a caller can find the offending
    // value.
    struct Case {
        const char* name;
        json value;
        const char* mentions;
    } cases[] = {
        {"null", nullptr, "null"},
        {"null in a dictionary", json{{"a", 1}, {"b", nullptr}}, "\"b\""},
        {"null deep in arrays", json::array({1, json::array({2, nullptr})}), "[1]"},
        {"null deep in dictionaries", json{{"a", {{"b", json::array({json{{"c", nullptr}}})}}}}, "\"c\""},
        {"unsigned beyond signed range", json{{"n", std::numeric_limits<std::uint64_t>::max()}}, "signed"},
        {"text with NUL", json{{"t", std::string("a\0b", 3)}}, "NUL"},
        {"key with NUL", json{{std::string("k\0", 2), 1}}, "NUL"},
        {"nesting too deep", deep, "deeper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same value goes through validate, toXml and writeFile, and all three must refuse it,
        // so none of them can be a way round the check.
        auto validated = PropertyList::validate(c.value);
        ASSERT_FALSE(validated);
        EXPECT_EQ(validated.error().domain, PropertyList::errorDomain);
        EXPECT_EQ(validated.error().code, PropertyList::unrepresentable);
        EXPECT_NE(validated.error().description.find(c.mentions), std::string::npos)
            << validated.error().description;
        EXPECT_FALSE(PropertyList::toXml(c.value));
        auto written = PropertyList::writeFile(file, c.value);
        ASSERT_FALSE(written);
        EXPECT_EQ(quoravel::test::readFile(file), before) << "the old file stays whole";
    }
}

// Cutting a property list short must never yield part of it: either the
// parse fails, or (when only the closing tags after the data are gone) it
// gives the whole value.
TEST_F(PropertyListTest, parse_truncatedInputGivesErrorOrTheWholeValueNeverPart) {
    json value = sampleDictionary();
    std::string xml = PropertyList::toXml(value).value();
    // The binary form is made by libplist from the XML, so both encodings hold the same value and
    // can be checked against it. binaryOf frees the tree.
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    std::string binary = binaryOf(root);

    for (const std::string* bytes : {&xml, &binary}) {
        // Every proper prefix is tried, from no bytes at all to one byte short of the whole.
        for (std::size_t length = 0; length < bytes->size(); ++length) {
            auto parsed = PropertyList::parse(std::string_view(*bytes).substr(0, length));
            if (parsed) {
                SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
                expectSame(*parsed, value);
            } else {
                EXPECT_EQ(parsed.error().domain, PropertyList::errorDomain);
                EXPECT_EQ(parsed.error().code, PropertyList::corrupt);
            }
        }
    }
}

// This libplist aborts when asked for a text that holds a NUL character; a
// damaged file must come back as an error instead.
TEST_F(PropertyListTest, parse_textWithNulInsideIsAnErrorNotAnAbort) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "kXy", plist_new_string("vQw"));
    std::string binary = binaryOf(root);
    std::string xml = PropertyList::toXml(json{{"kXy", "vQw"}}).value();
    auto withNul = [](std::string bytes, const std::string& marker) {
        // Overwrites the middle letter in place, so lengths and offsets in the binary form stay
        // right and the NUL is the only damage. The marker must occur in the bytes: find would
        // otherwise give npos, and adding 1 wraps to 0, hitting the first byte instead.
        bytes[bytes.find(marker) + 1] = '\0';
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"binary key", withNul(binary, "kXy")},
        {"binary text", withNul(binary, "vQw")},
        {"XML key", withNul(xml, "kXy")},
        {"XML text", withNul(xml, "vQw")},
    };
    // The undamaged bytes parse, so the failures below come from the NUL alone.
    ASSERT_TRUE(PropertyList::parse(binary));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = PropertyList::parse(c.bytes);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().code, PropertyList::corrupt);
    }
}

// The parser recurses once per level: a file nested deep enough would end
// the process on a stack overflow, so depth is refused before parsing.
TEST_F(PropertyListTest, parse_deepOrCyclicNestingIsAnErrorNotAStackOverflow) {
    auto shallowBinary = PropertyList::parse(nestedBinary(100, false));
    ASSERT_TRUE(shallowBinary) << shallowBinary.error().text();
    json cursor = *shallowBinary;
    int depth = 0;
    // Counts the arrays that hold something: of the 101 made for 100 levels, the innermost is
    // empty and ends the loop. Assigning a child to its own parent works because the JSON
    // assignment takes its argument by value, copying the child before the old contents go.
    while (cursor.is_array() && !cursor.empty()) {
        cursor = cursor.at(0);
        ++depth;
    }
    EXPECT_EQ(depth, 100);
    // Both documents are exactly maxDepth levels deep; the binary one is asked for one level less
    // because nestedBinary adds the empty array.
    ASSERT_TRUE(PropertyList::parse(nestedXml(PropertyList::maxDepth)));
    ASSERT_TRUE(PropertyList::parse(nestedBinary(PropertyList::maxDepth - 1, false)));

    // What may be written can be read back, and no deeper.
    json deepest = json::array();
    // Starts at 1 because the empty array is already the first level, which makes deepest exactly
    // maxDepth deep. One more array around it must be refused below.
    for (int level = 1; level < PropertyList::maxDepth; ++level)
        deepest = json::array({deepest});
    ASSERT_TRUE(PropertyList::writeFile(temp / "deep.plist", deepest));
    auto back = PropertyList::readFile(temp / "deep.plist");
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, deepest);
    EXPECT_FALSE(PropertyList::validate(json::array({deepest})));

    // The cyclic files are only a few dozen bytes long yet have no innermost level, so a file's
    // size says nothing about its depth.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"binary just over the limit", nestedBinary(PropertyList::maxDepth + 1, false)},
        {"binary 300000 levels", nestedBinary(300'000, false)},
        {"binary cycle", nestedBinary(5, true)},
        {"binary self reference", nestedBinary(1, true)},
        {"XML just over the limit", nestedXml(PropertyList::maxDepth + 1)},
        {"XML 300000 levels", nestedXml(300'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = PropertyList::parse(c.bytes);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().code, PropertyList::corrupt);
    }
}

TEST_F(PropertyListTest, parse_corruptInputIsAnErrorNeverACrash) {
    // The tags are balanced, so depth is the only thing wrong with this document.
    std::string deeplyNested = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 20000; ++i)
        deeplyNested += "<array>";
    for (int i = 0; i < 20000; ++i)
        deeplyNested += "</array>";
    deeplyNested += "</plist>";

    // In the garbage case the last 32 bytes, where the trailer is read, are all 0xFF, so widths,
    // counts and offsets take their largest values. The magic alone is 8 bytes, too short to hold
    // a trailer.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "this is not a property list"},
        {"json", R"({"a": 1})"},
        {"unclosed", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>x"},
        {"unknown element", "<plist version=\"1.0\"><dict><key>a</key><blob>1</blob></dict></plist>"},
        {"binary magic only", "bplist00"},
        {"binary garbage", std::string("bplist00") + std::string(64, '\xff')},
        {"nested deeper than the limit", deeplyNested},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = PropertyList::parse(c.bytes);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().code, PropertyList::corrupt);
    }

    // Flipped bytes anywhere: a value or an error, and the process lives on.
    std::string xml = PropertyList::toXml(sampleDictionary()).value();
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    std::string binary = binaryOf(root);
    // A fixed seed makes every run damage the same bytes, so a failure can be repeated. The
    // unsigned arithmetic wraps by definition, and the shift drops the low bits, which repeat
    // soonest in this kind of generator.
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
    for (const std::string* original : {&xml, &binary}) {
        for (int i = 0; i < 3000; ++i) {
            std::string bytes = *original;
            // Changes one to three bytes: next() % 3 giving 2 means three rounds. A round may hit
            // an earlier position or write the byte already there.
            for (int flips = 1 + next() % 3; flips > 0; --flips)
                bytes[next() % bytes.size()] = static_cast<char>(next());
            auto parsed = PropertyList::parse(bytes);
            // A parsed value is not compared with the original, since a changed letter inside a
            // text still makes a valid property list.
            if (!parsed) {
                EXPECT_EQ(parsed.error().domain, PropertyList::errorDomain);
            }
        }
    }
}

TEST_F(PropertyListTest, readDictionary_refusesOtherTopLevelsAndMissingFiles) {
    ASSERT_TRUE(PropertyList::writeFile(temp / "array.plist", json::array({1, 2})));
    auto array = PropertyList::readDictionary(temp / "array.plist");
    ASSERT_FALSE(array);
    // The array file is a sound property list; it is the wrong top level that counts as corrupt
    // here.
    EXPECT_EQ(array.error().code, PropertyList::corrupt);

    auto missing = PropertyList::readDictionary(temp / "missing.plist");
    ASSERT_FALSE(missing);
    // The file error passes through with its own domain and errno code, so callers can tell an
    // absent file from a damaged one.
    EXPECT_EQ(missing.error().domain, Files::errorDomain);
    EXPECT_EQ(missing.error().code, ENOENT);

    ASSERT_TRUE(PropertyList::writeFile(temp / "dict.plist", sampleDictionary()));
    auto dict = PropertyList::readDictionary(temp / "dict.plist");
    ASSERT_TRUE(dict);
    expectSame(*dict, sampleDictionary());
}

TEST_F(PropertyListTest, reals_nonFiniteValuesSurviveAsReals) {
    ASSERT_TRUE(PropertyList::writeFile(temp / "f.plist",
                                        json{{"inf", std::numeric_limits<double>::infinity()},
                                             {"nan", std::numeric_limits<double>::quiet_NaN()}}));
    auto back = PropertyList::readFile(temp / "f.plist");
    ASSERT_TRUE(back);
    // The type is checked first because get<double> would convert an integer as well. expectSame
    // would not do here, as NaN is unequal even to itself.
    ASSERT_TRUE((*back)["inf"].is_number_float());
    EXPECT_TRUE(std::isinf((*back)["inf"].get<double>()));
    ASSERT_TRUE((*back)["nan"].is_number_float());
    EXPECT_TRUE(std::isnan((*back)["nan"].get<double>()));
}
