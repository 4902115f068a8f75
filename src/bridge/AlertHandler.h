#pragma once

#include "bridge/WebBridgeHandler.h"

namespace quoravel {

// "alert": {"title": text, "body": optional text} shows a one-button "OK"
// alert over the key window; data of any other shape shows nothing. Never
// answers. Main thread only.
class AlertHandler : public WebBridgeHandler {
public:
    std::string handlerName() const override { return "alert"; }
    void handle(std::optional<nlohmann::json> data, Callback callback) override;
};

} // namespace quoravel
