/*
 * Checks the order of appearance calls, the state and the view hierarchy while one view controller
 * presents or dismisses another. Each test builds controllers that write to a shared log, starts a
 * transition and compares the log before and after settle has moved time along. SlideTransition
 * stands in as the custom animator: the presentation asks it for an animator, and for an
 * interactor on dismissal, then runs animateTransition, whose last act is to report to the
 * context. InteractiveDismissalTest starts its tests inside a dismissal held by a percent-driven
 * interactor, so the test and not the clock moves the view.
 */
#include "ControllerTestSupport.h"

#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/PercentDrivenInteractiveTransition.h"
#include "platform/ui/controllers/TransitionContext.h"

#include <gmock/gmock.h>

namespace quoravel::platform::ui {
namespace {

using test::ui::CallLog;
using test::ui::ControllerFixture;
using ::testing::ElementsAre;

class PresentationTest : public ControllerFixture {};

// Slides the presented view up and down, like the full player's transition:
// linear while a finger drives it.
class SlideTransition : public TransitioningDelegate,
                        public AnimatedTransitioning,
                        public std::enable_shared_from_this<SlideTransition> {
public:
    // Notes the direction and hands back this same object as the animator, so animateTransition
    // later reads the flag set here. shared_from_this needs the object to be owned by a shared_ptr
    // already, hence make_shared at each use.
    std::shared_ptr<AnimatedTransitioning> animationControllerForPresented(ViewController&, ViewController&,
                                                                         ViewController&) override {
        presenting = true;
        return shared_from_this();
    }
    std::shared_ptr<AnimatedTransitioning> animationControllerForDismissed(ViewController&) override {
        presenting = false;
        return shared_from_this();
    }
    // Null means the dismissal runs by the clock. Both an interactor and the interactive flag are
    // needed, so a test can keep its interactor and still ask for a plain dismissal by clearing
    // the flag.
    std::shared_ptr<InteractiveTransitioning> interactionControllerForDismissal(AnimatedTransitioning&) override {
        return interactor && interactive ? interactor : nullptr;
    }
    double transitionDuration(const TransitionContext*) override { return 0.3; }
    // Presenting puts the view into the container one container height down and animates it to 0;
    // dismissing animates it from where it stands down to that height. Both ways end in the same
    // done block, which tells the context whether the transition went through.
    void animateTransition(TransitionContext& context) override {
        contexts.push_back(context.weak_from_this());
        auto container = context.containerView();
        double height = container->frame().height();
        std::weak_ptr<TransitionContext> weak = context.weak_from_this();
        // The block takes a weak reference so that a pending animation doesn't keep the context,
        // and through it the controllers, alive. If the context has gone by then, there is nobody
        // to report to and the block does nothing. After a cancel it passes false, which is what
        // leaves the presentation in place.
        auto done = [weak](bool) {
            if (auto c = weak.lock())
                c->completeTransition(!c->transitionWasCancelled());
        };
        if (presenting) {
            auto view = context.viewControllerForKey(TransitionKey::To)->view();
            // The frame is set while the transform is still the identity, and the view is moved
            // down before it enters the container, so it isn't seen at its final place first.
            view->setFrame(container->bounds());
            view->setTransform(AffineTransform::translation(0, height));
            container->addSubview(view);
            View::animate(0.3, [view] { view->setTransform(AffineTransform::identity()); }, done);
        } else {
            // On the way out the moving view is the From controller's. The animator leaves it in
            // the container at the end; taking it out is left to the code that ran the transition.
            auto view = context.viewControllerForKey(TransitionKey::From)->view();
            // With a linear curve the offset is the fraction times the height, so an update of 0.6
            // puts the view at 0.6 of the height. An eased curve would set the view apart from the
            // finger.
            auto curve = interactive ? AnimationOptions::CurveLinear : AnimationOptions::CurveEaseOut;
            View::animate(0.3, 0, curve, [view, height] { view->setTransform(AffineTransform::translation(0, height)); },
                          done);
        }
    }

    bool presenting = false;
    bool interactive = false;
    std::shared_ptr<PercentDrivenInteractiveTransition> interactor;
    std::vector<std::weak_ptr<TransitionContext>> contexts; // the context holds its animator
};

// Reads the offset as it is on screen at this moment. The view's own transform holds the
// animation's end value from the start, so it couldn't show a transition halfway. The view must be
// loaded, since the pointer isn't checked.
double shownOffset(const ViewController& controller) {
    return controller.viewIfLoaded()->layer().presentation().transform.ty;
}

TEST_F(PresentationTest, present_fullScreen_coversPresenterWithBothPairsInOrder) {
    auto a = make("A");
    show(a);
    auto b = make("B");
    bool presented = false;
    a->present(b, Animated::Yes, [&] { log->push_back("completion"); presented = true; });

    // Loading and both "will" calls happen inside present itself, before any time passes. The
    // "did" calls and the completion wait for the animation's end.
    EXPECT_THAT(*log, ElementsAre("B.viewDidLoad", "A.viewWillDisappear(1)", "B.viewWillAppear(1)"));
    EXPECT_EQ(a->presentedViewController(), b.get());
    EXPECT_EQ(b->presentingViewController(), a.get());
    EXPECT_TRUE(b->isBeingPresented());
    // Stops inside the animation to prove that the view really travels: strictly between 0 and the
    // screen height, with the completion still outstanding. The next 0.2 s bring the total to 0.35
    // s, past the end.
    settle(0.15);
    double halfway = shownOffset(*b);
    EXPECT_GT(halfway, 0);
    EXPECT_LT(halfway, Screen::main().bounds.height());
    EXPECT_FALSE(presented);

    settle(0.2);
    EXPECT_TRUE(presented);
    EXPECT_THAT(*log, ElementsAre("B.viewDidLoad", "A.viewWillDisappear(1)", "B.viewWillAppear(1)",
                                  "A.viewDidDisappear(1)", "B.viewDidAppear(1)", "completion"));
    EXPECT_FALSE(inWindow(*a)) << "a full-screen presentation takes the presenter's view out";
    EXPECT_TRUE(inWindow(*b));
    EXPECT_EQ(shownOffset(*b), 0);

    log->clear();
    // Here the presented controller dismisses itself; the custom test below asks the presenter
    // instead. Both must end the same presentation.
    b->dismiss(Animated::Yes, [&] { log->push_back("completion"); });
    EXPECT_THAT(*log, ElementsAre("B.viewWillDisappear(1)", "A.viewWillAppear(1)"));
    EXPECT_TRUE(inWindow(*a)) << "the presenter comes back under the dismissal";
    settle(0.35);
    EXPECT_THAT(*log, ElementsAre("B.viewWillDisappear(1)", "A.viewWillAppear(1)", "B.viewDidDisappear(1)",
                                  "A.viewDidAppear(1)", "completion"));
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_EQ(b->presentingViewController(), nullptr);
    EXPECT_FALSE(inWindow(*b));
    EXPECT_EQ(window->subviews().size(), 1u) << "the presentation's container is gone";
}

TEST_F(PresentationTest, present_notAnimated_completesAtOnceInTheSameOrder) {
    auto a = make("A");
    show(a);
    auto b = make("B");
    // A style is set although nothing is animated, to show that it adds no delay: the whole
    // sequence is in the log when present returns, with 0 as the animated flag.
    b->setModalTransitionStyle(ModalTransitionStyle::CrossDissolve);
    a->present(b, Animated::No, [&] { log->push_back("completion"); });
    EXPECT_THAT(*log, ElementsAre("B.viewDidLoad", "A.viewWillDisappear(0)", "B.viewWillAppear(0)",
                                  "A.viewDidDisappear(0)", "B.viewDidAppear(0)", "completion"));
}

TEST_F(PresentationTest, present_custom_presenterStaysVisibleWithoutDisappearCalls) {
    auto a = make("A");
    show(a);
    auto transition = std::make_shared<SlideTransition>();
    auto b = make("B");
    b->setModalPresentationStyle(ModalPresentationStyle::Custom);
    b->setTransitioningDelegate(transition);
    a->present(b, Animated::Yes, [&] { log->push_back("completion"); });
    ASSERT_EQ(transition->contexts.size(), 1u);
    // The animator keeps weak references, so locking one also proves that the context is alive
    // while the transition runs. The strong pointer held here keeps the reference below valid.
    auto contextPointer = transition->contexts.front().lock();
    ASSERT_TRUE(contextPointer);
    auto& context = *contextPointer;
    EXPECT_EQ(context.viewControllerForKey(TransitionKey::From).get(), a.get());
    EXPECT_EQ(context.viewControllerForKey(TransitionKey::To).get(), b.get());
    EXPECT_EQ(context.viewForKey(TransitionKey::From), nullptr) << "the presenter's view is not the animator's";
    EXPECT_EQ(context.viewForKey(TransitionKey::To), b->view());
    settle(0.35);
    // A has no entries because its view stays in the window under a custom presentation, so it
    // neither disappears now nor reappears on the dismissal.
    EXPECT_THAT(*log, ElementsAre("B.viewDidLoad", "B.viewWillAppear(1)", "B.viewDidAppear(1)", "completion"));
    EXPECT_TRUE(inWindow(*a));
    EXPECT_TRUE(inWindow(*b));

    log->clear();
    a->dismiss(Animated::Yes, [&] { log->push_back("completion"); });
    settle(0.35);
    EXPECT_THAT(*log, ElementsAre("B.viewWillDisappear(1)", "B.viewDidDisappear(1)", "completion"));
    EXPECT_FALSE(inWindow(*b)) << "the machinery takes the dismissed view out, not the animator";
    EXPECT_TRUE(inWindow(*a));
}

TEST_F(PresentationTest, dismiss_fromChildOfPresentedNavigationController_dismissesTheNavigationController) {
    auto a = make("A");
    show(a);
    auto page = make("Page");
    auto navigation = NavigationController::create(page);
    a->present(navigation, Animated::Yes);
    settle(0.35);
    // The page was not presented itself. The answer comes through the navigation controller that
    // holds it, and dismiss on the page takes the same way up. Only the page and A write to the
    // log.
    EXPECT_EQ(page->presentingViewController(), a.get());
    log->clear();
    page->dismiss(Animated::Yes, [&] { log->push_back("completion"); });
    settle(0.35);
    EXPECT_THAT(*log, ElementsAre("Page.viewWillDisappear(1)", "A.viewWillAppear(1)", "Page.viewDidDisappear(1)",
                                  "A.viewDidAppear(1)", "completion"));
    EXPECT_EQ(a->presentedViewController(), nullptr);
}

// A presented controller that is its own transition's animator, as the
// queue and the feedback screens are: its record holds it while it moves.
class SlidingController : public ViewController, public TransitioningDelegate {
public:
    std::shared_ptr<AnimatedTransitioning> animationControllerForPresented(ViewController& presented,
                                                                         ViewController& presenter,
                                                                         ViewController& source) override {
        // Called for its effect on the direction flag; the pointer it returns is dropped, since it
        // would keep the slide alive but not this controller.
        slide->animationControllerForPresented(presented, presenter, source);
        // The aliasing constructor gives a pointer to the slide that shares ownership of the
        // controller. Whoever holds the animator therefore holds the controller too, which makes
        // the ownership loop that the window test has to see broken.
        return std::shared_ptr<AnimatedTransitioning>(shared_from_this(), slide.get());
    }
    std::shared_ptr<AnimatedTransitioning> animationControllerForDismissed(ViewController& dismissed) override {
        slide->animationControllerForDismissed(dismissed);
        return std::shared_ptr<AnimatedTransitioning>(shared_from_this(), slide.get());
    }

    std::shared_ptr<SlideTransition> slide = std::make_shared<SlideTransition>();
};

// A window that goes while a presentation or its dismissal runs (the
// program closing, a page stack dropped with its screen) takes both
// controllers with it, though the transition's end never comes (its clock
// stopped with it) and its completion holds the presented controller, as a
// share sheet's does until it has reported: nothing they observe or hold
// outlives them.
TEST_F(PresentationTest, windowGoneMidTransition_presenterAndPresentedGoWithIt) {
    enum class Kind { FullScreen, Custom, OwnAnimator };
    struct Case {
        const char* name;
        Kind kind;
        bool dismissing;
    } cases[] = {
        {"full screen, presenting", Kind::FullScreen, false},
        {"full screen, dismissing", Kind::FullScreen, true},
        {"custom, presenting", Kind::Custom, false},
        {"custom, dismissing", Kind::Custom, true},
        {"its own animator, presenting", Kind::OwnAnimator, false},
        {"its own animator, dismissing", Kind::OwnAnimator, true},
    };
    // Shared by the full-screen and custom cases and alive past each of them. It can't keep a
    // case's controllers alive, because it stores its contexts weakly.
    auto transition = std::make_shared<SlideTransition>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The weak pointers sit outside the inner scope and the strong ones inside it. When the
        // scope ends, the test holds neither controller, so anything still alive after
        // replaceWindow is held by the transition or by something it registered.
        std::weak_ptr<ViewController> presenter, presented;
        {
            auto a = make("A");
            show(a);
            std::shared_ptr<ViewController> b;
            if (c.kind == Kind::OwnAnimator) {
                auto sliding = std::make_shared<SlidingController>();
                sliding->setTransitioningDelegate(sliding);
                b = sliding;
            } else {
                b = make("B");
                b->setTransitioningDelegate(transition);
            }
            b->setModalPresentationStyle(c.kind == Kind::FullScreen ? ModalPresentationStyle::FullScreen
                                                                    : ModalPresentationStyle::Custom);
            // The empty block exists for its capture: it holds b for as long as the completion is
            // kept, so dropping the transition must drop the completion as well.
            a->present(b, Animated::Yes, [b] {});
            if (c.dismissing) {
                // A dismissal needs a finished presentation, so this one is run to its end first.
                // The dismissal then gets no time at all and is still running when the window
                // goes.
                settle(0.35);
                a->dismiss(Animated::Yes, [b] {});
            }
            // Without this check a transition that had already finished would let the case pass
            // without testing anything.
            ASSERT_TRUE(c.dismissing ? b->isBeingDismissed() : b->isBeingPresented());
            presenter = a;
            presented = b;
        }
        replaceWindow();
        EXPECT_TRUE(presenter.expired());
        EXPECT_TRUE(presented.expired());
    }
}

// Presents B over A, lets that finish, then starts an interactive dismissal. Each test begins with
// the dismissal under way at 0 and the log holding just what the dismissal has written.
class InteractiveDismissalTest : public PresentationTest {
public:
    void SetUp() override {
        a = make("A");
        show(a);
        transition = std::make_shared<SlideTransition>();
        transition->interactor = std::make_shared<PercentDrivenInteractiveTransition>();
        b = make("B");
        b->setModalPresentationStyle(ModalPresentationStyle::Custom);
        b->setTransitioningDelegate(transition);
        a->present(b, Animated::Yes);
        settle(0.35);
        // Set before dismiss, which is when the delegate is asked for an interactor and the
        // animator picks its curve. The log is cleared in between so that the presentation's
        // entries don't mix with the dismissal's.
        transition->interactive = true;
        log->clear();
        b->dismiss(Animated::Yes, [this] { log->push_back("completion"); });
    }

    std::shared_ptr<test::ui::Recording<>> a, b;
    std::shared_ptr<SlideTransition> transition;
};

TEST_F(InteractiveDismissalTest, finishPastThreshold_followsTheFingerThenCompletes) {
    auto& interactor = *transition->interactor;
    double height = Screen::main().bounds.height();
    EXPECT_TRUE(interactor.isDriving());
    EXPECT_THAT(*log, ElementsAre("B.viewWillDisappear(1)"));
    interactor.updateInteractiveTransition(0.6);
    EXPECT_NEAR(shownOffset(*b), 0.6 * height, 0.5);
    // Two seconds are far more than the 0.3 s duration, so a transition still tied to the clock
    // would have ended here.
    settle(2.0);
    EXPECT_NEAR(shownOffset(*b), 0.6 * height, 0.5) << "the clock does not move a held transition";
    EXPECT_THAT(*log, ElementsAre("B.viewWillDisappear(1)"));
    EXPECT_TRUE(b->isBeingDismissed());

    // At double speed the remaining 0.4 of the way takes 0.06 s instead of 0.12 s. The 0.03 s
    // below therefore land inside the remaining run, and 0.1 s more go past its end.
    interactor.setCompletionSpeed(2);
    interactor.finishInteractiveTransition();
    settle(0.03);
    EXPECT_GT(shownOffset(*b), 0.6 * height);
    EXPECT_THAT(*log, ElementsAre("B.viewWillDisappear(1)")) << "done only once the rest has run";
    settle(0.1); // (1 - 0.6) × 0.3 s / 2 = 0.06 s
    EXPECT_THAT(*log, ElementsAre("B.viewWillDisappear(1)", "B.viewDidDisappear(1)", "completion"));
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_FALSE(inWindow(*b));
}

TEST_F(InteractiveDismissalTest, cancel_runsBackAndLeavesThePresentationInPlace) {
    auto& interactor = *transition->interactor;
    interactor.updateInteractiveTransition(0.3);
    settle(0.5);
    interactor.cancelInteractiveTransition();
    // Going back over 0.3 of a 0.3 s transition takes 0.09 s at normal speed: still moving after
    // 0.05 s, finished after 0.15 s.
    settle(0.05);
    EXPECT_GT(shownOffset(*b), 0);
    EXPECT_LT(shownOffset(*b), 0.3 * Screen::main().bounds.height());
    settle(0.1);
    // A cancelled dismissal gives B a matching appear pair to balance its viewWillDisappear. The
    // block passed to dismiss is not called, so "completion" is missing from the log.
    EXPECT_THAT(*log, ElementsAre("B.viewWillDisappear(1)", "B.viewWillAppear(1)", "B.viewDidAppear(1)"));
    EXPECT_EQ(shownOffset(*b), 0);
    // The animation block had set the view's own transform to the full height. Left there, the
    // view would jump off the screen as soon as the animation no longer covered that value.
    EXPECT_EQ(b->viewIfLoaded()->transform().ty, 0) << "the model value is put back too";
    EXPECT_EQ(a->presentedViewController(), b.get());
    EXPECT_TRUE(inWindow(*b));
    EXPECT_FALSE(b->isBeingDismissed());

    // The presentation still works afterwards, by itself this time.
    transition->interactive = false;
    log->clear();
    b->dismiss(Animated::Yes, [this] { log->push_back("completion"); });
    settle(0.35);
    EXPECT_THAT(*log, ElementsAre("B.viewWillDisappear(1)", "B.viewDidDisappear(1)", "completion"));
}

} // namespace
} // namespace quoravel::platform::ui
