#pragma once

#include "bridge/WebBridgeHandler.h"

namespace quoravel::bridge {

// "network_status": answers the kind of connection ("WIFI", "LTE", ...,
// "UNKNOWN"); without a callback it reads nothing. Main thread.
class NetworkStatusHandler : public WebBridgeHandler {
public:
    static inline const std::string name = "network_status";
    const std::string& handlerName() const override { return name; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;
};

} // namespace quoravel::bridge
