#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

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

    // Main thread. Keeps a tree the main thread is done with for the runtime
    // thread to free. True when it is to be told (by a task that calls
    // freeDiscarded): one such task at a time takes all there are, so a page
    // rendering faster than its trees are freed does not fill the queue.
    bool discard(std::shared_ptr<const nlohmann::json> tree);
    // Runtime thread. Frees the trees discarded so far (or lets go of them,
    // for another holder to free).
    void freeDiscarded();

private:
    std::mutex mutex_;
    std::map<long, Render> latest_;
    bool waiting_ = false;
    std::vector<std::shared_ptr<const nlohmann::json>> discarded_;
    bool freeing_ = false;
};

} // namespace quoravel::platform::detail
