#pragma once

#include <functional>
#include <string>

namespace quoravel::platform::ui::layout {

// Where auto layout reports what it can't do (a broken constraint). Standard
// error by default; tests and the program may redirect it. Main thread.
using LayoutLogHandler = std::function<void(const std::string& message)>;

// Returns the previous handler; an empty handler restores standard error.
LayoutLogHandler setLayoutLogHandler(LayoutLogHandler handler);
void layoutLog(const std::string& message);

} // namespace quoravel::platform::ui::layout
