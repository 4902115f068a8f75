#pragma once

#include <string>

namespace quoravel::platform::ui {

// One line on standard error for a call the controllers ignore (presenting
// twice, popping the root...), as the phone logs them. Main thread.
void logIgnoredCall(const std::string& line);

} // namespace quoravel::platform::ui
