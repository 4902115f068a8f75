#pragma once

#include "bridge/WebBridgeHandler.h"

namespace quoravel::bridge {

// "app_info": answers {"version", "build", "build_time"}, all texts. Main thread.
class AppInfoHandler : public WebBridgeHandler {
public:
    static inline const std::string name = "app_info";
    const std::string& handlerName() const override { return name; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;
};

} // namespace quoravel::bridge
