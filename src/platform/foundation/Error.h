#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace quoravel::platform {

// The system's error value: a text domain, an integer code and a user-info
// dictionary (JSON object, possibly empty). Two errors are equal when domain
// and code are.
struct Error {
    std::string domain;
    long code = 0;
    nlohmann::json userInfo = nlohmann::json::object();
    // Human-readable text for logs and alerts; never part of equality.
    std::string description;

    Error() = default;
    Error(std::string domain, long code, std::string description = {},
          nlohmann::json userInfo = nlohmann::json::object());

    // "domain code: description" for logs.
    std::string text() const;

    friend bool operator==(const Error& a, const Error& b) {
        return a.domain == b.domain && a.code == b.code;
    }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> makeError(std::string domain, long code, std::string description = {}) {
    return std::unexpected<Error>(Error(std::move(domain), code, std::move(description)));
}

// Ends the process for a broken invariant of the program itself. Prints
// "Fatal error: <message>" to standard error first.
[[noreturn]] void fatalError(const std::string& message);

} // namespace quoravel::platform
