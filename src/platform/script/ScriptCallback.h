#pragma once

#include <nlohmann/json.hpp>

#include <memory>

namespace quoravel::platform {

namespace detail {
class ScriptQueue;
}

// A script function handed to a native module method. Calling it queues the
// function's call on the runtime thread with the array's elements as its
// arguments (so `callback({"a": 1})` through an array of one runs the script's
// `function (answer)` with that dictionary). Callable from any thread, any
// number of copies; only the first call of any copy runs the function, later
// ones do nothing. When the last copy goes without a call the script's
// function is released. Calls after the runtime ended do nothing. An empty
// callback (the script passed none) ignores calls.
class ScriptCallback {
public:
    ScriptCallback() = default;
    ScriptCallback(std::weak_ptr<detail::ScriptQueue> queue, long id);

    // Anything but an array is sent as an array of one.
    void operator()(nlohmann::json arguments) const;
    explicit operator bool() const { return state_ != nullptr; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace quoravel::platform
