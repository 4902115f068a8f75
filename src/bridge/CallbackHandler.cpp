#include "bridge/CallbackHandler.h"

namespace quoravel::bridge {

void CallbackHandler::handle(const nlohmann::json& data, BridgeCallback) {
    if (!data.is_object())
        return;
    auto ref = data.find("ref");
    if (ref == data.end() || !ref->is_string())
        return;
    auto waiting = callbacks_.find(ref->get<std::string>());
    if (waiting == callbacks_.end())
        return;
    // Removed before it runs, so a callback that calls into the page again
    // (or answers twice through a re-entrant path) finds a clean table.
    BridgeCallback callback = std::move(waiting->second);
    callbacks_.erase(waiting);
    auto answer = data.find("data");
    if (callback)
        callback(answer == data.end() ? nlohmann::json() : *answer);
}

void CallbackHandler::keep(const std::string& reference, BridgeCallback callback) {
    callbacks_[reference] = std::move(callback);
}

} // namespace quoravel::bridge
