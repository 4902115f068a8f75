#pragma once

namespace quoravel::platform::ui::layout {

// Priorities run from 1 to 1000. 1000 is required: the solver must satisfy it
// or refuse it. Below that, each distinct priority is its own level of the
// objective, compared in order, so one unit of error at a higher priority
// outweighs any amount of error at all lower priorities together.
namespace Strength {
inline constexpr double required = 1000;
inline constexpr double strong = 750;   // compression resistance by default
inline constexpr double medium = 500;
inline constexpr double weak = 250;     // content hugging by default
inline constexpr double lowest = 1;

// Keeps a priority inside 1...1000.
inline double clamp(double priority) {
    return priority < lowest ? lowest : (priority > required ? required : priority);
}
} // namespace Strength

} // namespace quoravel::platform::ui::layout
