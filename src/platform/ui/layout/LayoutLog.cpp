/*
 * Sends layout messages to one process-wide handler, or to standard error while none is set.
 */
#include "platform/ui/layout/LayoutLog.h"

#include <cstdio>

namespace quoravel::platform::ui::layout {

namespace {
// Built on first call, so it is ready even during other files' static initialisation.
LayoutLogHandler& handler() {
    static LayoutLogHandler current;
    return current;
}
} // namespace

LayoutLogHandler setLayoutLogHandler(LayoutLogHandler next) {
    LayoutLogHandler previous = std::move(handler());
    handler() = std::move(next);
    return previous;
}

void layoutLog(const std::string& message) {
    if (handler())
        handler()(message);
    else
        std::fprintf(stderr, "Auto layout: %s\n", message.c_str());
}

} // namespace quoravel::platform::ui::layout
