#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace quoravel::platform {

namespace detail {
struct ObserverEntry {
    std::uint64_t sequence = 0;
    std::string name;
    const Object* object = nullptr;
    std::function<void(const Notification&)> block;
    bool active = true;
};

// Observers by name (the empty name hears everything), each bucket ordered by
// registration, so a post touches only its own name and a removal is
// logarithmic even with many thousands of live observers.
struct ObserverRegistry {
    std::unordered_map<std::string, std::map<std::uint64_t, std::shared_ptr<ObserverEntry>>> byName;
    std::uint64_t nextSequence = 0;

    void remove(const std::shared_ptr<ObserverEntry>& entry) {
        entry->active = false;
        auto bucket = byName.find(entry->name);
        if (bucket == byName.end())
            return;
        bucket->second.erase(entry->sequence);
        if (bucket->second.empty())
            byName.erase(bucket);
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
    entry->sequence = registry_->nextSequence++;
    entry->name = name;
    entry->object = object;
    entry->block = std::move(block);
    registry_->byName[name].emplace(entry->sequence, entry);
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
    // Snapshot in registration order: observers added during delivery wait
    // for the next post.
    std::vector<std::shared_ptr<detail::ObserverEntry>> targets;
    auto collect = [&](const std::string& key) {
        auto bucket = registry_->byName.find(key);
        if (bucket == registry_->byName.end())
            return;
        for (const auto& [sequence, entry] : bucket->second)
            if (!entry->object || entry->object == notification.object)
                targets.push_back(entry);
    };
    collect(notification.name);
    if (!notification.name.empty()) {
        std::size_t named = targets.size();
        collect(std::string());
        std::inplace_merge(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(named), targets.end(),
                           [](const auto& a, const auto& b) { return a->sequence < b->sequence; });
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
    if (!name.empty()) {
        auto bucket = registry_->byName.find(name);
        return bucket == registry_->byName.end() ? 0 : bucket->second.size();
    }
    std::size_t count = 0;
    for (const auto& [key, bucket] : registry_->byName)
        count += bucket.size();
    return count;
}

} // namespace quoravel::platform
