/*
 * Runs the output picker against a live mpv player with a private sound server beside it, and
 * checks which row is ticked, when a choice takes effect and how a vanished output is handled. The
 * player feeds the routes object, the menu is made from that, and the root controller presents the
 * menu in a key window. Engine reports arrive in their own time and are polled with waitUntil,
 * while settle steps the animations. The switching test is skipped when the sound server cannot
 * start.
 */
#include "platform/media/MpvMediaPlayer.h"
#include "platform/services/AudioRoutes.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "support/PrivateSoundServer.h"
#include "support/RunLoopFixture.h"
#include "support/ui/UiDriver.h"
#include "views/AudioRouteMenuViewController.h"
#include "views/MenuTableViewCell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace quoravel::views {
namespace {

using namespace platform::ui;

// The picker over the real engine's outputs (mpv with the null output,
// beside a sound server of the test's own, whose sink is an output to
// choose), shown from a key window; the engine's reports are waited for, the
// menu's animations stepped on the virtual clock.
class AudioRouteMenuTest : public test::RunLoopFixture {
protected:
    AudioRouteMenuTest() {
        // The environment is put in place before the player is created below, so the engine starts
        // up with it. Members die in reverse order, so the player also goes before the environment
        // and the server.
        if (server.running())
            environment.emplace(server);
        platform::MpvMediaPlayer::Options options;
        options.audioOutput = "null";
        player = platform::MpvMediaPlayer::create(options);
        routes = std::make_shared<platform::AudioRoutes>(player);
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void settle(double seconds) {
        advanceSeconds(seconds);
        drain();
        drain();
        window->layoutIfNeeded();
    }
    ~AudioRouteMenuTest() override {
        window.reset();
        Application::resetShared();
        Screen::resetMain();
    }

    test::PrivateSoundServer server;
    std::optional<test::PrivateSoundServer::ProcessEnvironment> environment;
    std::shared_ptr<platform::MpvMediaPlayer> player;
    std::shared_ptr<platform::AudioRoutes> routes;
    std::shared_ptr<Window> window = Window::create({0, 0, 375, 667});
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    test::ui::UiDriver driver{window, loop()};
};

TEST_F(AudioRouteMenuTest, listsTheOutputs_tickAtTheOneInUse_choiceSwitchesAfterTheMenuHasGone) {
    if (!server.running())
        GTEST_SKIP() << "no private PulseAudio server could start here: " << server.failure();
    ASSERT_TRUE(waitUntil([&] { return routes->hasAlternativeRoute(); }));
    auto list = routes->routes();
    // The second route can be any output that is not the default, so the test depends on no
    // particular sink name.
    auto other = std::find_if(list.begin(), list.end(), [](const auto& r) { return !r.isDefault; });
    ASSERT_NE(other, list.end());

    auto menu = AudioRouteMenuViewController::make(routes);
    root->present(menu, Animated::Yes);
    settle(0.5);
    // Rows are found by route name, while the label shows the description and falls back to the
    // name when that is empty.
    auto first = driver.find<MenuTableViewCell>("auto");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->checkView()->image()) << "the default output is in use";
    auto cell = driver.find<MenuTableViewCell>(other->name);
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->checkView()->image());
    EXPECT_EQ(cell->textLabel()->text(), other->description.empty() ? other->name : other->description);

    ASSERT_TRUE(driver.tap(*cell));
    drain();
    EXPECT_EQ(routes->selectedRoute(), "auto"); // not before the dismissal has ended
    settle(0.5);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return routes->selectedRoute() == other->name; }));
    EXPECT_TRUE(routes->isAlternativeRouteActive());

    // Cancel changes nothing.
    auto again = AudioRouteMenuViewController::make(routes);
    root->present(again, Animated::Yes);
    settle(0.5);
    ASSERT_TRUE(driver.tap("menu_close"));
    settle(0.5);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(routes->selectedRoute(), other->name);
}

TEST_F(AudioRouteMenuTest, anOutputGoneSinceTheMenuWasMade_isRefused_nothingChanges) {
    ASSERT_TRUE(waitUntil([&] { return !routes->routes().empty(); }));
    auto menu = AudioRouteMenuViewController::make(routes);
    ASSERT_FALSE(menu->shownRoutes().empty());
    player.reset(); // the engine's outputs go with it
    // Index 0 was a listed row when the menu was made, and 99 lies far outside a short list. Both
    // calls must return quietly although the player is gone.
    menu->menuViewControllerDismissedWithItemAtIndex(0);
    menu->menuViewControllerDismissedWithItemAtIndex(99);
    EXPECT_TRUE(routes->routes().empty());
    // A null routes object is accepted and counts as having no outputs, which leaves one row.
    EXPECT_EQ(AudioRouteMenuViewController::make(nullptr)->rowCount(), 1) << "Cancel alone";
}

} // namespace
} // namespace quoravel::views
