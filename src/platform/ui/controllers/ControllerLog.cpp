/*
 * Writes one newline-ended line to standard error and flushes it at once.
 */
#include "platform/ui/controllers/ControllerLog.h"

#include <cstdio>

namespace quoravel::platform::ui {

void logIgnoredCall(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

} // namespace quoravel::platform::ui
