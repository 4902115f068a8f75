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
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        // The parser's own message quotes the text; replies may hold secrets.
        return makeError(jsonErrorDomain, jsonMalformed, "malformed JSON at byte " + std::to_string(e.byte));
    } catch (const nlohmann::json::exception&) {
        // A number beyond any double.
        return makeError(jsonErrorDomain, jsonMalformed, "JSON with a number out of range");
    }
}

} // namespace quoravel::platform
