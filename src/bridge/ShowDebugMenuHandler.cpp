/*
 * Presents a screen that is built only when a page asks for it. Each call locks the weakly held
 * page first, checks the factory next and builds last, so no screen is created for a page that is
 * gone.
 */
#include "bridge/ShowDebugMenuHandler.h"

#include "logging/Log.h"
#include "platform/ui/controllers/ViewController.h"

namespace quoravel::bridge {

ShowDebugMenuHandler::ShowDebugMenuHandler(std::weak_ptr<platform::ui::ViewController> viewController,
                                           DebugViewControllerFactory debugViewControllerFactory)
    : viewController_(std::move(viewController)), debugViewControllerFactory_(std::move(debugViewControllerFactory)) {}

void ShowDebugMenuHandler::handle(const nlohmann::json&, BridgeCallback) {
    auto parent = viewController_.lock();
    if (!parent)
        return;
    if (!debugViewControllerFactory_) {
        Log::info("Debug screens are not available in this build");
        return;
    }
    // A null result from the factory presents nothing.
    if (auto debug = debugViewControllerFactory_())
        parent->present(debug, platform::ui::Animated::Yes);
}

} // namespace quoravel::bridge
