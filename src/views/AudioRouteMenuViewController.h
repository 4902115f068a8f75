#pragma once

#include "platform/services/AudioRoutes.h"
#include "views/MenuViewController.h"

#include <memory>
#include <vector>

namespace quoravel::views {

// The route button's picker: a popup menu of the player's audio outputs
// (the default first), a tick at the one in use, and Cancel. Choosing one
// switches the player to it once the menu has gone. The rows are those of
// the moment the menu was made; an output gone since then is refused by
// the route model and nothing changes. Main thread; make with `make`.
class AudioRouteMenuViewController : public MenuViewController, public MenuViewControllerDataSource {
public:
    static std::shared_ptr<AudioRouteMenuViewController> make(std::shared_ptr<platform::AudioRoutes> routes);
    // Use `make`: the menu is its own data source.
    explicit AudioRouteMenuViewController(std::shared_ptr<platform::AudioRoutes> routes);

    const std::vector<platform::AudioRoutes::Route>& shownRoutes() const { return routes_; }

    long menuViewControllerNumberOfItems(MenuViewController& menu) override;
    std::shared_ptr<const MenuViewControllerItem> menuViewControllerItemForIndex(MenuViewController& menu,
                                                                                 long index) override;
    void menuViewControllerDismissedWithItemAtIndex(long index) override;

private:
    std::shared_ptr<platform::AudioRoutes> model_;
    std::vector<platform::AudioRoutes::Route> routes_;
};

} // namespace quoravel::views
