#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace quoravel::platform {

namespace detail {
struct ObserverEntry {
    std::string name;
    const Object* object = nullptr;
    std::function<void(const Notification&)> block;
    bool active = true;
};

struct ObserverRegistry {
    std::vector<std::shared_ptr<ObserverEntry>> entries;

    void remove(const std::shared_ptr<ObserverEntry>& entry) {
        entry->active = false;
        std::erase(entries, entry);
    }
};
} // namespace detail

ObserverToken::ObserverToken(std::weak_ptr<detail::ObserverRegistry> registry,
                             std::shared_ptr<detail::ObserverEntry> entry)
    : registry_(std::move(registry)), entry_(std::move(entry)) {}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
        reset();
        registry_ = std::move(other.registry_);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void ObserverToken::reset() {
    if (!entry_)
        return;
    entry_->active = false;
    if (auto registry = registry_.lock())
        registry->remove(entry_);
    // The block may own what captured it; drop it only after the registry
    // no longer reaches it.
    auto entry = std::move(entry_);
    entry_.reset();
    registry_.reset();
}

bool ObserverToken::isActive() const { return entry_ && entry_->active; }

NotificationCenter::NotificationCenter() : registry_(std::make_shared<detail::ObserverRegistry>()) {}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

ObserverToken NotificationCenter::addObserver(const std::string& name, const Object* object,
                                              std::function<void(const Notification&)> block) {
    auto entry = std::make_shared<detail::ObserverEntry>();
    entry->name = name;
    entry->object = object;
    entry->block = std::move(block);
    registry_->entries.push_back(entry);
    return ObserverToken(registry_, entry);
}

void NotificationCenter::post(const std::string& name, Object* object, std::optional<UserInfo> userInfo) {
    Notification n;
    n.name = name;
    n.object = object;
    n.userInfo = std::move(userInfo);
    post(n);
}

void NotificationCenter::post(const std::string& name, std::shared_ptr<Object> object,
                              std::optional<UserInfo> userInfo) {
    Notification n;
    n.name = name;
    n.object = object.get();
    n.retained = std::move(object);
    n.userInfo = std::move(userInfo);
    post(n);
}

void NotificationCenter::post(const Notification& notification) {
    // Snapshot: observers added during delivery wait for the next post.
    std::vector<std::shared_ptr<detail::ObserverEntry>> targets;
    for (const auto& entry : registry_->entries) {
        if (!entry->name.empty() && entry->name != notification.name)
            continue;
        if (entry->object && entry->object != notification.object)
            continue;
        targets.push_back(entry);
    }
    for (const auto& entry : targets) {
        if (!entry->active)
            continue;
        // Copy: the block may remove its own registration while running.
        auto block = entry->block;
        block(notification);
    }
}

std::size_t NotificationCenter::observerCount(const std::string& name) const {
    return static_cast<std::size_t>(std::count_if(registry_->entries.begin(), registry_->entries.end(),
        [&](const auto& e) { return e->active && (name.empty() || e->name == name); }));
}

} // namespace quoravel::platform
