#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace quoravel {

namespace platform {
class HttpTask;
}

// One running call of a RestClient: cancel it, or learn when it has ended.
// After `cancel` neither of the call's callbacks runs. Main thread only;
// made by the client, shared with the caller, who may also drop it.
class RestOperation {
public:
    // What the call's own completion shares with the operation, so that the
    // call can finish it without holding the operation (and its task).
    struct State {
        bool cancelled = false;
        bool finished = false;
        std::vector<std::function<void()>> finishHandlers;
        void finish();
    };

    RestOperation();
    RestOperation(const RestOperation&) = delete;
    RestOperation& operator=(const RestOperation&) = delete;

    void cancel();
    bool isCancelled() const { return state_->cancelled; }
    // Its callbacks have run, or it was cancelled.
    bool isFinished() const { return state_->finished; }
    // Runs once the operation has finished (at once when it already has).
    void addFinishHandler(std::function<void()> handler);

    const std::shared_ptr<State>& state() const { return state_; }
    void setTask(std::shared_ptr<platform::HttpTask> task) { task_ = std::move(task); }

private:
    std::shared_ptr<platform::HttpTask> task_;
    std::shared_ptr<State> state_;
};

} // namespace quoravel
