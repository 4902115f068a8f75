/*
 * Runs the cross-fade through a real navigation controller in a visible window. Each animated push
 * or pop asks the delegate for an animation; the delegate records the operation and returns a new
 * transition. The tests then advance time in steps and read the opacity on screen from the
 * presentation layer, since a view's own alpha does not show how far a fade has come.
 */
#include "ShellFixture.h"

#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/NavigationController.h"
#include "shell/NavigationControllerCrossDisolveTransition.h"

#include <gtest/gtest.h>

namespace quoravel::test {
namespace {

using namespace platform::ui;
using shell::NavigationControllerCrossDisolveTransition;

// A navigation controller whose delegate hands out the cross-fade for every
// push and pop, as a screen that installs it would.
class CrossFading : public NavigationControllerDelegate {
public:
    std::shared_ptr<AnimatedTransitioning> animationControllerForOperation(NavigationController&,
                                                                           NavigationOperation operation,
                                                                           ViewController&, ViewController&) override {
        operations.push_back(operation);
        return NavigationControllerCrossDisolveTransition::create();
    }
    std::vector<NavigationOperation> operations;
};

class CrossDisolveTransitionTest : public ShellFixture {
protected:
    // The delegate is set before any push so that every operation goes through it. Layout and the
    // drain come last, giving the first page its final frame before a test reads it.
    CrossDisolveTransitionTest() {
        window = Window::create({0, 0, 375, 667});
        navigation = NavigationController::create(first);
        navigation->setDelegate(delegate);
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
        drain();
    }
    double shownAlpha(ViewController& controller) { return controller.view()->layer().presentation().opacity; }

    std::shared_ptr<Window> window;
    std::shared_ptr<ViewController> first = std::make_shared<ViewController>();
    std::shared_ptr<ViewController> second = std::make_shared<ViewController>();
    std::shared_ptr<NavigationController> navigation;
    std::shared_ptr<CrossFading> delegate = std::make_shared<CrossFading>();
};

TEST_F(CrossDisolveTransitionTest, push_fadesTheNewPageInOverTheOldOneInTwoTenths) {
    // Read before the push, because the old page leaves the window when the transition ends.
    const Rect oldFrame = first->view()->frame();
    navigation->pushViewController(second, Animated::Yes);
    ASSERT_EQ(delegate->operations, std::vector<NavigationOperation>{NavigationOperation::Push});
    EXPECT_EQ(second->view()->frame(), oldFrame) << "the new page takes the old page's place";
    EXPECT_DOUBLE_EQ(shownAlpha(*second), 0);
    EXPECT_TRUE(first->view()->superview()) << "the old page stays under it while it fades in";

    advanceSeconds(0.1);
    // The wide tolerance, 0.25 to 0.75, leaves room for an easing curve.
    EXPECT_NEAR(shownAlpha(*second), 0.5, 0.25) << "halfway";
    EXPECT_NE(shownAlpha(*second), 1);
    EXPECT_DOUBLE_EQ(shownAlpha(*first), 1) << "the old page is not faded";

    // 0.1 + 0.15 = 0.25 seconds, just past the 0.2 second fade, so the transition has finished and
    // its clean-up can be checked.
    advanceSeconds(0.15);
    EXPECT_DOUBLE_EQ(shownAlpha(*second), 1);
    EXPECT_EQ(second->view()->alpha(), 1);
    EXPECT_EQ(navigation->topViewController(), second.get());
    EXPECT_FALSE(first->view()->superview()) << "the navigation controller took the old page away";
    EXPECT_EQ(NavigationControllerCrossDisolveTransition().transitionDuration(nullptr), 0.2);
}

TEST_F(CrossDisolveTransitionTest, pop_fadesThePreviousPageBackIn) {
    navigation->pushViewController(second, Animated::Yes);
    // Lets the push finish first, so that the pop starts from a settled page.
    advanceSeconds(0.3);
    navigation->popViewController(Animated::Yes);
    ASSERT_EQ(delegate->operations.size(), 2u);
    EXPECT_EQ(delegate->operations[1], NavigationOperation::Pop);
    // The returning page starts fully transparent, although it was opaque when it was covered.
    EXPECT_DOUBLE_EQ(shownAlpha(*first), 0);
    advanceSeconds(0.1);
    // Strictly between 0 and 1 shows a fade in progress and not a jump.
    EXPECT_GT(shownAlpha(*first), 0);
    EXPECT_LT(shownAlpha(*first), 1);
    advanceSeconds(0.15);
    EXPECT_DOUBLE_EQ(shownAlpha(*first), 1);
    EXPECT_EQ(navigation->topViewController(), first.get());
    EXPECT_FALSE(second->view()->superview());
}

} // namespace
} // namespace quoravel::test
