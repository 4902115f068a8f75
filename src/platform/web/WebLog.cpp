#include "platform/web/WebLog.h"

#include <iostream>

namespace quoravel::platform::web {

namespace {
std::function<void(const std::string&)>& sink() {
    static std::function<void(const std::string&)> s;
    return s;
}
} // namespace

void webLog(const std::string& line) {
    if (sink())
        sink()(line);
    else
        std::cerr << "[web] " << line << '\n';
}

std::function<void(const std::string&)> setWebLogSink(std::function<void(const std::string&)> s) {
    auto previous = std::move(sink());
    sink() = std::move(s);
    return previous;
}

} // namespace quoravel::platform::web
