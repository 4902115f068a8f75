#pragma once

#include "bridge/WebBridgeHandler.h"

namespace quoravel::bridge {

// "alert": {"title": text, "body": optional text} shows a one-button "OK"
// alert over the key window; data of any other shape shows nothing. Never
// answers. Main thread only.
class AlertHandler : public WebBridgeHandler {
public:
    const std::string& handlerName() const override { return name_; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;

private:
    std::string name_ = "alert";
};

} // namespace quoravel::bridge
