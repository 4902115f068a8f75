/*
 * Runs the logout function it was given, whatever the message says.
 */
#include "bridge/LogOutHandler.h"

namespace quoravel::bridge {

void LogOutHandler::handle(const nlohmann::json&, BridgeCallback) {
    // Calling an empty std::function would throw.
    if (logOut_)
        logOut_();
}

} // namespace quoravel::bridge
