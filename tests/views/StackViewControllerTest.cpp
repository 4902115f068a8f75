/*
 * Runs stack pages inside a presented navigation controller and checks their bar buttons, the page
 * and screen views they record, which pages leave the stack, and how the bar regains its height. A
 * test builds pages, puts them on the stack with presentStack and push, and lets settle finish the
 * transition before it reads the window, the stack or the records. The event log and the analytics
 * tracker are shared beyond one test, so log checks count from a starting size and the tracker is
 * reset around each test. The last cases use a page without a navigation controller or without a
 * window.
 */
#include "views/StackViewController.h"

#include "logging/AppLogger.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/services/AnalyticsTracker.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/controllers/NavigationBar.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controls/BarButtonItem.h"
#include "support/RunLoopFixture.h"
#include "support/SharedEventLog.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quoravel::views {
namespace {

using namespace platform::ui;

// A stack page that may have handed its content over to a runtime page.
class Page : public StackViewController {
public:
    bool handedOver = false;
    // Answers from the flag, so a test decides whether a page counts as handed over without
    // loading content.
    bool loadedContentIsReact() const override { return handedOver; }
};

std::shared_ptr<Page> makePage(bool handedOver = false) {
    auto page = std::make_shared<Page>();
    page->handedOver = handedOver;
    return page;
}

// Pages on a navigation controller presented from a key window's root, as
// the app shows its page stacks; touched through the bar's real buttons,
// animations stepped on the virtual clock.
class StackViewControllerTest : public test::RunLoopFixture {
protected:
    StackViewControllerTest() {
        test::makeSharedEventLogOnProcessLoop();
        // Emptied before the window is shown, so screenViews() holds only hits from the current
        // test.
        platform::AnalyticsTracker::shared().reset();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    ~StackViewControllerTest() override {
        // Released here and not left to member destruction, which runs after this body and so
        // after the shared application and screen have been reset.
        root.reset();
        navigation.reset();
        window.reset();
        // Transitions under way hold their views until they end.
        advanceSeconds(1);
        drain();
        Application::resetShared();
        Screen::resetMain();
        platform::AnalyticsTracker::shared().reset();
    }

    // Presents a navigation controller with `first` as its root and lets
    // the presentation end.
    void presentStack(const std::shared_ptr<ViewController>& first) {
        navigation = NavigationController::create(first);
        root->present(navigation, Animated::Yes);
        settle();
    }
    void push(const std::shared_ptr<ViewController>& page) {
        navigation->pushViewController(page, Animated::Yes);
        settle();
    }
    // The order matters: time moves first, then work queued by ended animations runs, and layout
    // comes last to take in what that work changed. The default half second is what the tests
    // allow for a push, pop or presentation.
    void settle(double seconds = 0.5) {
        advanceSeconds(seconds);
        drain();
        window->layoutIfNeeded();
    }

    bool showsView(const std::string& identifier) {
        window->layoutIfNeeded();
        return window->viewWithAccessibilityIdentifier(identifier) != nullptr;
    }

    // The pull-to-refresh flags of the shared event log's "pageview"
    // records for `path`.
    std::vector<bool> pageViews(const std::string& path) {
        // A record without a "refresh" field reads as true, so a check that expects false also
        // catches a missing field.
        std::vector<bool> flags;
        for (const auto& r : test::pageViewRecords(path))
            flags.push_back(r.value("refresh", true));
        return flags;
    }

    std::vector<std::string> screenViews() {
        // A screen view without a name is listed as "(none)" and not skipped, so an unwanted one
        // makes the comparison fail.
        std::vector<std::string> names;
        for (const auto& hit : platform::AnalyticsTracker::shared().hits())
            if (hit.kind == platform::AnalyticsTracker::Hit::Kind::ScreenView)
                names.push_back(hit.screenName.value_or("(none)"));
        return names;
    }

    std::shared_ptr<Window> window = Window::create({0, 0, 375, 667});
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    std::shared_ptr<NavigationController> navigation;
    // Declared after the window because members are initialised in declaration order and the
    // driver is built from it.
    test::ui::UiDriver driver{window, loop()};
};

TEST_F(StackViewControllerTest, barButtons_backOnlyFromSecondPage_minimiseAlways_tappedThroughTheBar) {
    auto first = makePage();
    presentStack(first);
    EXPECT_FALSE(showsView(StackViewController::backButtonIdentifier)) << "the root page has no back button";
    EXPECT_FALSE(showsView("navigation_back_button"));
    auto minimise = driver.find(StackViewController::minimizeButtonIdentifier);
    ASSERT_TRUE(minimise);
    ASSERT_TRUE(first->navigationItem().rightBarButtonItem());
    EXPECT_TRUE(first->navigationItem().rightBarButtonItem()->image()) << "the \"Arrow Minimize\" asset";

    auto second = makePage();
    push(second);
    auto back = driver.find(StackViewController::backButtonIdentifier);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->accessibilityLabel(), "Back");
    ASSERT_TRUE(second->navigationItem().leftBarButtonItem());
    EXPECT_TRUE(second->navigationItem().leftBarButtonItem()->image()) << "the \"Icon Back\" asset";
    EXPECT_FALSE(showsView("navigation_back_button")) << "ours replaces the bar's own";
    // Searched for again: the pushed page has its own navigation item, so the button found earlier
    // belongs to the first page.
    minimise = driver.find(StackViewController::minimizeButtonIdentifier);
    ASSERT_TRUE(minimise);
    // In a window 375 wide this is 187.5; back must lie left of it and minimise right of it.
    double middle = window->bounds().width() / 2;
    EXPECT_LT(driver.centreOf(*back).x, middle);
    EXPECT_GT(driver.centreOf(*minimise).x, middle);

    // Back pops the top page, animated.
    ASSERT_TRUE(driver.tap(StackViewController::backButtonIdentifier));
    // Read before settle(), while the pop is still running; a pop without animation would already
    // be over.
    EXPECT_TRUE(navigation->isTransitioning());
    settle();
    ASSERT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_EQ(navigation->topViewController(), first.get());

    // Minimise closes the presentation that holds the stack.
    ASSERT_TRUE(driver.tap(StackViewController::minimizeButtonIdentifier));
    settle();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // The fixture still owns the navigation controller, so its view can be asked whether it left
    // the window. viewIfLoaded does not load a view just for the question.
    EXPECT_EQ(navigation->viewIfLoaded()->window(), nullptr);
}

TEST_F(StackViewControllerTest, pageView_recordedOnEachAppearance_onlyWithPathAndName) {
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> name;
        // Records expected each time the page appears; the loop below makes it appear twice.
        std::size_t perAppearance;
    };
    const Case cases[] = {
        {"/stack/both/", "Both", 1},
        {"/stack/path-only/", std::nullopt, 0},
        {std::nullopt, "NameOnly", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.value_or("(no path)") + " " + c.name.value_or("(no name)"));
        // A case without a path is counted under a path that no page here uses, where the number
        // must not grow.
        std::string logged = c.path.value_or("/stack/unset/");
        std::size_t before = pageViews(logged).size();
        auto page = makePage();
        page->setPath(c.path);
        page->setName(c.name);
        presentStack(page);
        EXPECT_EQ(pageViews(logged).size(), before + c.perAppearance);

        // Covered by another page and shown again: one more.
        push(makePage());
        // The covering page has neither path nor name, so the extra record can only come from the
        // page shown again.
        navigation->popViewController(Animated::Yes);
        settle();
        auto flags = pageViews(logged);
        // For "/stack/both/" this is two more than before: the first showing and the return. The
        // flag check then skips the older records by starting at `before`.
        ASSERT_EQ(flags.size(), before + 2 * c.perAppearance);
        EXPECT_TRUE(std::none_of(flags.begin() + before, flags.end(), [](bool f) { return f; }))
            << "pull-to-refresh false";

        // Frees the root to present the next case's stack.
        root->dismiss(Animated::No);
        settle();
    }
}

TEST_F(StackViewControllerTest, screenName_followsPath_screenViewOnEachShow_clearedByNoPath) {
    auto page = makePage();
    page->setPath("/stack/screen/");
    EXPECT_EQ(page->screenName(), "/stack/screen/");
    presentStack(page);
    EXPECT_EQ(screenViews(), (std::vector<std::string>{"/stack/screen/"}));

    page->setPath(std::nullopt);
    EXPECT_FALSE(page->screenName());
    // Both this page and the one returning lack a path, so two further appearances leave the list
    // at its single entry.
    push(makePage());
    navigation->popViewController(Animated::Yes);
    settle();
    EXPECT_EQ(screenViews(), (std::vector<std::string>{"/stack/screen/"})) << "no name, no screen view";
}

TEST_F(StackViewControllerTest, trim_dropsHandedOverPagesBelow_keepsTheAppearingOneAndOthers) {
    // [A, B, C] with B and C handed over, then D pushed: B and C go whatever
    // D is; D stays even when it handed over itself. A plain controller
    // (no stack page) is never dropped.
    for (bool appearingHandedOver : {false, true}) {
        SCOPED_TRACE(appearingHandedOver ? "appearing page handed over" : "appearing page shows its own");
        auto a = makePage();
        auto b = makePage(true);
        auto c = makePage(true);
        auto plain = std::make_shared<ViewController>();
        presentStack(a);
        // Puts a plain controller between the two handed-over pages, so the trim has to pick pages
        // out of the middle and not just cut the stack at one point.
        navigation->setViewControllers({a, b, plain, c}, Animated::No);
        settle();
        auto d = makePage(appearingHandedOver);
        push(d);
        // With d pushed on top of [a, b, plain, c], the stack must come out as [a, plain, d], in
        // the same order.
        EXPECT_EQ(navigation->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{a, plain, d}));
        EXPECT_EQ(navigation->topViewController(), d.get());
        // Being off the list is not enough: a dropped page must also have lost its parent.
        EXPECT_EQ(b->parentViewController(), nullptr);
        EXPECT_EQ(c->parentViewController(), nullptr);

        // Back from D lands on the plain controller, not on a dropped page.
        ASSERT_TRUE(driver.tap(StackViewController::backButtonIdentifier));
        settle();
        EXPECT_EQ(navigation->topViewController(), plain.get());
        root->dismiss(Animated::No);
        settle();
    }
}

TEST_F(StackViewControllerTest, showNavigation_barCollapsedByThePage_growsBackOverAFifthOfASecond) {
    auto page = makePage();
    presentStack(page);
    auto& bar = navigation->navigationBar();
    // The page takes this height from the bar when it loads and later restores the bar to it.
    EXPECT_EQ(page->navigationBarHeight(), bar.frame().height());
    Rect full = bar.frame();

    push(makePage());
    bar.setFrame({full.x(), full.y(), full.width(), 0}); // collapsed while covered
    navigation->popViewController(Animated::Yes);
    // Runs queued work without moving the clock, so the animation has been set up but stands at
    // its start.
    drain();
    EXPECT_EQ(bar.frame().height(), full.height()) << "the model value is set at once";
    advanceSeconds(0.1);
    // 0.1 s is half of the 0.2 s growth. The tolerance of a quarter leaves room for easing: a bar
    // 44 high would pass anywhere from 11 to 33.
    EXPECT_NEAR(bar.layer().presentation().bounds.height(), full.height() / 2, full.height() / 4);
    // Together with the 0.1 s above this makes 0.25 s, just past the end of the growth.
    settle(0.15);
    EXPECT_EQ(bar.layer().presentation().bounds.height(), full.height());
    EXPECT_EQ(bar.frame(), full) << "origin and width kept";
    settle();

    // A page loaded under a taller bar keeps that height; each page gives
    // back its own when it appears.
    bar.setFrame({full.x(), full.y(), full.width(), 60});
    auto taller = makePage();
    push(taller);
    EXPECT_EQ(taller->navigationBarHeight(), 60);
    navigation->popViewController(Animated::No);
    settle();
    EXPECT_EQ(bar.frame().height(), full.height());
    // The same page appears again while the bar is at its usual height. Getting 60 shows that the
    // height was kept from loading and not measured anew.
    push(taller);
    EXPECT_EQ(bar.frame().height(), 60);
}

TEST_F(StackViewControllerTest, withoutNavigationController_onlyTheMinimiseButton_trimAndShowDoNothing) {
    // Marked as handed over on purpose: trimming must not remove the page itself when there is no
    // stack around it.
    auto page = makePage(true);
    page->setPath("/stack/alone/");
    page->setName("Alone");
    std::size_t before = pageViews("/stack/alone/").size();
    root->present(page, Animated::No);
    settle();
    EXPECT_FALSE(page->navigationItem().leftBarButtonItem());
    EXPECT_TRUE(page->navigationItem().rightBarButtonItem());
    // With no bar to measure, the page falls back to its default height.
    EXPECT_EQ(page->navigationBarHeight(), StackViewController::defaultNavigationBarHeight);
    EXPECT_EQ(pageViews("/stack/alone/").size(), before + 1);
    page->trimReactPages();
    page->showNavigation();
    EXPECT_EQ(root->presentedViewController(), page.get());

    // The content view fills the page.
    ASSERT_EQ(page->contentView()->superview(), page->view().get());
    EXPECT_EQ(page->contentView()->frame(), page->view()->bounds());

    // Minimise closes the page's own presentation.
    page->navigationItem().rightBarButtonItem()->perform();
    settle();
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(StackViewControllerTest, sideMenuButton_postsItsNotificationWithThePage) {
    auto page = makePage();
    std::vector<const platform::Object*> senders;
    // Declared after `senders`, so the token is destroyed before the vector that the callback
    // writes to by reference.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        StackViewController::sideMenuPressedNotification, nullptr,
        [&](const platform::Notification& n) { senders.push_back(n.object); });
    page->sideMenuButtonPressed();
    // One entry means one notification, and it carries the page itself as its object.
    EXPECT_EQ(senders, (std::vector<const platform::Object*>{page.get()}));
    EXPECT_STREQ(StackViewController::sideMenuPressedNotification, "StackViewControllerSideMenuPressedNotification");
}

} // namespace
} // namespace quoravel::views
