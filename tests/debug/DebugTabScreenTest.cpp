#include "bridge/ShowDebugMenuHandler.h"
#include "debug/CacheInspectorViewController.h"
#include "debug/DebugPlayerViewController.h"
#include "debug/DebugScreenFixture.h"
#include "debug/DebugViewController.h"
#include "debug/DownloadManagerViewController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controls/BarButtonItem.h"
#include "platform/ui/controllers/TabBar.h"
#include "platform/ui/scroll/TableView.h"

namespace quoravel::test {
namespace {

using namespace platform::ui;

// The page that registered "show_debug" with the debug screens' factory the
// program's container holds, as the script bridge registers it; a page
// script's call reaches the handler.
class DebugTabScreenTest : public DebugScreenFixture {
protected:
    DebugTabScreenTest() {
        factory = screens.debugScreens();
        handler = std::make_shared<bridge::ShowDebugMenuHandler>(page, [this] { return factory(); });
        show(page);
    }
    std::shared_ptr<DebugViewController> showDebug() {
        int replies = 0;
        handler->handle(nlohmann::json{{"ignored", true}}, [&](nlohmann::json) { ++replies; });
        settle(1.0);
        EXPECT_EQ(replies, 0) << "the script gets no reply";
        return std::dynamic_pointer_cast<DebugViewController>(page->presentedViewController()
                                                                   ? page->presentedViewController()->shared_from_this()
                                                                   : nullptr);
    }
    std::shared_ptr<ViewController> page = std::make_shared<ViewController>();
    DebugViewControllerFactory factory;
    std::shared_ptr<bridge::ShowDebugMenuHandler> handler;
};

TEST_F(DebugTabScreenTest, showDebug_presentsThreeTabsWithTheCacheInspectorFirst) {
    auto screen = showDebug();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->viewControllers().size(), 3u);
    const char* titles[] = {"Cache Inspector", "Debug Player", "Download Manager"};
    const ViewController* roots[] = {screen->cacheInspectorViewController().get(),
                                     screen->debugPlayerViewController().get(),
                                     screen->downloadManagerViewController().get()};
    for (std::size_t i = 0; i < 3; ++i) {
        auto navigation = std::dynamic_pointer_cast<NavigationController>(screen->viewControllers()[i]);
        ASSERT_TRUE(navigation) << i;
        EXPECT_EQ(navigation->tabBarItem().title, titles[i]);
        EXPECT_TRUE(navigation->tabBarItem().image) << titles[i] << ": its icon is built in";
        navigation->viewControllers()[0]->view(); // a tab not yet shown loads its screen late
        auto dismiss = navigation->viewControllers()[0]->navigationItem().rightBarButtonItem();
        ASSERT_TRUE(dismiss) << i;
        EXPECT_TRUE(dismiss->image()) << titles[i] << ": the dismiss button shows its arrow";
        ASSERT_EQ(navigation->viewControllers().size(), 1u);
        EXPECT_EQ(navigation->viewControllers()[0].get(), roots[i]);
    }
    EXPECT_EQ(screen->selectedIndex(), 0u);
    EXPECT_EQ(screen->cacheInspectorViewController()->delegate().get(), screen.get());
    EXPECT_EQ(screen->tabBar().barTintColor(), (Color{0x34 / 255.0, 0x49 / 255.0, 0x5e / 255.0, 1}));
    EXPECT_FALSE(screen->tabBar().isTranslucent());
    EXPECT_TRUE(screen->downloadManagerViewController()->isReloading() == false) << "only the visible tab reloads";

    ASSERT_TRUE(driver->tap("debug_tab_download_manager"));
    settle(0.5);
    EXPECT_EQ(screen->selectedIndex(), 2u);
    EXPECT_TRUE(screen->downloadManagerViewController()->isReloading());

    // Every call makes a fresh set of screens.
    ASSERT_TRUE(driver->tap("download_manager_dismiss"));
    settle(1.0);
    ASSERT_EQ(page->presentedViewController(), nullptr);
    auto another = showDebug();
    ASSERT_TRUE(another);
    EXPECT_NE(another, screen);
    EXPECT_NE(another->cacheInspectorViewController(), screen->cacheInspectorViewController());
    EXPECT_NE(another->debugPlayerViewController(), screen->debugPlayerViewController());
}

TEST_F(DebugTabScreenTest, showDebug_afterThePageHasGone_makesNothing) {
    int made = 0;
    auto gonePage = std::make_shared<ViewController>();
    bridge::ShowDebugMenuHandler late(gonePage, [&] {
        ++made;
        return factory();
    });
    gonePage.reset();
    late.handle(nlohmann::json::object(), {});
    settle(0.5);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(page->presentedViewController(), nullptr);
}

TEST_F(DebugTabScreenTest, dismissButton_closesTheWholeTabScreen) {
    auto screen = showDebug();
    ASSERT_TRUE(driver->tap("cache_inspector_dismiss"));
    settle(1.0);
    EXPECT_EQ(page->presentedViewController(), nullptr);
}

TEST_F(DebugTabScreenTest, choosingACachedItem_closesTheScreensAndNothingElse) {
    fill("/chosen/", 1048576);
    auto screen = showDebug();
    auto& table = *screen->cacheInspectorViewController()->tableView();
    ASSERT_EQ(table.numberOfRows(0), 1);
    ASSERT_TRUE(driver->selectRow(table, {0, 0}));
    settle(1.0);
    EXPECT_EQ(page->presentedViewController(), nullptr);
}

// A streaming cache whose folder can't be made is the machine's failure:
// the debug screen still opens, without the inspector's tab.
TEST_F(DebugTabScreenTest, withoutAStreamingCache_showDebugOpensThePlayerAndDownloadTabs) {
    screens.container().registerFactory<DataCache>([](platform::Container&) -> platform::Result<std::shared_ptr<DataCache>> {
        return platform::makeError("com.quoravel.test", 1, "the cache's folder could not be made");
    });
    auto screen = showDebug();
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->cacheInspectorViewController());
    ASSERT_EQ(screen->viewControllers().size(), 2u);
    const char* titles[] = {"Debug Player", "Download Manager"};
    for (std::size_t i = 0; i < 2; ++i) {
        auto navigation = std::dynamic_pointer_cast<NavigationController>(screen->viewControllers()[i]);
        ASSERT_TRUE(navigation) << i;
        EXPECT_EQ(navigation->tabBarItem().title, titles[i]);
    }
    EXPECT_EQ(screen->selectedIndex(), 0u);
    ASSERT_TRUE(driver->tap("debug_player_dismiss"));
    settle(1.0);
    EXPECT_EQ(page->presentedViewController(), nullptr);
}

} // namespace
} // namespace quoravel::test

namespace quoravel::test {
namespace {

using namespace platform::ui;

// The debug player in a desktop window wider than high, and in a phone's
// tall one: every part is on screen above the tab bar, the artwork covers
// neither drawing nor the scrubber, and the scrubber has room to drag.
TEST_F(DebugTabScreenTest, debugPlayer_wideAndTallWindows_showEveryPartAboveTheTabBarWithoutOverlap) {
    auto screen = showDebug();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(driver->tap("debug_tab_debug_player"));
    settle(0.5);
    auto player = screen->debugPlayerViewController();
    struct Case {
        const char* name;
        Rect bounds;
    };
    for (const Case& c : {Case{"wide", {0, 0, 900, 600}}, Case{"tall", {0, 0, 375, 667}}}) {
        SCOPED_TRACE(c.name);
        Screen::main().bounds = c.bounds;
        window->setFrame(c.bounds);
        settle(0.5);
        auto inWindow = [](const View& view) { return view.convertRectTo(view.bounds(), nullptr); };
        const Rect tabBar = inWindow(screen->tabBar());
        const Rect artwork = inWindow(*player->artworkView());
        const Rect slider = inWindow(*player->slider());
        const Rect data = inWindow(*player->visualiseDataView());
        const Rect requests = inWindow(*player->visualiseRequestsView());
        ASSERT_NEAR(tabBar.maxY(), c.bounds.height(), 0.5);
        EXPECT_GT(artwork.width(), 100);
        EXPECT_NEAR(artwork.width(), artwork.height(), 0.5);
        EXPECT_GT(slider.width(), 150) << "the scrubber has room to drag";
        EXPECT_GT(data.height(), 19);
        for (const auto& [name, part] : {std::pair{"artwork", artwork}, std::pair{"scrubber", slider},
                                         std::pair{"downloaded data", data}, std::pair{"requests", requests}}) {
            SCOPED_TRACE(name);
            EXPECT_GE(part.minX(), -0.5);
            EXPECT_LE(part.maxX(), c.bounds.width() + 0.5);
            EXPECT_LE(part.maxY(), tabBar.minY() + 0.5) << "under the tab bar";
        }
        for (const auto& [name, part] : {std::pair{"scrubber", slider}, std::pair{"downloaded data", data},
                                         std::pair{"requests", requests}}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(artwork.intersection(part).isEmpty()) << "the artwork covers it";
        }
    }
}

} // namespace
} // namespace quoravel::test
