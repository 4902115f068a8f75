#pragma once

#include <string>
#include <string_view>

namespace quoravel::platform {

// Upper case by Unicode's rules, as screens show names and titles ("é" → "É",
// "ß" → "SS"). Text that is not UTF-8 has only its ASCII letters raised.
std::string uppercased(std::string_view text);

} // namespace quoravel::platform
