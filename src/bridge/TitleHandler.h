#pragma once

#include "bridge/WebBridgeHandler.h"

#include "platform/ui/controllers/ViewController.h"

#include <memory>
#include <string>

namespace quoravel {

// Sets a page's title from {"title": text}; an object without a text title
// clears it, anything else changes nothing. Never answers. Keeps its page
// alive. Nothing registers it today: web pages take their title from
// "pageload". Main thread only.
class TitleHandler : public WebBridgeHandler {
public:
    TitleHandler(std::string handlerName, std::shared_ptr<platform::ui::ViewController> parentViewController)
        : handlerName_(std::move(handlerName)), parentViewController_(std::move(parentViewController)) {}
    std::string handlerName() const override { return handlerName_; }
    void handle(std::optional<nlohmann::json> data, Callback callback) override;

private:
    std::string handlerName_;
    std::shared_ptr<platform::ui::ViewController> parentViewController_;
};

} // namespace quoravel
