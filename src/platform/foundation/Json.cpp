#include "platform/foundation/Json.h"

#include <string>

namespace quoravel::platform {

bool jsonDepthWithin(std::string_view text, std::size_t maximumDepth) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maximumDepth)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

Result<nlohmann::json> parseJson(std::string_view text, std::size_t maximumDepth) {
    if (!jsonDepthWithin(text, maximumDepth))
        return makeError(jsonErrorDomain, jsonTooDeep,
                         "JSON nested deeper than " + std::to_string(maximumDepth) + " levels");
    try {
        auto value = nlohmann::json::parse(text);
        // The parser takes a NUL byte for the end of the text (as a C
        // string's end), so a value followed by one and anything at all
        // read as that value alone. JSON holds no NUL outside a string, and
        // one inside a string is refused by the parser, so the first NUL
        // here stands after the whole value.
        if (auto nul = text.find('\0'); nul != std::string_view::npos)
            return makeError(jsonErrorDomain, jsonMalformed, "malformed JSON at byte " + std::to_string(nul + 1));
        return value;
    } catch (const nlohmann::json::parse_error& e) {
        // The parser's own message quotes the text; replies may hold secrets.
        return makeError(jsonErrorDomain, jsonMalformed, "malformed JSON at byte " + std::to_string(e.byte));
    } catch (const nlohmann::json::exception&) {
        // A number beyond any double.
        return makeError(jsonErrorDomain, jsonMalformed, "JSON with a number out of range");
    }
}

} // namespace quoravel::platform
