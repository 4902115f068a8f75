#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

namespace quoravel::platform::detail {

// Where the runtime thread leaves each root's latest rendered tree for the
// main thread. A page may render far faster than the main thread can apply
// renders; only the newest tree of a root is kept, so a flood of renders
// costs the main thread one wake-up and one application, not one each.
class ScriptRenderMailbox {
public:
    struct Render {
        // The page's count of the root's renders; told back once applied.
        long number = 0;
        nlohmann::json tree;
    };

    // Runtime thread. Keeps `tree` as the root's latest render, dropping one
    // not yet taken (on this thread, not the main one). True when the main
    // thread is to be woken: nothing was waiting for it before.
    bool put(long tag, Render render);
    // Main thread. Every root's latest render since the last take.
    std::map<long, Render> take();

private:
    std::mutex mutex_;
    std::map<long, Render> latest_;
    bool waiting_ = false;
};

} // namespace quoravel::platform::detail
