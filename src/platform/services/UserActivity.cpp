/*
 * Tracks which activity is current and logs each change of state. The state is one registry shared
 * by all activities: a weak reference to the current one and a strong list of those made current.
 * Activities enter it through `becomeCurrent`, and `invalidate` gives up the current place but
 * leaves the history alone.
 */
#include "platform/services/UserActivity.h"

#include "platform/services/ServiceLog.h"

#include <cstdio>

namespace quoravel::platform {

namespace {

struct ActivityRegistry {
    std::weak_ptr<UserActivity> current;
    // Strong references: an activity made current stays alive until `resetForTesting`, even when
    // its creator lets go of it.
    std::vector<std::shared_ptr<UserActivity>> history;
    ServiceLog log{"UserActivities.log"};
};

ActivityRegistry& activityRegistry() {
    static ActivityRegistry instance;
    return instance;
}

void appendToActivityLog(const nlohmann::json& entry) {
    if (auto written = activityRegistry().log.append(entry); !written)
        std::fprintf(stderr, "UserActivity: %s\n", written.error().text().c_str());
}

} // namespace

std::shared_ptr<UserActivity> UserActivity::create(std::string activityType) {
    // The constructor is private, so `std::make_shared` can't reach it. Shared ownership from the
    // start is what lets `becomeCurrent` call `shared_from_this`.
    return std::shared_ptr<UserActivity>(new UserActivity(std::move(activityType)));
}

// The entry is a snapshot of the public fields, so set them before the call. Making the same
// activity current twice adds it to the history twice.
void UserActivity::becomeCurrent() {
    if (!valid_)
        return;
    auto& r = activityRegistry();
    r.current = weak_from_this();
    r.history.push_back(shared_from_this());
    nlohmann::json entry{{"kind", "become_current"},
                         {"type", activityType_},
                         {"title", title ? nlohmann::json(*title) : nlohmann::json()},
                         {"user_info", userInfo},
                         {"webpage_url", webpageURL ? nlohmann::json(*webpageURL) : nlohmann::json()},
                         {"eligible_for_search", eligibleForSearch},
                         {"eligible_for_public_indexing", eligibleForPublicIndexing},
                         {"eligible_for_handoff", eligibleForHandoff}};
    // The key is missing when there is no attribute set, and null when the set has no identifier.
    if (contentAttributeSet)
        entry["related_unique_identifier"] = contentAttributeSet->relatedUniqueIdentifier
                                                 ? nlohmann::json(*contentAttributeSet->relatedUniqueIdentifier)
                                                 : nlohmann::json();
    appendToActivityLog(entry);
}

void UserActivity::invalidate() {
    if (!valid_)
        return;
    valid_ = false;
    auto& r = activityRegistry();
    // Only the current activity clears the slot: if A and then B became current, invalidating A
    // leaves B in place.
    if (r.current.lock().get() == this)
        r.current.reset();
    appendToActivityLog({{"kind", "invalidate"}, {"type", activityType_}});
}

// The returned pointer owns nothing. It stays good while the history or another owner holds the
// activity, so don't keep it across `resetForTesting`.
const UserActivity* UserActivity::current() {
    auto activity = activityRegistry().current.lock();
    return activity && activity->valid_ ? activity.get() : nullptr;
}

std::vector<std::shared_ptr<UserActivity>> UserActivity::history() { return activityRegistry().history; }

void UserActivity::resetForTesting() {
    activityRegistry().current.reset();
    activityRegistry().history.clear();
}

} // namespace quoravel::platform
