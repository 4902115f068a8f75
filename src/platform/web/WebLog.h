#pragma once

#include <functional>
#include <string>

namespace quoravel::platform::web {

// Where the web layer's warnings go: standard error unless a sink is set
// (tests read them there), without the user-info of any link in them
// (`loggableText`). Main thread.
void webLog(const std::string& line);
// Returns the previous sink; an empty one restores standard error.
std::function<void(const std::string&)> setWebLogSink(std::function<void(const std::string&)> sink);

} // namespace quoravel::platform::web
