#pragma once

#include "bridge/BridgeFactories.h"
#include "bridge/WebBridgeHandler.h"

#include <memory>

namespace quoravel::platform::ui {
class ViewController;
}

namespace quoravel::bridge {

// "show_menu": {"type": "setwave_menu", "id", "url", "menu_items",
// "is_listen_later", ...} presents the menu of that setwave over the page.
// An unknown "type" writes one warning; malformed data is ignored. Main
// thread; holds the page weakly.
class ShowMenuHandler : public WebBridgeHandler {
public:
    static inline const std::string name = "show_menu";
    ShowMenuHandler(std::weak_ptr<platform::ui::ViewController> parentViewController,
                    SetwaveMenuViewControllerFactory setwaveMenuViewControllerFactory);
    const std::string& handlerName() const override { return name; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;

private:
    std::weak_ptr<platform::ui::ViewController> parentViewController_;
    SetwaveMenuViewControllerFactory setwaveMenuViewControllerFactory_;
};

} // namespace quoravel::bridge
