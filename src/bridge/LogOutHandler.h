#pragma once

#include "bridge/BridgeFactories.h"
#include "bridge/WebBridgeHandler.h"

namespace quoravel::bridge {

// "log_out": logs the listener out through the root container's logout
// (given by the shell; none does nothing). Data unread. Main thread.
class LogOutHandler : public WebBridgeHandler {
public:
    static inline const std::string name = "log_out";
    explicit LogOutHandler(LogOutAction logOut) : logOut_(std::move(logOut)) {}
    const std::string& handlerName() const override { return name; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;

private:
    LogOutAction logOut_;
};

} // namespace quoravel::bridge
