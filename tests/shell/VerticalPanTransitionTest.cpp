#include "ShellFixture.h"

#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "shell/VerticalPanTransition.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>

namespace quoravel::test {
namespace {

using platform::ui::AffineTransform;
using platform::ui::ModalPresentationStyle;
using platform::ui::ViewController;
using shell::VerticalPanInteractiveTransition;
using shell::VerticalPanTransition;

// A screen shown like the full player: slides up, dragged down to close.
class PlayerLike : public ViewController,
                   public shell::VerticalPanInteractiveTransitionDelegate {
public:
    void viewDidLoad() override {
        view()->setAccessibilityIdentifier("Player Like");
        interactor = VerticalPanInteractiveTransition::create();
        view()->addGestureRecognizer(interactor->panGestureRecognizer());
        transition->setInteractor(interactor);
        interactor->setDelegate(std::dynamic_pointer_cast<PlayerLike>(shared_from_this()));
    }
    double verticalPanMaximumHeight(VerticalPanInteractiveTransition&) override { return view()->frame().height(); }
    void verticalPanDidStart(VerticalPanInteractiveTransition&) override { dismiss(platform::ui::Animated::Yes); }

    std::shared_ptr<VerticalPanTransition> transition = VerticalPanTransition::create();
    std::shared_ptr<VerticalPanInteractiveTransition> interactor;
};

class VerticalPanTransitionTest : public ShellFixture {
protected:
    VerticalPanTransitionTest() {
        window = platform::ui::Window::create({0, 0, 375, 667});
        root = std::make_shared<ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        drain();
    }
    std::shared_ptr<PlayerLike> presentPlayer() {
        auto player = std::make_shared<PlayerLike>();
        player->setModalPresentationStyle(ModalPresentationStyle::Custom);
        player->setTransitioningDelegate(player->transition);
        root->present(player, platform::ui::Animated::Yes);
        return player;
    }
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<ViewController> root;
};

TEST_F(VerticalPanTransitionTest, present_slidesUpFromBottomEdge) {
    auto player = presentPlayer();
    EXPECT_TRUE(player->transition->animationIsPresenting());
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
        driver.drag({187, 100}, {187, 100 + c.distance}, c.speed, 12);
        advanceSeconds(1.0);
        EXPECT_FALSE(player->interactor->isInteractive());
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
    EXPECT_FALSE(player->transition->animationIsPresenting());
    advanceSeconds(0.4);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

} // namespace
} // namespace quoravel::test
