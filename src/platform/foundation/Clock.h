#pragma once

#include <chrono>
#include <memory>

namespace quoravel::platform {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

inline constexpr Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

// The time source a run loop reads. Monotonic time drives timers; wall time
// stamps records. The program uses the real clock; tests use VirtualClock and
// move it explicitly, so nothing waits on real time for a timer.
class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    virtual WallTime wallNow() const = 0;
    virtual bool isVirtual() const { return false; }
};

class RealClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

// Starts at a fixed instant and moves only when told. Main-thread only.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(WallTime wallStart = WallTime(std::chrono::seconds(1'800'000'000)));
    TimePoint now() const override { return now_; }
    WallTime wallNow() const override;
    bool isVirtual() const override { return true; }
    // Only the run loop moves the clock (see RunLoop::advance), so timers due
    // in between fire in order at their own time.
    void set(TimePoint t) { now_ = t; }

private:
    TimePoint start_;
    TimePoint now_;
    WallTime wallStart_;
};

} // namespace quoravel::platform
