#pragma once

#include "bridge/WebBridgeHandler.h"

#include "platform/ui/controllers/ViewController.h"

#include <memory>
#include <string>

namespace quoravel::bridge {

// Sets a page's title from {"title": text}; an object without a text title
// clears it, anything else changes nothing. Never answers. Keeps its page
// alive. Nothing registers it today: web pages take their title from
// "pageload". Main thread only.
class TitleHandler : public WebBridgeHandler {
public:
    TitleHandler(std::string handlerName, std::shared_ptr<platform::ui::ViewController> parentViewController)
        : handlerName_(std::move(handlerName)), parentViewController_(std::move(parentViewController)) {}
    const std::string& handlerName() const override { return handlerName_; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;

private:
    std::string handlerName_;
    std::shared_ptr<platform::ui::ViewController> parentViewController_;
};

} // namespace quoravel::bridge
