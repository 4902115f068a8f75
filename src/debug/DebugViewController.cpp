#include "debug/DebugViewController.h"

#include "debug/DebugPlayerViewController.h"
#include "debug/DownloadManagerViewController.h"
#include "platform/ui/Image.h"
#include "platform/ui/controllers/NavigationBar.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/TabBar.h"

namespace quoravel {

using namespace platform::ui;

DebugViewController::DebugViewController(std::shared_ptr<DebugPlayerViewController> debugPlayerViewController,
                                         std::shared_ptr<CacheInspectorViewController> cacheInspectorViewController,
                                         std::shared_ptr<DownloadManagerViewController> downloadManagerViewController)
    : cacheInspectorViewController_(std::move(cacheInspectorViewController)),
      debugPlayerViewController_(std::move(debugPlayerViewController)),
      downloadManagerViewController_(std::move(downloadManagerViewController)) {}

void DebugViewController::viewDidLoad() {
    TabBarController::viewDidLoad();
    // Without the streaming cache (its folder could not be made) there is
    // no inspector, and no tab for it.
    if (cacheInspectorViewController_)
        cacheInspectorViewController_->setDelegate(
            std::static_pointer_cast<DebugViewController>(shared_from_this()));

    struct Tab {
        std::shared_ptr<ViewController> root;
        const char* title;
        const char* image;
        const char* identifier;
    };
    const Tab tabs[] = {
        {cacheInspectorViewController_, "Cache Inspector", "Icon Listen Later", "debug_tab_cache_inspector"},
        {debugPlayerViewController_, "Debug Player", "Icon Play Queue", "debug_tab_debug_player"},
        {downloadManagerViewController_, "Download Manager", "Icon Uploads", "debug_tab_download_manager"},
    };
    std::vector<std::shared_ptr<ViewController>> controllers;
    for (const auto& tab : tabs) {
        if (!tab.root)
            continue;
        auto navigation = NavigationController::create(tab.root);
        // The screens lay their content out from their top edge: an opaque
        // bar keeps the size strip and first rows out from under it.
        navigation->navigationBar().setTranslucent(false);
        auto& item = navigation->tabBarItem();
        item.title = tab.title;
        item.image = Image::named(tab.image);
        item.accessibilityIdentifier = tab.identifier;
        controllers.push_back(std::move(navigation));
    }
    setViewControllers(std::move(controllers));
    setSelectedIndex(0);

    tabBar().setBarTintColor(Color{0x34 / 255.0, 0x49 / 255.0, 0x5e / 255.0, 1});
    tabBar().setTintColor(Color::white());
    tabBar().setTranslucent(false);
    tabBar().setOpaque(true);
}

} // namespace quoravel
