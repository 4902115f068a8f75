/*
 * Runs the stored function on each call, skipping an empty one.
 */
#include "bridge/RefreshHandler.h"

namespace quoravel::bridge {

void RefreshHandler::handle(const nlohmann::json&, BridgeCallback) {
    if (handler_)
        handler_();
}

} // namespace quoravel::bridge
