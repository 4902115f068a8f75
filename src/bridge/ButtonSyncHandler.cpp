#include "bridge/ButtonSyncHandler.h"

#include "platform/foundation/NotificationCenter.h"
#include "records/DataUpdate.h"
#include "records/SetwaveUpdate.h"
#include "records/UserUpdate.h"

namespace quoravel::bridge {

void ButtonSyncHandler::handle(const nlohmann::json& data, BridgeCallback) {
    if (!data.is_object())
        return;
    std::shared_ptr<DataUpdate> update;
    // Each reader gives no update for an action that is not of its class.
    if (auto setwave = SetwaveUpdate::fromJson(data); setwave && *setwave)
        update = *setwave;
    else if (auto user = UserUpdate::fromJson(data); user && *user)
        update = *user;
    if (!update)
        return;
    platform::NotificationCenter::defaultCenter().post(DataUpdate::notificationName, update);
}

} // namespace quoravel::bridge
