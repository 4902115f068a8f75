/*
 * Builds error values, renders them for logs and ends the process on a fatal one.
 */
#include "platform/foundation/Error.h"

#include <cstdio>
#include <cstdlib>

namespace quoravel::platform {

Error::Error(std::string d, long c, std::string desc, nlohmann::json info)
    : domain(std::move(d)), code(c), userInfo(std::move(info)), description(std::move(desc)) {
    // A null, array or plain value becomes an empty object, so a freshly built error can be
    // searched by key.
    if (!userInfo.is_object())
        userInfo = nlohmann::json::object();
}

std::string Error::text() const {
    std::string s = domain + " " + std::to_string(code);
    if (!description.empty())
        s += ": " + description;
    return s;
}

void fatalError(const std::string& message) {
    std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace quoravel::platform
