#pragma once

#include "platform/foundation/Clock.h"
#include "platform/ui/Geometry.h"

#include <deque>

namespace quoravel::platform::ui {

// Velocity of a moving point from timestamped samples, in points per second.
// Only the samples of the last `window` count, so a finger that stops before
// it lifts has no velocity left. Time is whatever clock stamped the samples
// (the run loop's), so a virtual clock gives exact values. Value type; any
// thread, but used on the main thread by the recognisers and scroll views.
class VelocityTracker {
public:
    static constexpr Duration defaultWindow = std::chrono::milliseconds(100);

    explicit VelocityTracker(Duration window = defaultWindow) : window_(window) {}

    void reset() { samples_.clear(); }
    void addSample(Point location, TimePoint time);
    // Displacement over elapsed time between the oldest sample in the window
    // (counted back from `now`) and the newest; zero with fewer than two such
    // samples or no elapsed time.
    Point velocity(TimePoint now) const;

private:
    struct Sample {
        Point location;
        TimePoint time;
    };
    Duration window_;
    std::deque<Sample> samples_;
};

} // namespace quoravel::platform::ui
