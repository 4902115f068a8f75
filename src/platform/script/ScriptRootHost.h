#pragma once

#include "platform/script/ScriptError.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace quoravel::platform {

// What shows one running root component: the root view, or a test's
// recorder. Main thread only; the runtime holds it weakly.
class ScriptRootHost {
public:
    virtual ~ScriptRootHost() = default;

    // The component's whole element tree after a render:
    // {"type": "View", "props": {...}, "children": [...]}; text children are
    // {"type": "#text", "props": {"text": "..."}}. A script function in props
    // arrives as {"$handler": id}, to be passed to ScriptRuntime::dispatchEvent.
    virtual void scriptDidRender(const nlohmann::json& tree) = 0;
    // The same render as the runtime hands it over, shared, so a host that
    // places it over several frames keeps it without a copy; `number` counts
    // the root's renders. True when the render is placed; a host that places
    // it later (or never, for a newer one) returns false and tells the runtime
    // with ScriptRuntime::renderPlaced once it is. Until then the handlers of
    // the renders on screen stay callable.
    virtual bool scriptDidRenderTree(std::shared_ptr<const nlohmann::json> tree, long number) {
        scriptDidRender(*tree);
        return true;
    }
    // The runtime's script failed (bundle, page exception, rejected promise,
    // time limit); the page is to be replaced by an error view. May come
    // more than once.
    virtual void scriptDidFail(const ScriptError& error) = 0;
};

} // namespace quoravel::platform
