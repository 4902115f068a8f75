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
    // (counted back from the newest) and the newest, or over the last step
    // when the one before the newest is already outside it; zero when the
    // newest is older than the window at `now`, with fewer than two samples,
    // or with no elapsed time.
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
