#include "records/Notifications.h"

#include "records/FieldReader.h"

namespace quoravel {

platform::Result<Notifications> Notifications::fromJson(const nlohmann::json& json, const RecordExtras&) {
    FieldReader in(json);
    auto newUploads = in.requiredInteger("new_upload_notifications");
    auto others = in.requiredInteger("other_notifications");
    if (!in.ok())
        return in.failure();
    Notifications n;
    n.newUploadNotifications_ = newUploads;
    n.otherNotifications_ = others;
    return n;
}

} // namespace quoravel
