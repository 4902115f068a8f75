/*
 * Checks Base64 in both directions: known pairs first, then binary data of several lengths, then
 * malformed text. Decoding returns an optional, so an empty result and a refusal stay distinct: ""
 * decodes to an empty string, while bad input gives no value. The text and byte decoders must
 * agree on what they refuse.
 */
#include "platform/foundation/Base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace quoravel::platform;

namespace {

TEST(Base64Test, rfc4648Vectors_encodeAndDecode) {
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(Base64::encode(std::string(c.plain)), c.encoded);
        EXPECT_EQ(Base64::decode(c.encoded), std::string(c.plain));
    }
}

TEST(Base64Test, everyByteValue_roundTripsAndUsesTheStandardAlphabet) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<std::uint8_t>(255 - i));
    // Cutting 0 to 3 bytes gives lengths 256, 255, 254 and 253, which leave 1, 0, 2 and 1 bytes
    // after the last full group of three. That covers two, zero and one padding characters.
    for (std::size_t cut = 0; cut < 4; ++cut) {
        std::vector<std::uint8_t> part(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(cut));
        std::string text = Base64::encode(std::span<const std::uint8_t>(part));
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        EXPECT_EQ(Base64::decodeBytes(text), part);
        std::string asString(part.begin(), part.end());
        EXPECT_EQ(Base64::decode(text), asString);
    }
    // FB FF splits into the six-bit values 62, 63 and 60, giving "+", "/" and "8", then one "=".
    EXPECT_EQ(Base64::encode(std::string("\xFB\xFF")), "+/8=");
}

TEST(Base64Test, decode_badInput_givesNoValue) {
    const char* bad[] = {
        "Zg",          // padding left out
        "Zg=",         // length not a multiple of four
        "Z",           // one character
        "Zm9v\n",      // line break
        "Zm9v\r\nYmFy",
        " Zm9v",       // white space
        "Zm9v YmFy",
        "Zm-v",        // URL-safe alphabet
        "Zm_v",
        "Zm9v!A==",
        "Z===",        // too much padding
        "====",
        "=Zm9",        // padding first
        "Zg==Zg==",    // padding in the middle
        "Zm=v",
        "Zm9vYg=a",
        "Zm9\x80",     // non-ASCII
        "Zm9\0"        // NUL (as a four-byte view below)
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Base64::decode(text).has_value());
        EXPECT_FALSE(Base64::decodeBytes(text).has_value());
    }
    // The explicit length keeps the NUL in the input. As a C string in the loop above, the same
    // literal ends early and is tested as "Zm9".
    EXPECT_FALSE(Base64::decode(std::string_view("Zm9\0", 4)).has_value());
}

} // namespace
