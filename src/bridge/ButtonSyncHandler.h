#pragma once

#include "bridge/WebBridgeHandler.h"

namespace quoravel::bridge {

// "button_sync": a page's {"url", "action", "active"} becomes a
// "DataUpdateNotification" (a setwave update, else a user update) that the
// live records apply. Never answers. Main thread.
class ButtonSyncHandler : public WebBridgeHandler {
public:
    static inline const std::string name = "button_sync";
    const std::string& handlerName() const override { return name; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;
};

} // namespace quoravel::bridge
