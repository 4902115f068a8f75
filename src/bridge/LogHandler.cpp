/*
 * Passes a page's JSON object on to the shared event log.
 */
#include "bridge/LogHandler.h"

#include "logging/AppLogger.h"

namespace quoravel::bridge {

void LogHandler::handle(const nlohmann::json& data, BridgeCallback) {
    // Converting any other JSON type to object_t would throw.
    if (!data.is_object())
        return;
    AppLogger::sharedInstance()->addEvent("log", data.get<nlohmann::json::object_t>());
}

} // namespace quoravel::bridge
