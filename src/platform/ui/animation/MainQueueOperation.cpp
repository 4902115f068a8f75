/*
 * Runs a block once from a run loop, either on a later turn or after a delay, with a state that
 * moves from Pending to Ran or Cancelled and never back.
 */
#include "platform/ui/animation/MainQueueOperation.h"

#include "platform/foundation/RunLoop.h"

namespace quoravel::platform::ui {

std::shared_ptr<MainQueueOperation> MainQueueOperation::schedule(Duration delay, std::function<void()> block) {
    return schedule(RunLoop::main(), delay, std::move(block));
}

std::shared_ptr<MainQueueOperation> MainQueueOperation::schedule(RunLoop& loop, Duration delay,
                                                                 std::function<void()> block) {
    auto operation = std::make_shared<MainQueueOperation>(std::move(block));
    // The task's own reference keeps the operation alive until the loop lets the task go.
    auto task = [operation] { operation->run(); };
    if (delay <= Duration::zero())
        loop.post(std::move(task));
    else
        loop.dispatchAfter(delay, std::move(task));
    return operation;
}

void MainQueueOperation::cancel() {
    if (state_ != State::Pending)
        return;
    state_ = State::Cancelled;
    block_ = nullptr;
}

void MainQueueOperation::run() {
    if (state_ != State::Pending)
        return;
    // Set before the block runs, so a cancel() from inside it does nothing.
    state_ = State::Ran;
    // Moved out first: the block may drop the last outside reference to us.
    auto block = std::move(block_);
    block_ = nullptr;
    if (block)
        block();
}

} // namespace quoravel::platform::ui
