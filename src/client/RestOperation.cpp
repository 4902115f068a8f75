/*
 * Tracks whether a call has finished or been cancelled, and runs its finish handlers once for
 * either ending.
 */
#include "client/RestOperation.h"

#include "platform/net/HttpTask.h"

namespace quoravel {

void RestOperation::State::finish() {
    if (finished)
        return;
    finished = true;
    // The list is emptied before the loop, and finished is already set, so a handler added by
    // another handler runs at once without disturbing the iteration.
    auto handlers = std::move(finishHandlers);
    finishHandlers.clear();
    for (auto& handler : handlers)
        handler();
}

RestOperation::RestOperation() : state_(std::make_shared<State>()) {}

void RestOperation::cancel() {
    if (state_->finished)
        return;
    state_->cancelled = true;
    // Let go of the task: its handler may hold whoever holds this operation.
    if (auto task = std::move(task_))
        task->cancel();
    state_->finish();
}

void RestOperation::addFinishHandler(std::function<void()> handler) {
    if (state_->finished)
        handler();
    else
        state_->finishHandlers.push_back(std::move(handler));
}

} // namespace quoravel
