#include "ShellFixture.h"

#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "player/FullPlayerViewController.h"
#include "player/SwipeableArtwork.h"
#include "shell/VerticalPanTransition.h"
#include "support/ScreenContainer.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quoravel::test {
namespace {

using platform::ui::AffineTransform;
using platform::ui::ViewController;
using player::FullPlayerViewController;

// The screen that slides up and is dragged down to close: the program's
// full player, made by its container, over an empty queue.
class VerticalPanTransitionTest : public ShellFixture {
protected:
    VerticalPanTransitionTest() {
        platform::ui::Screen::resetMain();
        window = platform::ui::Window::create({0, 0, 375, 667});
        root = std::make_shared<ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        drain();
    }
    ~VerticalPanTransitionTest() override {
        // The screens call into the container; they go first.
        root.reset();
        window.reset();
        platform::ui::Screen::resetMain();
    }
    std::shared_ptr<FullPlayerViewController> presentPlayer() {
        auto player = screens.fullPlayer();
        root->present(player, platform::ui::Animated::Yes);
        return player;
    }
    // High on the artwork, where the drag to close is taken, so the finger
    // stays on the screen.
    platform::ui::Point grip(FullPlayerViewController& player) {
        window->layoutIfNeeded();
        const auto& artwork = player.artworkView();
        const auto frame = artwork->convertRectTo(artwork->bounds(), nullptr);
        return {frame.midX(), frame.minY() + 5};
    }
    static bool interactive(FullPlayerViewController& player) {
        return player.verticalPanTransition()->interactor()->isInteractive();
    }

    ScreenContainer screens;
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<ViewController> root;
};

TEST_F(VerticalPanTransitionTest, present_slidesUpFromBottomEdge) {
    auto player = presentPlayer();
    EXPECT_TRUE(player->verticalPanTransition()->animationIsPresenting());
    EXPECT_EQ(player->view()->layer().presentation().transform, AffineTransform::translation(0, 667));
    advanceSeconds(0.4);
    EXPECT_EQ(player->view()->transform(), AffineTransform::identity());
    EXPECT_EQ(root->presentedViewController(), player.get());
    EXPECT_EQ(player->view()->frame(), (platform::ui::Rect{0, 0, 375, 667}));
}

TEST_F(VerticalPanTransitionTest, dragDown_dismissesPastHalfOrOnFlickElseSnapsBack) {
    struct Case {
        const char* name;
        double distance;
        double speed;
        bool dismissed;
    };
    const Case cases[] = {
        {"short slow drag", 200, 300, false},
        {"past half, slow", 400, 300, true},
        {"short fast flick", 150, 3000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = presentPlayer();
        advanceSeconds(0.4);
        ui::UiDriver driver(window, loop());
        const auto start = grip(*player);
        ASSERT_LT(start.y + c.distance, 667);
        // A finger reports about once a frame.
        driver.drag(start, {start.x, start.y + c.distance}, c.speed,
                    std::max(12, static_cast<int>(c.distance / c.speed * 60)));
        advanceSeconds(1.0);
        EXPECT_FALSE(interactive(*player));
        EXPECT_EQ(root->presentedViewController() == nullptr, c.dismissed);
        if (!c.dismissed) {
            EXPECT_EQ(player->view()->transform(), AffineTransform::identity());
            root->dismiss(platform::ui::Animated::No);
            advanceSeconds(0.5);
        }
        ASSERT_EQ(root->presentedViewController(), nullptr);
    }
}

TEST_F(VerticalPanTransitionTest, dismissWithoutDrag_isNotInteractive) {
    auto player = presentPlayer();
    advanceSeconds(0.4);
    player->dismiss(platform::ui::Animated::Yes);
    EXPECT_FALSE(player->verticalPanTransition()->animationIsPresenting());
    EXPECT_FALSE(interactive(*player));
    advanceSeconds(0.4);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

} // namespace
} // namespace quoravel::test
