#pragma once

#include "records/RecordExtras.h"

#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace quoravel {

// The listener's two notification counters as the service reports them.
// Read only, never written. Value type, main thread.
class Notifications {
public:
    // Defined for the counters' changes; nothing posts it yet.
    static constexpr char countChangedNotificationName[] = "NotificationCountChangedNotification";

    static platform::Result<Notifications> fromJson(const nlohmann::json& json, const RecordExtras& extras = {});

    std::int64_t newUploadNotifications() const { return newUploadNotifications_; }
    std::int64_t otherNotifications() const { return otherNotifications_; }

private:
    std::int64_t newUploadNotifications_ = 0;
    std::int64_t otherNotifications_ = 0;
};

} // namespace quoravel
