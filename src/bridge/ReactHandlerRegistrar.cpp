/*
 * Connects a page that is about to appear to the native side: it builds a fresh set of handlers
 * around that page, its REST client and the shared player, and stores them in the bridge. The
 * bridge keys handlers by name, so a run for another page swaps the set, and calls from script
 * then act on the new page. The factories stay here, ready for the next run.
 */
#include "bridge/ReactHandlerRegistrar.h"

#include "bridge/AddToQueueHandler.h"
#include "bridge/AnalyticsHandler.h"
#include "bridge/AppInfoHandler.h"
#include "bridge/BadgeNumberHandler.h"
#include "bridge/ButtonSyncHandler.h"
#include "bridge/LinkHandler.h"
#include "bridge/LogHandler.h"
#include "bridge/LogOutHandler.h"
#include "bridge/NetworkStatusHandler.h"
#include "bridge/PlayerControlHandler.h"
#include "bridge/ReactBridge.h"
#include "bridge/ReactViewController.h"
#include "bridge/RefreshHandler.h"
#include "bridge/ShareHandler.h"
#include "bridge/ShowDebugMenuHandler.h"
#include "bridge/ShowMenuHandler.h"
#include "client/RestClient.h"
#include "playback/SetwavePlayer.h"
#include "platform/foundation/Error.h"

namespace quoravel::bridge {

ReactHandlerRegistrar::ReactHandlerRegistrar(std::shared_ptr<ReactBridge> bridge,
                                             std::shared_ptr<SetwavePlayer> setwavePlayer, Factories factories)
    : bridge_(std::move(bridge)), setwavePlayer_(std::move(setwavePlayer)), factories_(std::move(factories)) {
    // registerHandlers uses both pointers unchecked, so a missing one stops the app here, at
    // construction.
    if (!bridge_ || !setwavePlayer_)
        platform::fatalError("ReactHandlerRegistrar needs a bridge and a player");
}

void ReactHandlerRegistrar::registerHandlers(const std::shared_ptr<RestClient>& restClient,
                                             const std::shared_ptr<ReactViewController>& parent) {
    // The bridge owns the handlers and can outlive the page. A strong pointer in them would keep a
    // closed page alive until another page's handlers took their place.
    std::weak_ptr<platform::ui::ViewController> page = parent;
    bridge_->registerHandler(std::make_shared<ShowDebugMenuHandler>(page, factories_.debugViewController));
    bridge_->registerHandler(std::make_shared<NetworkStatusHandler>());
    bridge_->registerHandler(std::make_shared<ShowMenuHandler>(page, factories_.setwaveMenuViewController));
    bridge_->registerHandler(std::make_shared<PlayerControlHandler>(setwavePlayer_, restClient));
    bridge_->registerHandler(std::make_shared<ShareHandler>(page));
    bridge_->registerHandler(std::make_shared<LogHandler>());
    bridge_->registerHandler(std::make_shared<ButtonSyncHandler>());
    // This one gets the page in its own type, not as the plain view controller the other handlers
    // get.
    bridge_->registerHandler(std::make_shared<LinkHandler>(parent));
    bridge_->registerHandler(std::make_shared<LogOutHandler>(factories_.logOut));
    bridge_->registerHandler(std::make_shared<AppInfoHandler>());
    bridge_->registerHandler(std::make_shared<BadgeNumberHandler>());
    bridge_->registerHandler(std::make_shared<AnalyticsHandler>());
    bridge_->registerHandler(std::make_shared<AddToQueueHandler>(setwavePlayer_));
    // The page refreshes what it shows (its retry after a failure): the
    // queue too, when its read was missed at an outage.
    bridge_->registerHandler(std::make_shared<RefreshHandler>([player = setwavePlayer_] {
        // The player is captured by shared_ptr, so the function stays usable even after the
        // registrar is gone.
        player->syncWithRemoteQueueIfMissed();
    }));
}

} // namespace quoravel::bridge
