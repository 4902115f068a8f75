#pragma once

#include "platform/foundation/Error.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace quoravel::platform {

// How long a resolved object is kept.
enum class ObjectScope {
    // The default: each top-level resolution makes a new object; resolutions
    // that factories make while that one is under way share it.
    PerResolution,
    // Made at the first resolution and kept for the container's life.
    Container,
    // A new object at every resolution, even within one resolution.
    Transient
};

// The readable name of a type, for error messages.
std::string typeDisplayName(const std::type_info& type);

class Container;

namespace detail {

struct ServiceKey {
    std::type_index type;
    std::string name;
    std::type_index arguments; // std::tuple of the factory's argument types
    friend auto operator<=>(const ServiceKey&, const ServiceKey&) = default;
};

struct ServiceEntry {
    ObjectScope scope = ObjectScope::PerResolution;
    std::string displayName;
    // Gets the packed arguments (a std::tuple<Args...>*) and gives the object.
    std::function<Result<std::shared_ptr<void>>(Container&, const void*)> factory;
    std::shared_ptr<void> kept; // container scope
};

} // namespace detail

// A registration just made; sets its scope.
class ServiceRegistration {
public:
    explicit ServiceRegistration(std::shared_ptr<detail::ServiceEntry> entry) : entry_(std::move(entry)) {}
    ServiceRegistration& inObjectScope(ObjectScope scope) {
        entry_->scope = scope;
        return *this;
    }

private:
    std::shared_ptr<detail::ServiceEntry> entry_;
};

// The dependency container: factories registered by service type, an
// optional name and the types of the arguments they take, resolved on
// demand. A factory runs only when its service is resolved; it gets the
// container to resolve its own collaborators, and gives the object
// (std::shared_ptr<T>; a null one is a failure) or a Result of one.
//
// Resolution reports, with the service's type name, a key that was never
// registered, a factory that failed (and which resolution it was part of)
// and a cycle of dependencies, which is detected before any factory recurses
// into itself. Objects made by a resolution that failed are dropped, except
// those already kept in container scope.
//
// Made and used on the main thread; nothing is locked. A factory must not
// register.
class Container {
public:
    static constexpr const char* ErrorDomain = "com.quoravel.platform.Container";
    enum ErrorCode : long { NotRegistered = 1, FactoryFailed = 2, DependencyCycle = 3 };

    Container() = default;
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // Registers `factory` (Container&, Args...) for T under `name`. A later
    // registration under the same key replaces the earlier one and forgets
    // any object it kept.
    template <class T, class... Args, class F>
    ServiceRegistration registerFactory(F factory) {
        return registerNamed<T, Args...>(std::string(), std::move(factory));
    }
    template <class T, class... Args, class F>
    ServiceRegistration registerNamed(std::string name, F factory);

    // Resolves T (with exactly the argument types it was registered with).
    template <class T, class... Args>
    Result<std::shared_ptr<T>> resolve(std::type_identity_t<Args>... args) {
        return resolveNamed<T, Args...>(std::string(), std::move(args)...);
    }
    template <class T, class... Args>
    Result<std::shared_ptr<T>> resolveNamed(const std::string& name, std::type_identity_t<Args>... args);

    // For services the program cannot run without: a missing registration or
    // a failed factory is a broken build, so it ends the process with the
    // error's text.
    template <class T, class... Args>
    std::shared_ptr<T> required(std::type_identity_t<Args>... args) {
        auto resolved = resolve<T, Args...>(std::move(args)...);
        if (!resolved)
            fatalError(resolved.error().description);
        return std::move(*resolved);
    }

    bool isRegistered(const std::type_info& type, const std::string& name = {},
                      const std::type_info& arguments = typeid(std::tuple<>)) const;
    std::size_t registrationCount() const { return entries_.size(); }

private:
    ServiceRegistration add(detail::ServiceKey key, std::shared_ptr<detail::ServiceEntry> entry);
    Result<std::shared_ptr<void>> resolveKey(const detail::ServiceKey& key, const std::string& displayName,
                                             const void* arguments);

    std::map<detail::ServiceKey, std::shared_ptr<detail::ServiceEntry>> entries_;
    // The resolution under way: the keys being made, outermost first, and the
    // per-resolution objects it has made.
    std::vector<detail::ServiceKey> making_;
    std::vector<std::string> makingNames_;
    std::map<detail::ServiceKey, std::shared_ptr<void>> graph_;
};

template <class T, class... Args, class F>
ServiceRegistration Container::registerNamed(std::string name, F factory) {
    using Packed = std::tuple<std::decay_t<Args>...>;
    detail::ServiceKey key{typeid(T), name, typeid(Packed)};
    auto entry = std::make_shared<detail::ServiceEntry>();
    entry->displayName = typeDisplayName(typeid(T)) + (name.empty() ? "" : " named \"" + name + "\"");
    entry->factory = [factory = std::move(factory)](Container& c, const void* packed) -> Result<std::shared_ptr<void>> {
        auto call = [&](auto&&... args) { return factory(c, args...); };
        auto made = std::apply(call, *static_cast<const Packed*>(packed));
        using Made = decltype(made);
        if constexpr (std::is_same_v<Made, std::shared_ptr<T>> || std::is_convertible_v<Made, std::shared_ptr<T>>) {
            std::shared_ptr<T> object = std::move(made);
            if (!object)
                return makeError(ErrorDomain, FactoryFailed, "the factory gave no object");
            return std::shared_ptr<void>(std::move(object));
        } else {
            if (!made)
                return std::unexpected(made.error());
            std::shared_ptr<T> object = std::move(*made);
            if (!object)
                return makeError(ErrorDomain, FactoryFailed, "the factory gave no object");
            return std::shared_ptr<void>(std::move(object));
        }
    };
    return add(std::move(key), std::move(entry));
}

template <class T, class... Args>
Result<std::shared_ptr<T>> Container::resolveNamed(const std::string& name, std::type_identity_t<Args>... args) {
    using Packed = std::tuple<std::decay_t<Args>...>;
    Packed packed(std::move(args)...);
    detail::ServiceKey key{typeid(T), name, typeid(Packed)};
    auto made = resolveKey(key, typeDisplayName(typeid(T)) + (name.empty() ? "" : " named \"" + name + "\""), &packed);
    if (!made)
        return std::unexpected(made.error());
    return std::static_pointer_cast<T>(*made);
}

} // namespace quoravel::platform
