#pragma once

#include <cstdint>
#include <string>

namespace quoravel::views {

// The player's clock text "hh:mm:ss" for whole seconds: minutes and seconds
// always two digits, hours at least two and as many as they need from 100 h
// on ("100:00:00"). Negative input counts as 0. Any thread.
class ClockText {
public:
    static std::string fromSeconds(std::int64_t seconds);
    // Cut towards zero first; not-a-number and infinities count as 0.
    static std::string fromSeconds(double seconds);
};

} // namespace quoravel::views
