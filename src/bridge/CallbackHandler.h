#pragma once

#include "bridge/WebBridgeHandler.h"

#include <map>
#include <string>

namespace quoravel::bridge {

// The handler "callback": a page answers a call into it that carried a
// reference by calling {"ref": reference, "data": answer}. Keeps the native
// callbacks waiting for those answers. Main thread only; owned by its bridge.
class CallbackHandler : public WebBridgeHandler {
public:
    const std::string& handlerName() const override { return name_; }
    // Runs and forgets the callback kept under data["ref"] with data["data"]
    // (null when missing). Anything else, or a reference not waiting, is
    // ignored. Never answers.
    void handle(const nlohmann::json& data, BridgeCallback callback) override;

    void keep(const std::string& reference, BridgeCallback callback);
    std::size_t waitingCount() const { return callbacks_.size(); }

private:
    std::string name_ = "callback";
    std::map<std::string, BridgeCallback> callbacks_;
};

} // namespace quoravel::bridge
