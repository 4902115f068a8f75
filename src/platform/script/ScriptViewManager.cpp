/*
 * Keeps script view managers in one process-wide map keyed by name; registering a name again
 * replaces its entry.
 */
#include "platform/script/ScriptViewManager.h"

namespace quoravel::platform {

namespace {
std::map<std::string, ScriptViewManager>& managers() {
    static std::map<std::string, ScriptViewManager> registered;
    return registered;
}
} // namespace

void ScriptViewManagerRegistry::registerManager(ScriptViewManager manager) {
    std::string name = manager.name;
    managers()[name] = std::move(manager);
}

// Null for an unknown name. The pointer survives later registrations, since map entries don't
// move, but not reset().
const ScriptViewManager* ScriptViewManagerRegistry::manager(const std::string& name) {
    auto found = managers().find(name);
    return found == managers().end() ? nullptr : &found->second;
}

void ScriptViewManagerRegistry::reset() { managers().clear(); }

} // namespace quoravel::platform
