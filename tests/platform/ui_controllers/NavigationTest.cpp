/*
 * Tests the navigation stack, its bars and the tab controller through the lifecycle calls their
 * pages receive. An animated push or pop gives the "will" calls at once and the "did" calls when
 * the clock has passed its end, so tests check the log, call settle(0.35) and check it again. Taps
 * go through the fixture's driver, which finds views by accessibility identifier. Changes made
 * during a transition, calls that must be refused and a window that goes away mid-move are covered
 * as well.
 */
#include "ControllerTestSupport.h"

#include "platform/ui/Label.h"
#include "platform/ui/controllers/NavigationBar.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/TabBarController.h"
#include "platform/ui/controllers/Toolbar.h"
#include "platform/ui/controls/BarButtonItem.h"

#include <gmock/gmock.h>

namespace quoravel::platform::ui {
namespace {

using test::ui::ControllerFixture;
using ::testing::ElementsAre;

// Starts each test with Root alone on a visible stack. show() clears the log last, so Root's own
// loading and appearing are not part of any expected sequence.
class NavigationTest : public ControllerFixture {
public:
    void SetUp() override {
        root = make("Root");
        root->setTitle("Home");
        navigation = NavigationController::create(root);
        show(navigation);
    }

    std::shared_ptr<test::ui::Recording<>> root;
    std::shared_ptr<NavigationController> navigation;
};

TEST_F(NavigationTest, pushThenBackButton_lifecycleAndContainmentInOrder) {
    auto page = make("Page");
    navigation->pushViewController(page, Animated::Yes);
    // The state before the clock moves: the page is loaded and both sides know what is coming. The
    // stack itself has already changed, so topViewController() gives Page while Root is still
    // leaving.
    EXPECT_THAT(*log, ElementsAre("Page.willMoveToParent(some)", "Page.viewDidLoad", "Root.viewWillDisappear(1)",
                                  "Page.viewWillAppear(1)"));
    EXPECT_EQ(navigation->topViewController(), page.get());
    EXPECT_EQ(page->navigationController(), navigation.get());
    settle(0.35);
    // didMoveToParent closes the sequence. Here the navigation controller gives it, where a
    // hand-written container has to do so itself.
    EXPECT_THAT(*log, ElementsAre("Page.willMoveToParent(some)", "Page.viewDidLoad", "Root.viewWillDisappear(1)",
                                  "Page.viewWillAppear(1)", "Root.viewDidDisappear(1)", "Page.viewDidAppear(1)",
                                  "Page.didMoveToParent(some)"));
    EXPECT_FALSE(inWindow(*root));
    ASSERT_NE(navigation->navigationBar().backButton(), nullptr);

    // Cleared so that the pop is compared on its own, without the push before it.
    log->clear();
    ASSERT_TRUE(driver->tap("navigation_back_button"));
    // Root.viewDidLoad is missing because Root kept its loaded view while it was covered.
    EXPECT_THAT(*log, ElementsAre("Page.willMoveToParent(none)", "Page.viewWillDisappear(1)",
                                  "Root.viewWillAppear(1)"));
    settle(0.35);
    EXPECT_THAT(*log, ElementsAre("Page.willMoveToParent(none)", "Page.viewWillDisappear(1)", "Root.viewWillAppear(1)",
                                  "Page.viewDidDisappear(1)", "Root.viewDidAppear(1)", "Page.didMoveToParent(none)"));
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    // The test's own pointer keeps Page alive after the pop, which allows its links to be checked.
    EXPECT_EQ(page->parentViewController(), nullptr);
    EXPECT_TRUE(inWindow(*root));
    EXPECT_FALSE(inWindow(*page));
}

TEST_F(NavigationTest, trimInViewWillAppear_andPushFromViewDidAppear_keepTheStackWhole) {
    // A page that, like the stack pages, trims the stack as it comes and
    // pushes once it has appeared.
    struct Trimming : test::ui::Recording<> {
        using Recording::Recording;
        // `remove` is taken off the stack as this page comes in, and `pushNext` is pushed once it
        // has appeared.
        std::shared_ptr<ViewController> remove, pushNext;
        void viewWillAppear(bool animated) override {
            Recording::viewWillAppear(animated);
            if (remove) {
                // `auto` makes a copy, so the erase leaves the controller's own list alone until
                // setViewControllers gets the result. Here Root, Middle, Trim becomes Root, Trim
                // while the push of Trim is still under way.
                auto stack = navigationController()->viewControllers();
                std::erase(stack, remove);
                navigationController()->setViewControllers(stack);
            }
        }
        void viewDidAppear(bool animated) override {
            Recording::viewDidAppear(animated);
            // Moving the pointer out leaves pushNext null, so appearing a second time pushes
            // nothing.
            if (auto next = std::move(pushNext))
                navigationController()->pushViewController(next, Animated::Yes);
        }
    };
    auto middle = make("Middle");
    navigation->pushViewController(middle, Animated::No);
    auto trimming = std::make_shared<Trimming>("Trim", log);
    trimming->remove = middle;
    auto last = make("Last");
    trimming->pushNext = last;
    navigation->pushViewController(trimming, Animated::Yes);
    // The first wait ends the push of Trim, whose viewDidAppear then asks for Last; the second
    // wait ends that push. A single longer wait would not show the two steps apart.
    settle(0.35);
    settle(0.35);
    // ASSERT, because the lines below index the stack.
    ASSERT_EQ(navigation->viewControllers().size(), 3u);
    EXPECT_EQ(navigation->viewControllers()[0], root);
    EXPECT_EQ(navigation->viewControllers()[1], trimming);
    EXPECT_EQ(navigation->viewControllers()[2], last);
    EXPECT_EQ(middle->parentViewController(), nullptr);
    EXPECT_EQ(last->appearanceState(), ViewController::AppearanceState::Appeared);
    EXPECT_EQ(trimming->appearanceState(), ViewController::AppearanceState::Disappeared);
    EXPECT_TRUE(inWindow(*last));
    EXPECT_FALSE(inWindow(*middle));
}

// Changes asked for faster than the stack can move: each names the whole
// stack, so only the last one waits for the transition under way, and the
// controllers only the earlier ones held are let go at once.
TEST_F(NavigationTest, pushesDuringATransition_onlyTheLastWaits_theOthersAreLetGo) {
    auto first = make("First");
    navigation->pushViewController(first, Animated::Yes);
    ASSERT_TRUE(navigation->isTransitioning());
    // Weak pointers, so that the test itself keeps none of the pages alive once the loop variable
    // is gone.
    std::vector<std::weak_ptr<ViewController>> hurried;
    for (int i = 0; i < 20; ++i) {
        auto page = make("Hurried" + std::to_string(i));
        hurried.push_back(page);
        navigation->pushViewController(page, Animated::Yes);
    }
    // Runs over 0 to 18 and leaves out 19, the page still waiting for its turn. No time has
    // passed, so the others must have been released by the pushes themselves.
    for (int i = 0; i + 1 < 20; ++i)
        EXPECT_TRUE(hurried[i].expired()) << i;
    // One wait for First's push, one for the waiting change that starts after it.
    settle(0.35);
    settle(0.35);
    ASSERT_EQ(navigation->viewControllers().size(), 3u);
    EXPECT_EQ(navigation->viewControllers()[1], first);
    // Had the last page been released, lock() would give null and the comparison would fail.
    EXPECT_EQ(navigation->viewControllers()[2], hurried.back().lock());
    EXPECT_FALSE(navigation->isTransitioning());
}

TEST_F(NavigationTest, setNavigationBarHidden_showsOverTwoTenthsOfASecond) {
    // Hides the bar without animation to get a settled starting point for the slide.
    navigation->setNavigationBarHidden(true, Animated::No);
    auto& bar = navigation->navigationBar();
    EXPECT_TRUE(bar.isHidden());
    navigation->setNavigationBarHidden(false, Animated::Yes);
    EXPECT_FALSE(navigation->isNavigationBarHidden());
    EXPECT_FALSE(bar.isHidden());
    double shownY = Screen::main().statusBarFrame().height();
    EXPECT_EQ(bar.frame().y(), shownY) << "the model is at its end at once";
    // The frame already has its final value, while the presentation layer shows what is drawn at
    // this moment.
    EXPECT_LT(bar.layer().presentation().position.y, 0) << "the bar starts above the top edge";
    settle(0.1);
    // The layer's position is its centre, so half the bar's height is taken off to get the top
    // edge, which can be compared with frame().y().
    double midway = bar.layer().presentation().position.y - NavigationBar::barHeight / 2;
    EXPECT_GT(midway, -NavigationBar::barHeight);
    EXPECT_LT(midway, shownY);
    // Brings the total to 0.2 seconds, the full length, so the drawn position has to match the
    // model.
    settle(0.1);
    EXPECT_DOUBLE_EQ(bar.layer().presentation().position.y - NavigationBar::barHeight / 2, shownY);

    navigation->setNavigationBarHidden(true, Animated::Yes);
    EXPECT_FALSE(bar.isHidden()) << "hidden only once it has slid away";
    // Slightly more than 0.2 seconds, so that the step at the end of the slide, which sets the
    // hidden flag, has run.
    settle(0.21);
    EXPECT_TRUE(bar.isHidden());
}

TEST_F(NavigationTest, barsShowTitleItemsAndToolbar) {
    auto& bar = navigation->navigationBar();
    bar.setBarTintColor(Color(0.1, 0.2, 0.3));
    // Matters for the frame check further down: with an opaque bar the page begins at the bar's
    // lower edge.
    bar.setTranslucent(false);
    bar.setTitleTextAttributes({Font::boldSystemFont(15), Color::white(), std::nullopt});
    EXPECT_EQ(bar.titleLabel()->text(), "Home");
    bool pressed = false;
    auto item = BarButtonItem::withTitle("Edit", BarButtonItemStyle::Plain, [&](BarButtonItem&) { pressed = true; });
    item->setAccessibilityIdentifier("edit_button");
    root->navigationItem().setRightBarButtonItem(item);
    // The page is already showing, so the bar has to pick up the new title, like the new right
    // item, without a push or pop.
    root->setTitle("Library");
    EXPECT_EQ(bar.titleLabel()->text(), "Library");
    ASSERT_TRUE(driver->tap("edit_button"));
    EXPECT_TRUE(pressed);
    EXPECT_EQ(root->viewIfLoaded()->frame().y(), bar.frame().maxY()) << "an opaque bar is not under the page";

    auto play = BarButtonItem::withTitle("Play", BarButtonItemStyle::Plain, nullptr);
    play->setAccessibilityIdentifier("play");
    auto fixed = BarButtonItem::withSystemItem(BarButtonSystemItem::FixedSpace);
    fixed->setWidth(30);
    auto more = BarButtonItem::withTitle("More", BarButtonItemStyle::Plain, nullptr);
    more->setAccessibilityIdentifier("more");
    // The spaces count as items: play is 0, fixed 1, the flexible space 2 and more 3, which are
    // the indices given to viewForItem below.
    root->setToolbarItems({play, fixed, BarButtonItem::withSystemItem(BarButtonSystemItem::FlexibleSpace), more});
    navigation->setToolbarHidden(false, Animated::No);
    auto& toolbar = navigation->toolbar();
    // Forces the layout now, since the frames are read without letting the clock run.
    toolbar.layoutIfNeeded();
    EXPECT_FALSE(toolbar.isHidden());
    double width = window->bounds().width();
    // On the 375 wide screen the right edge of "more" lands at 367, leaving the same margin of 8
    // that "play" has on the left.
    EXPECT_DOUBLE_EQ(toolbar.viewForItem(3)->frame().maxX(), width - 8) << "the flexible space pushes it right";
    EXPECT_DOUBLE_EQ(toolbar.viewForItem(0)->frame().x(), 8);
    EXPECT_TRUE(driver->find("more"));
}

TEST_F(NavigationTest, badCalls_areIgnoredWithOneLogLine) {
    auto page = make("Page");
    navigation->pushViewController(page, Animated::No);
    log->clear();
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    // A second stack that is never shown. Its root already has a parent, which is what makes
    // pushing it elsewhere a bad call.
    auto other = NavigationController::create(make("Other"));
    std::vector<Case> cases = {
        {"push a controller already on the stack", [&] { navigation->pushViewController(page, Animated::Yes); }},
        {"push another stack's root", [&] { navigation->pushViewController(other->viewControllers()[0], Animated::No); }},
        {"push a navigation controller", [&] { navigation->pushViewController(other, Animated::No); }},
        {"set an empty stack", [&] { navigation->setViewControllers({}); }},
        {"set a stack with a controller twice", [&] { navigation->setViewControllers({root, page, root}); }},
        {"present while presenting", nullptr},
        {"dismiss with nothing presented", [&] { root->dismiss(Animated::Yes); }},
    };
    // Presented before the loop, so every case but the last runs with this controller up.
    auto shown = make("Shown");
    navigation->present(shown, Animated::No);
    // Fills the slot left null in the table. The index has to follow the position of "present
    // while presenting", as calling an empty std::function throws. Page did not present anything
    // itself; the stack that holds it did.
    cases[5].call = [&] { page->present(make("Second"), Animated::Yes); };
    log->clear();
    for (const auto& c : cases) {
        // Takes the presented controller down so that the last case really has nothing to dismiss.
        // The match is by name, so the text here and in the table must stay the same.
        if (std::string(c.name) == "dismiss with nothing presented")
            navigation->dismiss(Animated::No);
        // The dismissal just above logs calls of its own, which must not count against the case.
        log->clear();
        testing::internal::CaptureStderr();
        c.call();
        std::string err = testing::internal::GetCapturedStderr();
        // Counts line ends, so a refusal that is silent fails just as one that reports twice does.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        EXPECT_TRUE(log->empty()) << c.name;
        ASSERT_EQ(navigation->viewControllers().size(), 2u) << c.name;
        EXPECT_EQ(navigation->topViewController(), page.get()) << c.name;
    }
    // Popping the root: pop back to it, then once more.
    navigation->popViewController(Animated::No);
    // With Root alone on the stack, a pop must return null, write one line and keep Root where it
    // is.
    testing::internal::CaptureStderr();
    EXPECT_EQ(navigation->popViewController(Animated::Yes), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_EQ(navigation->topViewController(), root.get());
}

// A window that goes while a page is pushed or popped (the program closing,
// the stack's screen dismissed) takes the navigation controller and both
// pages with it, though the move never ends: its clock stopped with it.
TEST_F(ControllerFixture, navigation_windowGoneMidMove_takesTheStackAndBothPagesWithIt) {
    for (bool popping : {false, true}) {
        SCOPED_TRACE(popping ? "popping" : "pushing");
        // Weak pointers watch the three controllers without keeping them alive.
        std::weak_ptr<ViewController> stack, below, top;
        {
            // The strong pointers live only in this block. After it, whatever still holds the
            // controllers is the window, the application or the unfinished move.
            auto root = make("Root");
            auto navigation = NavigationController::create(root);
            show(navigation);
            auto page = make("Page");
            // When popping, the push is made without animation and settled first, so the pop is
            // the only move under way. Otherwise this push itself is left unfinished.
            navigation->pushViewController(page, popping ? Animated::No : Animated::Yes);
            if (popping) {
                settle(0.35);
                navigation->popViewController(Animated::Yes);
            }
            stack = navigation;
            below = root;
            top = page;
        }
        // No settle() comes between the animated move and this call, so its completion has not
        // run. If the pending move held a strong reference that outlived the window, the checks
        // below would fail.
        replaceWindow();
        EXPECT_TRUE(stack.expired());
        EXPECT_TRUE(below.expired());
        EXPECT_TRUE(top.expired());
    }
}

TEST_F(ControllerFixture, tabBarController_switchingTabsGivesAppearCallsToTheTwoTabsOnly) {
    auto tabs = std::make_shared<TabBarController>();
    auto first = make("First");
    first->tabBarItem().title = "Shows";
    first->tabBarItem().accessibilityIdentifier = "tab_shows";
    auto second = make("Second");
    second->tabBarItem().title = "Queue";
    second->tabBarItem().accessibilityIdentifier = "tab_queue";
    // Titles and identifiers are set before this, and the driver later finds the tab button by its
    // identifier.
    tabs->setViewControllers({first, second});
    show(tabs);
    ASSERT_TRUE(driver->tap("tab_queue"));
    // Second's view loads only when its tab is first chosen. The switch is not animated, so all
    // five calls are there without a settle().
    EXPECT_THAT(*log, ElementsAre("Second.viewDidLoad", "First.viewWillDisappear(0)", "Second.viewWillAppear(0)",
                                  "First.viewDidDisappear(0)", "Second.viewDidAppear(0)"));
    EXPECT_EQ(tabs->selectedIndex(), 1u);
    EXPECT_EQ(tabs->selectedViewController(), second.get());
    EXPECT_TRUE(inWindow(*second));
    EXPECT_FALSE(inWindow(*first));
    log->clear();
    testing::internal::CaptureStderr();
    // With two tabs the valid indices are 0 and 1. An index outside them is reported on stderr and
    // gives neither tab an appearance call.
    tabs->setSelectedIndex(5);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_TRUE(log->empty());
}

} // namespace
} // namespace quoravel::platform::ui
