#pragma once

#include "platform/foundation/Object.h"

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

// A notification's user info: JSON-like values and objects by key. A
// notification without user info has none at all (std::nullopt), which
// observers tell apart from an empty dictionary.
using UserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    // Valid for the synchronous delivery only; `retained` keeps it alive when
    // the poster handed over ownership.
    Object* object = nullptr;
    std::shared_ptr<Object> retained;
    std::optional<UserInfo> userInfo;

    template <class T>
    T* objectAs() const {
        return dynamic_cast<T*>(object);
    }
    // The user-info value under `key` when present and of type T.
    template <class T>
    const T* info(const std::string& key) const {
        if (!userInfo)
            return nullptr;
        auto it = userInfo->find(key);
        if (it == userInfo->end())
            return nullptr;
        return std::any_cast<T>(&it->second);
    }
};

namespace detail {
struct ObserverEntry;
struct ObserverRegistry;
} // namespace detail

// Unsubscribes its observer when destroyed or reset.
class ObserverToken {
public:
    ObserverToken() = default;
    ObserverToken(std::weak_ptr<detail::ObserverRegistry> registry, std::shared_ptr<detail::ObserverEntry> entry);
    ObserverToken(ObserverToken&&) noexcept = default;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    ~ObserverToken() { reset(); }

    void reset();
    bool isActive() const;

private:
    std::weak_ptr<detail::ObserverRegistry> registry_;
    std::shared_ptr<detail::ObserverEntry> entry_;
};

// Named notifications, delivered synchronously on the posting thread (the
// main thread) to observers registered by name, optionally filtered by the
// posting object's identity. Observers added during a delivery first hear the
// next post; observers removed during a delivery are not called again, not
// even later in the same delivery.
class NotificationCenter {
public:
    NotificationCenter();
    static NotificationCenter& defaultCenter();

    // An empty `name` hears every name; a null `object` hears every sender.
    [[nodiscard]] ObserverToken addObserver(const std::string& name, const Object* object,
                                            std::function<void(const Notification&)> block);

    void post(const std::string& name, Object* object = nullptr, std::optional<UserInfo> userInfo = std::nullopt);
    void post(const std::string& name, std::shared_ptr<Object> object,
              std::optional<UserInfo> userInfo = std::nullopt);
    void post(const Notification& notification);

    // Live observers for `name` (every observer when empty); for tests.
    std::size_t observerCount(const std::string& name = {}) const;

private:
    std::shared_ptr<detail::ObserverRegistry> registry_;
};

} // namespace quoravel::platform
