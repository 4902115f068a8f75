/*
 * Drives the shared application object through rotation, state changes, memory warnings, the
 * status bar, root replacement, URL opening and the launch screen lookup. Most tests build
 * controllers that write to the fixture's log, put them up with show(), act through
 * Application::shared() and compare the log with an exact sequence. Because show() clears the log,
 * only calls made after it count. The fixture resets the screen and the shared application around
 * each test, so a rotated screen or an injected opener doesn't reach the next one. Animated steps
 * end only when settle() moves the virtual clock.
 */
#include "ControllerTestSupport.h"

#include "client/AppProperties.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/controllers/ApplicationDelegate.h"
#include "platform/ui/controllers/LaunchScreen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/TransitionCoordinator.h"
#include "support/TempDirectory.h"

#include <gmock/gmock.h>

#include <cstdlib>

namespace quoravel::platform::ui {
namespace {

using test::ui::CallLog;
using test::ui::ControllerFixture;
using ::testing::ElementsAre;

class ApplicationTest : public ControllerFixture {};

// Adds the rotation hooks, which Recording leaves alone, and writes them through note() so they
// share one sequence with the other calls.
struct Rotating : test::ui::Recording<> {
    using Recording::Recording;
    // Read at the time of the rotation request, so a test can narrow it on a live controller.
    InterfaceOrientationMask supported = InterfaceOrientationMask::AllButUpsideDown;
    InterfaceOrientationMask supportedInterfaceOrientations() const override { return supported; }
    void viewWillTransitionToSize(Size size, TransitionCoordinator& coordinator) override {
        // The casts drop the decimals: std::to_string on a double would give "667.000000" where
        // the tests expect 667.
        note("viewWillTransitionToSize(" + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)) +
             ")");
        // The completion holds a bare `this` and runs after the rotation's duration, so the
        // controller has to outlive the transition; the test's own shared_ptr sees to that.
        coordinator.animateAlongsideTransition([] {}, [this] { note("coordinatorCompletion"); });
    }
    void willRotateToInterfaceOrientation(InterfaceOrientation o, double duration) override {
        // std::to_string(0.3) gives "0.300000", and its first three characters are the "0.3" in
        // the expected line.
        note("willRotate(" + std::to_string(int(o)) + "," + std::to_string(duration).substr(0, 3) + ")");
    }
    void didRotateFromInterfaceOrientation(InterfaceOrientation from) override {
        note("didRotate(from " + std::to_string(int(from)) + ")");
    }
};

TEST_F(ApplicationTest, rotate_deliversCallsWithTheNewSizeParentsFirst) {
    auto page = std::make_shared<Rotating>("Page", log);
    auto navigation = NavigationController::create(page);
    show(navigation);
    ASSERT_TRUE(Application::shared().rotate(InterfaceOrientation::LandscapeLeft, 0.3));
    // Both calls are in the log before the clock moves, the size change ahead of the rotation. The
    // navigation controller passes them on to its page but logs nothing, as it is not a Recording.
    EXPECT_THAT(*log, ElementsAre("Page.viewWillTransitionToSize(667x375)", "Page.willRotate(2,0.3)"));
    // Orientation and frames are already the new ones here; the 0.3 seconds only delay the closing
    // calls.
    EXPECT_EQ(Screen::main().orientation, InterfaceOrientation::LandscapeLeft);
    EXPECT_EQ(window->frame().width(), 667);
    EXPECT_EQ(page->viewIfLoaded()->frame().width(), 667) << "the page follows the window's new size";
    // 0.35 seconds go past the 0.3 of the rotation. didRotate is given the orientation that was
    // left, hence 0 and not 2.
    settle(0.35);
    EXPECT_THAT(*log, ElementsAre("Page.viewWillTransitionToSize(667x375)", "Page.willRotate(2,0.3)",
                                  "Page.didRotate(from 0)", "Page.coordinatorCompletion"));
}

TEST_F(ApplicationTest, rotate_toAnOrientationTheTopDoesNotSupport_isRefused) {
    auto page = std::make_shared<Rotating>("Page", log);
    page->supported = InterfaceOrientationMask::Portrait;
    show(page);
    EXPECT_FALSE(Application::shared().rotate(InterfaceOrientation::LandscapeRight, 0.3));
    // Waits longer than the rotation would have taken, so a late didRotate or completion would
    // show up in the log too.
    settle(0.5);
    EXPECT_TRUE(log->empty());
    EXPECT_EQ(Screen::main().bounds.width(), 375);
}

TEST_F(ApplicationTest, states_callDelegateThenPostInOrder) {
    // Writes to the same log as the notification observer below, which makes the order between a
    // delegate call and its notification visible.
    struct Delegate : ApplicationDelegate {
        std::shared_ptr<CallLog> log;
        void applicationDidBecomeActive(Application&) override { log->push_back("delegate.didBecomeActive"); }
        void applicationWillResignActive(Application&) override { log->push_back("delegate.willResignActive"); }
        void applicationDidEnterBackground(Application&) override { log->push_back("delegate.didEnterBackground"); }
        void applicationWillEnterForeground(Application&) override { log->push_back("delegate.willEnterForeground"); }
        void applicationWillTerminate(Application&) override { log->push_back("delegate.willTerminate"); }
    };
    auto delegate = std::make_shared<Delegate>();
    delegate->log = log;
    auto& app = Application::shared();
    app.setDelegate(delegate);
    auto token = NotificationCenter::defaultCenter().addObserver("", &app, [&](const Notification& n) {
        log->push_back(n.name);
    });
    app.setState(ApplicationState::Active);
    // One change of state makes two steps: going from Active to Background resigns active first,
    // then enters the background. The way back likewise enters the foreground before becoming
    // active.
    app.setState(ApplicationState::Background);
    app.setState(ApplicationState::Active);
    app.terminate();
    // The second call must add nothing: the expected list holds a single willTerminate pair.
    app.terminate();
    EXPECT_THAT(*log, ElementsAre("delegate.didBecomeActive", Application::didBecomeActiveNotification,
                                  "delegate.willResignActive", Application::willResignActiveNotification,
                                  "delegate.didEnterBackground", Application::didEnterBackgroundNotification,
                                  "delegate.willEnterForeground", Application::willEnterForegroundNotification,
                                  "delegate.didBecomeActive", Application::didBecomeActiveNotification,
                                  "delegate.willTerminate", Application::willTerminateNotification));
    // Terminating reports to the delegate and observers but leaves the state as it was.
    EXPECT_EQ(app.state(), ApplicationState::Active);
}

TEST_F(ApplicationTest, memoryWarning_reachesEveryControllerOnScreen) {
    // Root ends up covered by Page, and Page by the presented Sheet, yet all three get the
    // warning: the stack from the bottom up, then what is presented over it.
    auto root = make("Root");
    auto page = make("Page");
    auto navigation = NavigationController::create(root);
    show(navigation);
    navigation->pushViewController(page, Animated::No);
    auto sheet = make("Sheet");
    navigation->present(sheet, Animated::No);
    log->clear();
    Application::shared().receiveMemoryWarning();
    EXPECT_THAT(*log, ElementsAre("Root.didReceiveMemoryWarning", "Page.didReceiveMemoryWarning",
                                  "Sheet.didReceiveMemoryWarning"));
}

TEST_F(ApplicationTest, statusBar_heightFollowsTheHiddenFlagAndTheTopControllersPreference) {
    struct Hiding : ViewController {
        bool prefersStatusBarHidden() const override { return true; }
        StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
    };
    show(make("Root"));
    EXPECT_EQ(AppProperties::statusBarHeight(), 20);
    Application::shared().setStatusBarHidden(true);
    EXPECT_EQ(AppProperties::statusBarHeight(), 0);
    EXPECT_EQ(Application::shared().statusBarFrame().height(), 0);
    // The flag has to be off again, or the hidden bar seen below could come from it and not from
    // the presented controller's preference.
    Application::shared().setStatusBarHidden(false);
    auto hiding = std::make_shared<Hiding>();
    window->rootViewController()->present(hiding, Animated::No);
    EXPECT_TRUE(Application::shared().isStatusBarHidden());
    EXPECT_EQ(Application::shared().statusBarStyle(), StatusBarStyle::LightContent);
    // With Root on top again its own preference counts, and the height returns from 0 to 20
    // without any call to setStatusBarHidden.
    hiding->dismiss(Animated::No);
    EXPECT_EQ(AppProperties::statusBarHeight(), 20);
}

TEST_F(ApplicationTest, windowRoot_replacedWhileShown_swapsViewsAndAppearance) {
    auto first = make("First");
    show(first);
    auto second = make("Second");
    window->setRootViewController(second);
    // The old root is told it will go before the new view even loads, and both "did" calls come
    // last. No settle() is needed, since the swap is not animated.
    EXPECT_THAT(*log, ElementsAre("First.viewWillDisappear(0)", "Second.viewDidLoad", "Second.viewWillAppear(0)",
                                  "First.viewDidDisappear(0)", "Second.viewDidAppear(0)"));
    EXPECT_TRUE(inWindow(*second));
    EXPECT_FALSE(inWindow(*first));
    EXPECT_EQ(Application::shared().keyWindow(), window.get());
    ASSERT_EQ(Application::shared().windows().size(), 1u);
    EXPECT_EQ(Application::shared().topViewController(), second.get());
}

TEST_F(ApplicationTest, openURL_goesThroughTheInjectedOpener) {
    std::vector<std::string> opened;
    // An opener is a pair: a test for whether a URL can be opened, and the opening itself. The
    // second holds `opened` by reference, so nothing may be opened through it once the test body
    // has ended.
    Application::shared().setUrlOpener(
        {[](const Url& url) { return url.scheme() == std::optional<std::string>("https"); },
         [&](const Url& url) {
             opened.push_back(url.absoluteString());
             return true;
         }});
    auto link = *Url::parse("https://quoravel.com/show/1");
    EXPECT_TRUE(Application::shared().canOpenURL(link));
    EXPECT_FALSE(Application::shared().canOpenURL(*Url::parse("ftp://x/y")));
    EXPECT_TRUE(Application::shared().openURL(link));
    EXPECT_THAT(opened, ElementsAre("https://quoravel.com/show/1"));
    Application::shared().setApplicationIconBadgeNumber(3);
    EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), 3);
    // Asks the system opener directly, so the injected one above has no say in the answer.
    EXPECT_FALSE(Application::systemOpener().canOpen(*Url::parse("file:///etc/passwd")))
        << "the system opener opens web and mail links only";
}

TEST_F(ApplicationTest, launchScreen_isBuiltFromTheAssetAndMissingOtherwise) {
    auto launch = LaunchScreen::instantiate("LaunchScreen");
    ASSERT_NE(launch, nullptr);
    EXPECT_NE(launch->view()->viewWithAccessibilityIdentifier("launch_screen_image"), nullptr);
    EXPECT_EQ(LaunchScreen::instantiate("Main"), nullptr);

    test::TempDirectory empty;
    const char* before = std::getenv("QUORAVEL_RESOURCES");
    // Copied because the setenv below may invalidate the pointer getenv returned.
    std::string saved = before ? before : "";
    setenv("QUORAVEL_RESOURCES", empty.path().c_str(), 1);
    // The same name was found above, so null here shows that the lookup follows the variable at
    // each call. EXPECT rather than ASSERT lets a failure still reach the restoring code.
    EXPECT_EQ(LaunchScreen::instantiate("LaunchScreen"), nullptr);
    // A variable that was not set is removed again, as getenv tells an unset variable from an
    // empty one.
    if (before)
        setenv("QUORAVEL_RESOURCES", saved.c_str(), 1);
    else
        unsetenv("QUORAVEL_RESOURCES");
}

} // namespace
} // namespace quoravel::platform::ui
