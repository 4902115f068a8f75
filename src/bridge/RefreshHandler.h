#pragma once

#include "bridge/WebBridgeHandler.h"

#include <functional>

namespace quoravel::bridge {

// "refresh": runs its function whatever the data; never answers. The web
// page host gives a function that holds the page weakly and fetches it
// again; a runtime page's reads the play queue again when its last read
// failed. Main thread only.
class RefreshHandler : public WebBridgeHandler {
public:
    explicit RefreshHandler(std::function<void()> handler) : handler_(std::move(handler)) {}
    const std::string& handlerName() const override { return name_; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;

private:
    std::string name_ = "refresh";
    std::function<void()> handler_;
};

} // namespace quoravel::bridge
