#include "platform/ui/input/VelocityTracker.h"

namespace quoravel::platform::ui {

void VelocityTracker::addSample(Point location, TimePoint time) {
    // A sample older than the last one would make the time go backwards;
    // replace rather than reorder.
    while (!samples_.empty() && samples_.back().time > time)
        samples_.pop_back();
    samples_.push_back({location, time});
    // Keep one sample just outside the window, so the window is spanned.
    while (samples_.size() > 2 && time - samples_[1].time > window_)
        samples_.pop_front();
}

Point VelocityTracker::velocity(TimePoint now) const {
    if (samples_.size() < 2)
        return {};
    const Sample& newest = samples_.back();
    if (now - newest.time > window_)
        return {};
    // The oldest sample still inside the window counted back from the newest.
    const Sample* oldest = &newest;
    for (auto it = samples_.rbegin(); it != samples_.rend(); ++it) {
        if (newest.time - it->time > window_)
            break;
        oldest = &*it;
    }
    // Moves further apart than the window (a main loop held up between
    // them, or a finger that paused and went on) still have the last step's
    // velocity: a drag under way is never taken as standing still.
    if (oldest == &newest)
        oldest = &samples_[samples_.size() - 2];
    double dt = std::chrono::duration<double>(newest.time - oldest->time).count();
    if (dt <= 0)
        return {};
    return {(newest.location.x - oldest->location.x) / dt, (newest.location.y - oldest->location.y) / dt};
}

} // namespace quoravel::platform::ui
