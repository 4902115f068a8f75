#pragma once

#include "bridge/BridgeFactories.h"

#include <memory>

namespace quoravel {
class RestClient;
class SetwavePlayer;
} // namespace quoravel

namespace quoravel::bridge {

class ReactBridge;
class ReactViewController;

// Makes the fourteen handlers of a runtime page and registers them on its
// bridge, replacing those of the page that appeared before. Main thread.
// Holds the factories and the player strongly; the handlers hold the page
// and its REST client weakly.
class ReactHandlerRegistrar {
public:
    struct Factories {
        DebugViewControllerFactory debugViewController;
        SetwaveMenuViewControllerFactory setwaveMenuViewController;
        LogOutAction logOut;
    };
    ReactHandlerRegistrar(std::shared_ptr<ReactBridge> bridge, std::shared_ptr<SetwavePlayer> setwavePlayer,
                          Factories factories);

    void registerHandlers(const std::shared_ptr<RestClient>& restClient,
                          const std::shared_ptr<ReactViewController>& parent);

    const std::shared_ptr<ReactBridge>& bridge() const { return bridge_; }
    const Factories& factories() const { return factories_; }

private:
    std::shared_ptr<ReactBridge> bridge_;
    std::shared_ptr<SetwavePlayer> setwavePlayer_;
    Factories factories_;
};

} // namespace quoravel::bridge
