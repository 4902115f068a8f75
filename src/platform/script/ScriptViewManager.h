#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quoravel::platform::ui {
class View;
}

namespace quoravel::platform {

// Sends one event of a placed native view to the page: the event's name (a
// property the page gave as a function, e.g. "onAdLoad") and its data.
// Main thread; does nothing once the page rendered the view away.
using ScriptEventEmitter = std::function<void(const std::string& event, nlohmann::json data)>;

// A native component that page scripts place by name. Main thread only. The
// root view asks `create` for a new view for every placement, then hands it
// each property the page gives (again whenever the page renders a changed
// value), and keeps it while the page keeps the element in place. Children
// the page puts inside the component are added as its subviews.
struct ScriptViewManager {
    std::string name;
    std::function<std::shared_ptr<ui::View>(ScriptEventEmitter emit)> create;
    // Called for every property except functions (events) and "style".
    std::function<void(ui::View& view, const std::string& property, const nlohmann::json& value)> setProperty;
};

// Managers every root view of the process knows, registered once (usually
// at start-up by whoever owns the native side of the component). Main thread.
class ScriptViewManagerRegistry {
public:
    static void registerManager(ScriptViewManager manager);
    static const ScriptViewManager* manager(const std::string& name);
    // For tests: forgets every registration.
    static void reset();
};

} // namespace quoravel::platform
