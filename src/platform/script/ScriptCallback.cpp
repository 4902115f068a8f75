/*
 * Carries a script function's id across threads and makes sure it is either invoked once or
 * released. Copies share one State; both outcomes are posted to the script queue, as the engine
 * may only be entered from its own thread.
 */
#include "platform/script/ScriptCallback.h"

#include "platform/script/ScriptEngine.h"
#include "platform/script/ScriptQueue.h"

#include <atomic>

namespace quoravel::platform {

struct ScriptCallback::State {
    std::weak_ptr<detail::ScriptQueue> queue;
    long id = 0;
    std::atomic<bool> used{false};

    ~State() {
        if (used.load())
            return;
        if (auto strong = queue.lock())
            strong->post([id = id](detail::ScriptEngine& engine) { engine.releaseCallback(id); });
    }
};

ScriptCallback::ScriptCallback(std::weak_ptr<detail::ScriptQueue> queue, long id) : state_(std::make_shared<State>()) {
    state_->queue = std::move(queue);
    state_->id = id;
}

void ScriptCallback::operator()(nlohmann::json arguments) const {
    // The exchange is atomic, so of two threads calling at once just one gets past, and State's
    // destructor then sees the flag and posts no release.
    if (!state_ || state_->used.exchange(true))
        return;
    if (!arguments.is_array())
        arguments = nlohmann::json::array({std::move(arguments)});
    if (auto strong = state_->queue.lock()) {
        strong->post([id = state_->id, arguments = std::move(arguments)](detail::ScriptEngine& engine) {
            engine.invokeCallback(id, arguments);
        });
    }
}

} // namespace quoravel::platform
