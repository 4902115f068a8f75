#pragma once

#include "platform/foundation/Clock.h"

#include <functional>
#include <memory>

namespace quoravel::platform {
class RunLoop;
}

namespace quoravel::platform::ui {

// A block handed to the main run loop to run later, once, unless it is
// cancelled before. Unlike a TimerHandle, dropping the handle does not cancel
// it: the loop keeps the operation until it has run (fire and forget), and
// only `cancel` stops it. Cancelling releases the block at once, so what it
// captured is freed then. Main thread only: schedule, cancel and the block
// all run there.
class MainQueueOperation : public std::enable_shared_from_this<MainQueueOperation> {
public:
    // `delay` of zero (or less) runs the block on a later turn of the loop,
    // in order with other tasks posted to it; otherwise it runs when the
    // loop's clock has moved on by `delay`.
    static std::shared_ptr<MainQueueOperation> schedule(Duration delay, std::function<void()> block);
    static std::shared_ptr<MainQueueOperation> schedule(RunLoop& loop, Duration delay, std::function<void()> block);
    static std::shared_ptr<MainQueueOperation> async(std::function<void()> block) {
        return schedule(Duration::zero(), std::move(block));
    }

    // Stops the block from running if it has not run yet; afterwards a no-op.
    void cancel();
    bool isCancelled() const { return state_ == State::Cancelled; }
    bool hasRun() const { return state_ == State::Ran; }
    bool isPending() const { return state_ == State::Pending; }

    explicit MainQueueOperation(std::function<void()> block) : block_(std::move(block)) {}

private:
    enum class State { Pending, Cancelled, Ran };
    void run();

    std::function<void()> block_;
    State state_ = State::Pending;
};

} // namespace quoravel::platform::ui
