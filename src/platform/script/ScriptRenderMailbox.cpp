/*
 * Passes trees both ways between two threads under one mutex: renders leave through a map and
 * spent trees return through a vector, each swapped out whole. A flag for each direction makes the
 * first entry after a drain the only one that asks for a wake-up.
 */
#include "platform/script/ScriptRenderMailbox.h"

#include <utility>

namespace quoravel::platform::detail {

bool ScriptRenderMailbox::put(long tag, Render render) {
    // Declared before the lock: the tree it replaces is freed after unlocking.
    Render replaced;
    std::lock_guard lock(mutex_);
    auto& slot = latest_[tag];
    replaced = std::move(slot);
    slot = std::move(render);
    bool wake = !waiting_;
    waiting_ = true;
    return wake;
}

std::map<long, ScriptRenderMailbox::Render> ScriptRenderMailbox::take() {
    std::map<long, Render> taken;
    std::lock_guard lock(mutex_);
    taken.swap(latest_);
    waiting_ = false;
    return taken;
}

bool ScriptRenderMailbox::discard(std::shared_ptr<const nlohmann::json> tree) {
    std::lock_guard lock(mutex_);
    discarded_.push_back(std::move(tree));
    return !std::exchange(freeing_, true);
}

void ScriptRenderMailbox::freeDiscarded() {
    // Declared outside the lock's scope, so the trees are let go after the mutex is released.
    std::vector<std::shared_ptr<const nlohmann::json>> trees;
    {
        std::lock_guard lock(mutex_);
        trees.swap(discarded_);
        freeing_ = false;
    }
}

} // namespace quoravel::platform::detail
