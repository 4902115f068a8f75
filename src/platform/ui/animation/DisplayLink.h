#pragma once

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

#include <functional>
#include <memory>

namespace quoravel::platform::ui {

enum class Paused { No, Yes };

// A frame clock for whoever draws (the window host, a test): calls
// `onFrame` with the frame's time every `frameInterval` of the main run
// loop's clock, but only while something animates on every frame (see
// Animator) and the link is not paused, and once at each step of stepped
// work (a frame-stepped picture) that is shown; when everything has come to rest it stops scheduling
// itself, so an idle program, or a test that does not move its virtual
// clock, never sees a frame. The link is kept by whoever made it; dropping
// it or `invalidate` ends it. Main thread only; `onFrame` must not block.
class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
public:
    static std::shared_ptr<DisplayLink> create(std::function<void(TimePoint)> onFrame);

    explicit DisplayLink(std::function<void(TimePoint)> onFrame) : onFrame_(std::move(onFrame)) {}
    ~DisplayLink() = default;
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    void setPaused(Paused paused);
    bool isPaused() const { return paused_; }
    // Defaults to 1/60 s; takes effect from the next start.
    Duration frameInterval() const { return interval_; }
    void setFrameInterval(Duration interval);
    // Time of the last frame delivered.
    TimePoint timestamp() const { return timestamp_; }
    bool isTicking() const { return timer_.isValid(); }
    void invalidate();

private:
    friend class Animator;
    // Called by the animator when something starts animating.
    void wake();
    // Called by the animator when stepped work changed what it shows: one
    // frame now, unless the link ticks anyway.
    void step();
    void frame();

    std::function<void(TimePoint)> onFrame_;
    Duration interval_ = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / 60));
    TimePoint timestamp_{};
    TimerHandle timer_;
    // The one frame a step asked for, due now.
    TimerHandle stepFrame_;
    bool paused_ = false;
    bool invalid_ = false;
};

} // namespace quoravel::platform::ui
