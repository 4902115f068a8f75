/*
 * Checks the parent and child rules of view controllers as a hand-written container meets them:
 * the order of calls in an animated swap, the view that loads on first access, and the refusal of
 * a cycle. The container's part is to add the child, place its view and then report the move, and
 * to do the reverse when taking a child out.
 */
#include "ControllerTestSupport.h"

#include <gmock/gmock.h>

namespace quoravel::platform::ui {
namespace {

using test::ui::ControllerFixture;
using ::testing::ElementsAre;

class ContainmentTest : public ControllerFixture {};

TEST_F(ContainmentTest, crossDissolveSwap_ordersCallsAndFadesOverThreeTenths) {
    auto container = make("Container");
    auto oldChild = make("Old");
    container->addChildViewController(oldChild);
    container->view()->addSubview(oldChild->view());
    // addChildViewController gives the "will move" call itself, but the "did move" call is left to
    // the container, once the view is in place.
    oldChild->didMoveToParentViewController(container.get());
    show(container);
    EXPECT_EQ(oldChild->appearanceState(), ViewController::AppearanceState::Appeared);

    auto newChild = make("New");
    container->addChildViewController(newChild);
    // Leaving is the mirror image: the container announces it here, and
    // removeFromParentViewController in the completion gives the "did move" call.
    oldChild->willMoveToParentViewController(nullptr);
    // This loads the view and gives viewWillAppear(1). The transition must notice that and not
    // begin it again, so the log has the call just once.
    newChild->beginAppearanceTransition(true, true); // as a container that begins it itself
    bool finished = false;
    container->transitionFromViewController(oldChild, newChild, 0.3, ViewTransition::CrossDissolve,
                                            AnimationOptions::None, {}, [&](bool done) {
                                                oldChild->removeFromParentViewController();
                                                // viewDidAppear(1) is logged before
                                                // Old.didMoveToParent(none), so it was given before
                                                // this block ran, and this call must not give it
                                                // twice.
                                                newChild->endAppearanceTransition();
                                                log->push_back("completion");
                                                finished = done;
                                            });
    EXPECT_THAT(*log, ElementsAre("New.willMoveToParent(some)", "Old.willMoveToParent(none)", "New.viewDidLoad",
                                  "New.viewWillAppear(1)", "Old.viewWillDisappear(1)"));
    EXPECT_EQ(newChild->viewIfLoaded()->frame(), oldChild->viewIfLoaded()->frame());
    // Half of the 0.3 seconds. The presentation layer holds the value in flight, and the wide
    // bounds leave room for any easing curve.
    settle(0.15);
    double alpha = newChild->viewIfLoaded()->layer().presentation().opacity;
    EXPECT_GT(alpha, 0.1);
    EXPECT_LT(alpha, 0.9);
    EXPECT_TRUE(inWindow(*oldChild)) << "both views show during the swap";
    settle(0.2);
    EXPECT_TRUE(finished);
    // New.didMoveToParent is absent because this test, acting as the container, never calls it.
    EXPECT_THAT(*log, ElementsAre("New.willMoveToParent(some)", "Old.willMoveToParent(none)", "New.viewDidLoad",
                                  "New.viewWillAppear(1)", "Old.viewWillDisappear(1)", "Old.viewDidDisappear(1)",
                                  "New.viewDidAppear(1)", "Old.didMoveToParent(none)", "completion"));
    EXPECT_FALSE(inWindow(*oldChild));
    EXPECT_EQ(oldChild->viewIfLoaded()->alpha(), 1) << "the old view is left as it was";
    EXPECT_THAT(container->childViewControllers(), ElementsAre(newChild));
}

TEST_F(ContainmentTest, lazyView_loadsOnceOnFirstAccess) {
    struct Counting : ViewController {
        int loads = 0, didLoads = 0;
        void loadView() override {
            ++loads;
            setView(View::create({0, 0, 10, 10}));
        }
        void viewDidLoad() override { ++didLoads; }
    };
    auto controller = std::make_shared<Counting>();
    // Asking whether the view is loaded must not load it.
    EXPECT_FALSE(controller->isViewLoaded());
    controller->view();
    controller->view();
    EXPECT_EQ(controller->loads, 1);
    EXPECT_EQ(controller->didLoads, 1);
    // The width of 10 comes from loadView, so the view handed out is the one set there.
    EXPECT_EQ(controller->view()->frame().width(), 10);
}

TEST_F(ContainmentTest, addingAnAncestorAsChild_isRefused) {
    auto parent = make("Parent");
    auto child = make("Child");
    parent->addChildViewController(child);
    testing::internal::CaptureStderr();
    // Parent already holds Child, so this would close a loop in which a walk up the parents never
    // ends. The refusal writes to stderr and leaves both controllers' links as they were.
    child->addChildViewController(parent);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_EQ(parent->parentViewController(), nullptr);
    EXPECT_TRUE(child->childViewControllers().empty());
}

} // namespace
} // namespace quoravel::platform::ui
