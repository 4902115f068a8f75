#include "platform/foundation/PercentEncoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

using namespace quoravel::platform;

namespace {

// The set that service paths are encoded with: Unicode letters, marks and
// digits plus seventeen ASCII characters.
CharacterSet servicePathSet() {
    return CharacterSet::alphanumerics().united(CharacterSet::ascii("=\"#%/<>?@\\^`{|}_-"));
}

struct EncodeCase {
    const char* name;
    const CharacterSet* set;
    std::string text;
    std::string expected;
};

TEST(PercentEncodingTest, encode_keepsAllowedCharactersAndEscapesEveryOtherByte) {
    const CharacterSet service = servicePathSet();
    const CharacterSet& query = CharacterSet::urlQueryAllowed();
    const CharacterSet& path = CharacterSet::urlPathAllowed();
    const CharacterSet& host = CharacterSet::urlHostAllowed();
    const CharacterSet& user = CharacterSet::urlUserAllowed();
    const CharacterSet& fragment = CharacterSet::urlFragmentAllowed();
    const CharacterSet empty;
    const EncodeCase cases[] = {
        {"service: space", &service, "/dj/my show/", "/dj/my%20show/"},
        {"service: full stop and tilde", &service, "/a.b~c", "/a%2Eb%7Ec"},
        {"service: key with space and full stop", &service, "/dj/set 1.0/", "/dj/set%201%2E0/"},
        {"service: query and fragment pass", &service, "/p?name=x#f", "/p?name=x#f"},
        {"service: accented letter passes", &service, "/caf\xC3\xA9", "/caf\xC3\xA9"},
        {"service: combining mark passes", &service, "e\xCC\x81", "e\xCC\x81"},
        {"service: Arabic-Indic digit passes", &service, "\xD9\xA3", "\xD9\xA3"},
        {"service: CJK passes", &service, "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
        {"service: euro sign is escaped", &service, "\xE2\x82\xAC", "%E2%82%AC"},
        {"service: emoji is escaped", &service, "\xF0\x9F\x98\x80", "%F0%9F%98%80"},
        {"service: no-break space is escaped", &service, "\xC2\xA0", "%C2%A0"},
        {"service: punctuation", &service, "&+:;,!$'()*[]", "%26%2B%3A%3B%2C%21%24%27%28%29%2A%5B%5D"},
        {"service: percent kept", &service, "%20", "%20"},
        {"query keeps delimiters", &query, "a=1&b=/?:@", "a=1&b=/?:@"},
        {"query escapes", &query, "a b#%\"", "a%20b%23%25%22"},
        {"query escapes non-ASCII", &query, "\xC3\xA9", "%C3%A9"},
        {"path escapes ; and ?", &path, "/a;b?c", "/a%3Bb%3Fc"},
        {"host keeps brackets", &host, "[::1]", "[::1]"},
        {"host escapes slash", &host, "a/b", "a%2Fb"},
        {"user escapes colon and at", &user, "a:b@c", "a%3Ab%40c"},
        {"fragment keeps ?", &fragment, "x?y", "x?y"},
        {"empty set escapes all", &empty, "az", "%61%7A"},
        {"invalid UTF-8 byte by byte", &service, "a\xFF\xC3", "a%FF%C3"},
        {"overlong form is escaped", &service, "\xC0\xAF", "%C0%AF"},
        {"empty text", &service, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(percentEncoded(c.text, *c.set), c.expected);
    }
}

TEST(PercentEncodingTest, decode_rejectsBadEscapesAndNonUtf8) {
    const struct {
        std::string text;
        std::optional<std::string> expected;
    } cases[] = {
        {"", std::string("")},
        {"plain", std::string("plain")},
        {"%20x", std::string(" x")},
        {"%c3%a9", std::string("\xC3\xA9")},
        {"%C3%A9", std::string("\xC3\xA9")},
        {"a+b", std::string("a+b")},
        {"%2525", std::string("%25")},
        {"\xC3\xA9", std::string("\xC3\xA9")},
        {"%", std::nullopt},
        {"a%", std::nullopt},
        {"%2", std::nullopt},
        {"%zz", std::nullopt},
        {"%2g", std::nullopt},
        {"100%", std::nullopt},
        {"%C3", std::nullopt},          // cut UTF-8 sequence
        {"%FF", std::nullopt},          // never valid in UTF-8
        {"%C0%AF", std::nullopt},       // overlong "/"
        {"%ED%A0%80", std::nullopt},    // surrogate
        {"%F4%90%80%80", std::nullopt}, // above U+10FFFF
        {"\xFF", std::nullopt},         // raw invalid byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(percentDecoded(c.text), c.expected);
    }
}

TEST(PercentEncodingTest, roundTrip_decodeOfEncodeGivesTextBack) {
    // Deterministic mix of ASCII, two-, three- and four-byte characters.
    const char32_t alphabet[] = {U'a', U'Z', U'0', U' ', U'%', U'/', U'?', U'#', U'&', U'=', U'+',
                                 U'.', U'~', 0xE9, 0x301, 0x20AC, 0x4E2D, 0x1F600, 0x7F, 0x1};
    auto utf8 = [](char32_t c) {
        std::string s;
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
        return s;
    };
    const CharacterSet service = servicePathSet();
    const CharacterSet* sets[] = {&CharacterSet::urlQueryAllowed(), &CharacterSet::urlPathAllowed(),
                                  &CharacterSet::urlHostAllowed(), &CharacterSet::alphanumerics()};
    std::uint32_t seed = 12345;
    for (int round = 0; round < 200; ++round) {
        std::string text;
        for (int i = 0; i < 12; ++i) {
            seed = seed * 1664525u + 1013904223u;
            text += utf8(alphabet[(seed >> 16) % std::size(alphabet)]);
        }
        SCOPED_TRACE(text);
        for (const CharacterSet* set : sets)
            EXPECT_EQ(percentDecoded(percentEncoded(text, *set)), text);
    }
    // The service set keeps "%", so its encoding only round-trips text that
    // holds no "%" of its own; that is why already-encoded paths are left alone.
    EXPECT_EQ(percentEncoded("a%20b", service), "a%20b");
}

TEST(PercentEncodingTest, characterSets_membership) {
    const auto& alnum = CharacterSet::alphanumerics();
    for (char32_t c : {U'a', U'Z', U'5', char32_t(0xE9), char32_t(0xDF), char32_t(0x436), char32_t(0x4E2D),
                       char32_t(0x663), char32_t(0x301), char32_t(0xB2)})
        EXPECT_TRUE(alnum.contains(c)) << std::hex << static_cast<std::uint32_t>(c);
    for (char32_t c : {U' ', U'.', U'_', U'-', char32_t(0xA0), char32_t(0x20AC), char32_t(0x1F600),
                       char32_t(0xD800), char32_t(0x110000)})
        EXPECT_FALSE(alnum.contains(c)) << std::hex << static_cast<std::uint32_t>(c);

    auto set = CharacterSet::urlQueryAllowed().removing("&=");
    EXPECT_FALSE(set.contains(U'&'));
    EXPECT_FALSE(set.contains(U'='));
    EXPECT_TRUE(set.contains(U'?'));
    EXPECT_FALSE(CharacterSet::urlQueryAllowed().contains(0xE9)) << "URL sets are ASCII only";
    EXPECT_FALSE(CharacterSet::ascii("a\xC3\xA9").contains(0xE9));
    EXPECT_TRUE(CharacterSet::ascii("a\xC3\xA9").contains(U'a'));
}

TEST(PercentEncodingTest, isValidUtf8) {
    EXPECT_TRUE(isValidUtf8(""));
    EXPECT_TRUE(isValidUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_FALSE(isValidUtf8("\x80"));
    EXPECT_FALSE(isValidUtf8("\xE2\x82"));
    EXPECT_FALSE(isValidUtf8("\xE0\x80\x80"));
}

} // namespace
