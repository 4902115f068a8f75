#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quoravel::platform {

// A set of Unicode code points that percent-encoding leaves as they are. The
// URL sets hold ASCII only; `alphanumerics` is every code point whose general
// category is a letter, mark or number (Unicode 14 tables built in), so sets
// made from it keep accented and non-Latin letters unencoded. Immutable
// values; any thread.
class CharacterSet {
public:
    // The empty set.
    CharacterSet() = default;
    // Exactly the ASCII characters of `ascii` (bytes >= 0x80 are ignored).
    static CharacterSet ascii(std::string_view ascii);

    // Characters that may stand unencoded in each URL component:
    // query and fragment: ASCII letters, digits and !$&'()*+,-./:;=?@_~
    static const CharacterSet& urlQueryAllowed();
    static const CharacterSet& urlFragmentAllowed();
    // path: ASCII letters, digits and !$&'()*+,-./:=@_~ (no ";", no "?")
    static const CharacterSet& urlPathAllowed();
    // host: ASCII letters, digits and !$&'()*+,-.:;=[]_~
    static const CharacterSet& urlHostAllowed();
    // user and password: ASCII letters, digits and !$&'()*+,-.;=_~
    static const CharacterSet& urlUserAllowed();
    static const CharacterSet& urlPasswordAllowed();
    // Unicode letters, marks and numbers (all scripts, not only ASCII).
    static const CharacterSet& alphanumerics();

    // A new set holding the members of both.
    CharacterSet united(const CharacterSet& other) const;
    // A new set without the ASCII characters of `ascii`.
    CharacterSet removing(std::string_view ascii) const;

    bool contains(char32_t codePoint) const;

private:
    std::array<std::uint64_t, 2> ascii_{};  // bit per ASCII code
    bool unicodeAlphanumerics_ = false;     // members above ASCII
};

// Writes every character of UTF-8 `text` that is not in `allowed` as "%" and
// two upper-case hexadecimal digits per byte of its UTF-8 form. Bytes that are
// not valid UTF-8 are always escaped, one escape per byte, so nothing is lost.
std::string percentEncoded(std::string_view text, const CharacterSet& allowed);

// Replaces every "%" and two hexadecimal digits (either case) by the byte they
// stand for. No value when a "%" is not followed by two hexadecimal digits or
// when the resulting bytes are not valid UTF-8. "+" stays "+".
std::optional<std::string> percentDecoded(std::string_view text);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool isValidUtf8(std::string_view text);

} // namespace quoravel::platform
