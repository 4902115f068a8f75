#include "platform/script/ScriptQueue.h"

namespace quoravel::platform::detail {

bool ScriptQueue::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void ScriptQueue::close() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
    wake_.notify_all();
    // Dropped tasks may own callbacks whose destructors post again; they find
    // the queue closed, outside the lock.
}

std::optional<ScriptQueue::Task> ScriptQueue::next(std::optional<TimePoint> deadline) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return closed_ || !tasks_.empty(); };
    if (deadline)
        wake_.wait_until(lock, *deadline, ready);
    else
        wake_.wait(lock, ready);
    if (closed_)
        return std::nullopt;
    if (tasks_.empty())
        return Task{};
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
}

} // namespace quoravel::platform::detail
