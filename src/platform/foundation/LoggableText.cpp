#include "platform/foundation/LoggableText.h"

#include <optional>

namespace quoravel::platform {

namespace {

// ASCII only: the locale must not decide what a scheme is.
bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isSchemeCharacter(unsigned char c) { return isLetter(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }
// Parsers of the web take a backslash for a slash after a scheme.
bool isSlash(unsigned char c) { return c == '/' || c == '\\'; }

// Where an authority (user-info and host) ends. "&", "=", ":", "'" and the
// like may stand in a password, so they don't end it.
bool endsAuthority(unsigned char c) {
    return c <= 0x20 || c == 0x7F || isSlash(c) || c == '?' || c == '#' || c == '"' || c == '<' || c == '>' ||
           c == '`';
}

// Schemes written with a user-info straight after their colon ("mailto:",
// "https:" as lenient parsers read it). Any other word glued to a colon and
// an authority with an "@" ("user:pass@host") may be the user name itself.
bool isOpaqueScheme(std::string_view word) {
    static constexpr std::string_view known[] = {"http", "https", "qv", "mailto", "xmpp", "sip", "sips",
                                                 "news", "ftp", "ws", "wss"};
    for (std::string_view scheme : known) {
        if (scheme.size() != word.size())
            continue;
        bool same = true;
        for (std::size_t k = 0; k < word.size() && same; ++k)
            same = (static_cast<unsigned char>(word[k]) | 0x20) == static_cast<unsigned char>(scheme[k]);
        if (same)
            return true;
    }
    return false;
}

// Whether the colon at `colon` ends a scheme: letters, digits, "+", "-" and
// "." back to a character that is none of these, the first one a letter.
bool endsScheme(std::string_view text, std::size_t colon) {
    std::size_t start = colon;
    while (start > 0 && isSchemeCharacter(static_cast<unsigned char>(text[start - 1])))
        --start;
    return start < colon && isLetter(static_cast<unsigned char>(text[start]));
}

// One pass over the text: every authority loses what stands before its last
// "@". Each character is looked at a bounded number of times.
std::string withoutUserInfo(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::optional<std::size_t> authority; // where the slashes (if any) before it begin
        std::optional<std::string_view> word; // the scheme-like word before it, if any
        if (isSchemeCharacter(c) && (i == 0 || !isSchemeCharacter(static_cast<unsigned char>(text[i - 1])))) {
            std::size_t end = i + 1;
            while (end < n && isSchemeCharacter(static_cast<unsigned char>(text[end])))
                ++end;
            if (!isLetter(c) || end == n || text[end] != ':') {
                out.append(text.substr(i, end - i));
                i = end;
                continue;
            }
            authority = end + 1;
            word = text.substr(i, end - i);
        } else if (isSlash(c) && i + 1 < n && isSlash(static_cast<unsigned char>(text[i + 1]))) {
            // "//host" without a scheme.
            authority = i;
        } else if (isSlash(c) && i > 0 && text[i - 1] == ':' && endsScheme(text, i - 1)) {
            // "scheme:/host": a scheme whose colon closed the authority
            // looked at before (as in "x:https:/user@host").
            authority = i;
        }
        if (!authority) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t start = *authority;
        while (start < n && isSlash(static_cast<unsigned char>(text[start])))
            ++start;
        std::size_t end = start;
        std::optional<std::size_t> lastAt;
        while (end < n && !endsAuthority(static_cast<unsigned char>(text[end]))) {
            if (text[end] == '@')
                lastAt = end;
            ++end;
        }
        // "user:pass@host": no slashes, an "@", and a word no such link
        // starts with: the word goes too.
        const bool wordIsUser = word && start == *authority && lastAt && !isOpaqueScheme(*word);
        if (!wordIsUser)
            out.append(text.substr(i, start - i));
        const std::size_t kept = lastAt ? *lastAt + 1 : start;
        out.append(text.substr(kept, end - kept));
        i = end;
    }
    return out;
}

int hexValue(unsigned char c) {
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One round of percent-decoding, of printable ASCII only: control
// characters and the bytes of other characters keep their escapes, so the
// text stays valid UTF-8 and free of control characters. Gives nothing when
// nothing was decoded.
std::optional<std::string> decodedOnce(std::string_view text) {
    if (text.find('%') == std::string_view::npos)
        return std::nullopt;
    std::string out;
    out.reserve(text.size());
    bool decoded = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(static_cast<unsigned char>(text[i + 1]));
            const int low = hexValue(static_cast<unsigned char>(text[i + 2]));
            const int value = high < 0 || low < 0 ? -1 : high * 16 + low;
            if (value >= 0x20 && value <= 0x7E) {
                out += static_cast<char>(value);
                i += 2;
                decoded = true;
                continue;
            }
        }
        out += text[i];
    }
    if (!decoded)
        return std::nullopt;
    return out;
}

} // namespace

std::string loggableText(std::string_view text) {
    std::string plain = withoutUserInfo(text);
    // The most decoded level that held a user-info, cleaned. Each level is
    // decoded from the cleaned one before it, so no level up to the bound
    // holds one once cleaned.
    std::optional<std::string> deepest;
    std::string current = plain;
    for (int round = 0; round < loggableTextEscapeDepth; ++round) {
        auto decoded = decodedOnce(current);
        if (!decoded)
            break;
        current = withoutUserInfo(*decoded);
        if (current.size() != decoded->size())
            deepest = current;
    }
    return deepest ? std::move(*deepest) : plain;
}

nlohmann::json loggableJson(const nlohmann::json& value) {
    if (value.is_string())
        return loggableText(value.get_ref<const std::string&>());
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, member] : value.items())
            out[loggableText(key)] = loggableJson(member);
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value)
            out.push_back(loggableJson(element));
        return out;
    }
    return value;
}

} // namespace quoravel::platform
