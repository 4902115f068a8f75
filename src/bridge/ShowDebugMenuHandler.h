#pragma once

#include "bridge/BridgeFactories.h"
#include "bridge/WebBridgeHandler.h"

#include <memory>

namespace quoravel::platform::ui {
class ViewController;
}

namespace quoravel::bridge {

// "show_debug": presents the debug screens from the page, animated. Without
// a factory it logs one line and presents nothing; once the page is gone it
// does nothing. Data unread. Main thread; holds the page weakly.
class ShowDebugMenuHandler : public WebBridgeHandler {
public:
    static inline const std::string name = "show_debug";
    ShowDebugMenuHandler(std::weak_ptr<platform::ui::ViewController> viewController,
                         DebugViewControllerFactory debugViewControllerFactory);
    const std::string& handlerName() const override { return name; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;

private:
    std::weak_ptr<platform::ui::ViewController> viewController_;
    DebugViewControllerFactory debugViewControllerFactory_;
};

} // namespace quoravel::bridge
