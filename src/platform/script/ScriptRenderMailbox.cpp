#include "platform/script/ScriptRenderMailbox.h"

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

} // namespace quoravel::platform::detail
