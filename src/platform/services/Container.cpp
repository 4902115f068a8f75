/*
 * Keeps factories under a key of service type, name and argument types, and runs them on demand,
 * passing the objects around as `std::shared_ptr<void>`. `resolveKey` looks up the entry, then
 * tries the objects already made, then checks for a cycle, and only then runs the factory. A
 * factory may resolve its own needs through the same container, so `resolveKey` can recurse;
 * `making_` and `makingNames_` record that path, and `graph_` holds the shared objects until the
 * outermost call leaves.
 */
#include "platform/services/Container.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

namespace quoravel::platform {

// `__cxa_demangle` allocates its result with malloc, hence `std::free` as the deleter. If it
// fails, the mangled name is returned, so the text is not lost.
std::string typeDisplayName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

ServiceRegistration Container::add(detail::ServiceKey key, std::shared_ptr<detail::ServiceEntry> entry) {
    // The map and the returned registration share one entry, so a scope set afterwards reaches the
    // stored entry.
    entries_[std::move(key)] = entry;
    return ServiceRegistration(std::move(entry));
}

bool Container::isRegistered(const std::type_info& type, const std::string& name,
                             const std::type_info& arguments) const {
    return entries_.contains(detail::ServiceKey{type, name, arguments});
}

namespace {

// Clears the per-resolution objects when the outermost resolution ends,
// whichever way it ends.
struct ResolutionFrame {
    std::vector<detail::ServiceKey>& keys;
    std::vector<std::string>& names;
    std::map<detail::ServiceKey, std::shared_ptr<void>>& graph;
    ResolutionFrame(std::vector<detail::ServiceKey>& k, std::vector<std::string>& n,
                    std::map<detail::ServiceKey, std::shared_ptr<void>>& g, const detail::ServiceKey& key,
                    const std::string& name)
        : keys(k), names(n), graph(g) {
        keys.push_back(key);
        names.push_back(name);
    }
    ~ResolutionFrame() {
        keys.pop_back();
        names.pop_back();
        // With A resolving B, leaving B still leaves A in `keys`, so what B made stays for A's
        // other needs; leaving A empties it.
        if (keys.empty())
            graph.clear();
    }
};

} // namespace

Result<std::shared_ptr<void>> Container::resolveKey(const detail::ServiceKey& key, const std::string& displayName,
                                                    const void* arguments) {
    auto found = entries_.find(key);
    if (found == entries_.end()) {
        std::string text = "cannot resolve " + displayName + ": nothing is registered for it";
        if (!makingNames_.empty())
            text += " (needed by " + makingNames_.back() + ")";
        return makeError(ErrorDomain, NotRegistered, text);
    }
    // Holds the entry even if a factory replaced it meanwhile.
    auto entry = found->second;
    // `kept` is set only after a success, so a container-scope factory that failed runs again at
    // the next resolution.
    if (entry->scope == ObjectScope::Container && entry->kept)
        return entry->kept;
    // Only argument-less services are shared within a resolution: objects
    // made from different arguments are different objects.
    const bool shared = entry->scope == ObjectScope::PerResolution && key.arguments == typeid(std::tuple<>);
    if (shared)
        if (auto made = graph_.find(key); made != graph_.end())
            return made->second;

    // The key is looked for before it is pushed, or each service would find itself. When A needs B
    // and B needs A, the chain reads "A -> B -> A".
    if (std::find(making_.begin(), making_.end(), key) != making_.end()) {
        std::string chain;
        for (const auto& name : makingNames_)
            chain += name + " -> ";
        chain += displayName;
        return makeError(ErrorDomain, DependencyCycle, "cannot resolve " + displayName + ": dependency cycle " + chain);
    }

    ResolutionFrame frame(making_, makingNames_, graph_, key, displayName);
    auto made = entry->factory(*this, arguments);
    if (!made) {
        if (made.error().domain == ErrorDomain && made.error().code != FactoryFailed)
            return made; // already says what and where
        return makeError(ErrorDomain, FactoryFailed,
                         "cannot resolve " + displayName + ": " +
                             (made.error().description.empty() ? made.error().text() : made.error().description));
    }
    // `frame` is still alive here, so a shared object stored by the outermost call is cleared from
    // `graph_` on return, while the caller keeps its own pointer.
    if (entry->scope == ObjectScope::Container)
        entry->kept = *made;
    else if (shared)
        graph_[key] = *made;
    return made;
}

} // namespace quoravel::platform
