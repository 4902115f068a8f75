#pragma once

#include "bridge/WebBridgeHandler.h"

#include <functional>

namespace quoravel {

// "refresh": runs its function whatever the data; never answers. The web
// page host gives a function that holds the page weakly and fetches it
// again. Main thread only.
class RefreshHandler : public WebBridgeHandler {
public:
    explicit RefreshHandler(std::function<void()> handler) : handler_(std::move(handler)) {}
    std::string handlerName() const override { return "refresh"; }
    void handle(std::optional<nlohmann::json> data, Callback callback) override;

private:
    std::function<void()> handler_;
};

} // namespace quoravel
