#pragma once

#include "platform/foundation/Error.h"

namespace quoravel {

// The service's and the data's error values. Stateless factories, callable
// from any thread; each call returns a new error with an empty user info.
class QuoravelError {
public:
    QuoravelError() = delete;

    static platform::Error unknown();

    class HTTP {
    public:
        HTTP() = delete;
        static platform::Error noData();
        static platform::Error noSuchURL();
    };

    class JSON {
    public:
        JSON() = delete;
        // `detail` only enriches the log text; it never enters equality or user info.
        static platform::Error failedToCast(std::string detail = {});
    };
};

} // namespace quoravel
