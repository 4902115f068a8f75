#pragma once

#include "bridge/WebBridgeHandler.h"

namespace quoravel::bridge {

// "log": adds the page's dictionary to the shared event log as a record of
// type "log". Never answers. Main thread.
class LogHandler : public WebBridgeHandler {
public:
    static inline const std::string name = "log";
    const std::string& handlerName() const override { return name; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;
};

} // namespace quoravel::bridge
