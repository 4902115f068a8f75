#pragma once

#include "platform/foundation/Object.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

// What a search index would show of an activity.
struct SearchableAttributes {
    std::string contentType;
    std::optional<std::string> title;
    std::optional<std::string> contentDescription;
    std::optional<std::string> relatedUniqueIdentifier;
};

// What the listener is doing now (a page being read), offered for search
// and hand-off. Linux has neither a hand-off nor an app search index, so
// this keeps the activity: `current()` is the one most recently made
// current and still valid, and every become-current and invalidation is
// appended to "UserActivities.log". Main thread only.
class UserActivity : public Object, public std::enable_shared_from_this<UserActivity> {
public:
    static std::shared_ptr<UserActivity> create(std::string activityType);

    const std::string& activityType() const { return activityType_; }
    std::optional<std::string> title;
    nlohmann::json userInfo = nlohmann::json::object();
    std::optional<std::string> webpageURL;
    bool eligibleForSearch = false;
    bool eligibleForPublicIndexing = false;
    bool eligibleForHandoff = true;
    std::optional<SearchableAttributes> contentAttributeSet;

    void becomeCurrent();
    // For good: an invalidated activity never becomes current again.
    void invalidate();
    bool isValid() const { return valid_; }
    bool isCurrent() const { return current() == this; }

    static const UserActivity* current();
    // The activities made current, in order (tests).
    static std::vector<std::shared_ptr<UserActivity>> history();
    static void resetForTesting();

private:
    explicit UserActivity(std::string activityType) : activityType_(std::move(activityType)) {}

    std::string activityType_;
    bool valid_ = true;
};

} // namespace quoravel::platform
