#include "platform/web/WebLog.h"

#include "platform/foundation/LoggableText.h"

#include <iostream>

namespace quoravel::platform::web {

namespace {
std::function<void(const std::string&)>& sink() {
    static std::function<void(const std::string&)> s;
    return s;
}
} // namespace

void webLog(const std::string& line) {
    // Lines name the pages they are about, whose addresses may carry a user
    // name and password.
    const std::string logged = loggableText(line);
    if (sink())
        sink()(logged);
    else
        std::cerr << "[web] " << logged << '\n';
}

std::function<void(const std::string&)> setWebLogSink(std::function<void(const std::string&)> s) {
    auto previous = std::move(sink());
    sink() = std::move(s);
    return previous;
}

} // namespace quoravel::platform::web
