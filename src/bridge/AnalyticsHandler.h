#pragma once

#include "bridge/WebBridgeHandler.h"

namespace quoravel::bridge {

// "analytics": {"type", "screen_name", "category", "action", "label"} sets the
// tracker's screen name and sends screen-view and event hits. Main thread.
class AnalyticsHandler : public WebBridgeHandler {
public:
    static inline const std::string name = "analytics";
    const std::string& handlerName() const override { return name; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;
};

} // namespace quoravel::bridge
