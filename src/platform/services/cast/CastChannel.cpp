/*
 * Passes JSON text to a sender function supplied by the session and tells subclasses when the
 * connection changes.
 */
#include "platform/services/cast/CastChannel.h"

#include "platform/services/cast/CastEnvelope.h"

#include <nlohmann/json.hpp>

namespace quoravel::platform {

CastChannel::CastChannel(std::string nameSpace) : namespace_(std::move(nameSpace)) {}

CastChannel::~CastChannel() = default;

Result<void> CastChannel::sendTextMessage(const std::string& message) {
    // Sending needs both a sender from `attach` and the connected state, which are set separately.
    if (!connected_ || !sender_)
        return std::unexpected(makeCastError(CastErrorCode::NotConnected, "cast channel is not connected"));
    if (!nlohmann::json::accept(message))
        return std::unexpected(makeCastError(CastErrorCode::InvalidMessage, "cast channel message is not JSON"));
    return sender_(message);
}

void CastChannel::attach(std::function<Result<void>(const std::string&)> sender) {
    sender_ = std::move(sender);
}

void CastChannel::setConnected(bool connected) {
    if (connected_ == connected)
        return;
    // Set before the hook runs, so `didConnect` can already send. Repeating the same state calls
    // no hook.
    connected_ = connected;
    if (connected)
        didConnect();
    else
        didDisconnect();
}

} // namespace quoravel::platform
