#pragma once

#include "platform/foundation/Error.h"

#include <cstddef>
#include <string_view>

namespace quoravel::platform {

// Levels of nested arrays and objects, the outermost included, that JSON
// from outside the program may have. Copying, printing and comparing a JSON
// value recurse once per level, as do our own readers of element trees; no
// real reply, page message, push or file comes near this.
inline constexpr std::size_t maximumJsonDepth = 256;

inline constexpr const char* jsonErrorDomain = "com.quoravel.platform.JSON";
// The text is no JSON.
inline constexpr long jsonMalformed = 1;
// The text nests deeper than allowed; refused before a value is built.
inline constexpr long jsonTooDeep = 2;

// Whether no array or object of `text` lies deeper than `maximumDepth`
// levels. Reads the text once, knowing strings, builds nothing; malformed
// text may pass (the parser refuses it).
bool jsonDepthWithin(std::string_view text, std::size_t maximumDepth = maximumJsonDepth);

// Every reader of JSON that comes from outside (replies, page messages and
// renders, cast messages, pushes, files) parses through here: nesting deeper
// than `maximumDepth` is refused before anything is built, and malformed
// text is an error value naming the byte where it goes wrong: the text is
// one value and nothing else, so anything after it (a NUL byte too) is
// refused. An error's description carries no part of the text.
Result<nlohmann::json> parseJson(std::string_view text, std::size_t maximumDepth = maximumJsonDepth);

} // namespace quoravel::platform
