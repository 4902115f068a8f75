#pragma once

#include "bridge/WebBridgeHandler.h"

namespace quoravel::bridge {

// "badge_number": {"badge_number": whole number} sets the app badge (0 clears
// it); anything else is ignored. Main thread.
class BadgeNumberHandler : public WebBridgeHandler {
public:
    static inline const std::string name = "badge_number";
    const std::string& handlerName() const override { return name; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;
};

} // namespace quoravel::bridge
