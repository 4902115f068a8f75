#pragma once

#include "platform/foundation/Clock.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace quoravel::platform::detail {

class ScriptEngine;

// The runtime thread's inbox: tasks posted from any thread run on the
// runtime thread one at a time in posting order. Shared by everything that
// posts (callbacks, the runtime object), so none of them keeps the thread's
// state alive or ever joins the thread from itself. After `close` posts are
// dropped.
class ScriptQueue {
public:
    using Task = std::function<void(ScriptEngine&)>;

    // Any thread. False when the queue is closed (the task is dropped).
    bool post(Task task);
    // Any thread.
    void close();
    // Runtime thread: the next task, waiting until one is posted, the queue
    // closes (none) or `deadline` passes (an empty task).
    std::optional<Task> next(std::optional<TimePoint> deadline);

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool closed_ = false;
};

} // namespace quoravel::platform::detail
