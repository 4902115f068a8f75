/*
 * Runs the whole program against the test server. A test usually stores a token, calls launch()
 * and then acts as listener, system or service; results are read from the view tree, the server's
 * requests, the usage log and what the root page's script recorded in page. Much of this takes
 * several turns of the run loop, so tests wait with waitUntil() or waitForView() before they look.
 * A test that launches more than once drops the application and resets the shared Application
 * first. The two tests that need a real window are skipped without a display.
 */
#include "ApplicationFixture.h"

#include "platform/ui/gtk/DesktopLifecycle.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/ui/gtk/WindowHost.h"
#include "platform/ui/controllers/NavigationBar.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/render/Renderer.h"
#include "player/FullPlayerViewController.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/SetwavePlayer.h"
#include "queue/MiniPlayerView.h"
#include "records/StreamInfo.h"
#include "shell/PushNotifications.h"
#include "shell/UIAssembly.h"
#include "support/ScriptedWebViews.h"
#include "support/gtk/XTestPointer.h"
#include "views/HexColor.h"
#include "views/StackViewController.h"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "bridge/ReactViewController.h"
#include "client/ImageFetcher.h"
#include "client/Request.h"
#include "client/RestClient.h"
#include "platform/foundation/Paths.h"
#include "platform/net/UrlCache.h"
#include "nativescreens/QVFeedbackController.h"
#include "nativescreens/QVNativeLoginViewController.h"
#include "nativescreens/QVTextField.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Preferences.h"
#include "platform/services/AppIndexing.h"
#include "platform/services/SocialLogin.h"
#include "client/Settings.h"

#include <fstream>
#include "platform/ui/Color.h"
#include "platform/ui/controllers/AlertController.h"
#include "platform/ui/text/TextField.h"
#include "platform/ui/Window.h"

namespace quoravel::test {
namespace {

using shell::RootContainerState;

class ShellApplicationTest : public ApplicationFixture {
protected:
    // Null while another screen is shown, so tests also use this to ask which screen is up. The
    // bare pointer keeps nothing alive and has to be fetched again after a swap.
    bridge::ReactViewController* rootPage() const { return dynamic_cast<bridge::ReactViewController*>(shown().get()); }
    nativescreens::QVNativeLoginViewController* loginScreen() const {
        return dynamic_cast<nativescreens::QVNativeLoginViewController*>(shown().get());
    }
    // Looks at the topmost screen only, so it is null when something other than an alert is on
    // top.
    platform::ui::AlertController* alert() const {
        return dynamic_cast<platform::ui::AlertController*>(platform::ui::Application::shared().topViewController());
    }
    // Counts over the server's whole record, earlier launches of the same test included, so a
    // caller compares with a value taken before.
    std::size_t deviceRegistrations() const {
        std::size_t count = 0;
        for (const auto& request : server.requests())
            if (request.method == "POST" && request.path == shell::PushNotifications::registrationPath)
                ++count;
        return count;
    }
    // A launch with a login registers the device for pushes a few turns
    // later, a request that needs the login: a session ended before it goes
    // out gets a second notice, and a second alert after the first.
    bool launchWithLoginAndLetItRegister() {
        // Taken before launch() so that, in a test with several launches, an earlier registration
        // does not pass for this one's.
        const std::size_t before = deviceRegistrations();
        launch();
        return waitUntil([&] { return deviceRegistrations() > before; });
    }
    // Counts like deviceRegistrations(): the total says little by itself, only its growth since an
    // earlier reading.
    std::size_t queueReads() const {
        std::size_t count = 0;
        for (const auto& request : server.requests())
            if (request.method == "GET" && request.path == "/player/queue/")
                ++count;
        return count;
    }
};

// An empty token counts as no login, just as a missing one does.
TEST_F(ShellApplicationTest, launch_eachStoredToken_showsLoginOrRootPageOnABlackKeyWindow) {
    struct Case {
        std::optional<std::string> token;
        RootContainerState state;
        const char* shownIdentifier;
    };
    const Case cases[] = {
        {std::nullopt, RootContainerState::Login, "login_background"},
        {"", RootContainerState::Login, "login_background"},
        {"t", RootContainerState::Main, "root_page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token ? "token \"" + *c.token + "\"" : "no token");
        // The program of the row before goes first, then the shared Application it used. The token
        // is set before launch(), because the start decides by it which screen to show.
        application.reset();
        platform::ui::Application::resetShared();
        AppProperties::setCurrentAccessToken(c.token);
        launch();
        ASSERT_TRUE(application->window());
        EXPECT_EQ(platform::ui::Window::keyWindow(), application->window().get());
        EXPECT_EQ(application->window()->backgroundColor(), platform::ui::Color::black(1.0));
        EXPECT_EQ(application->window()->rootViewController(), application->rootContainer());
        EXPECT_EQ(application->rootContainer()->state(), c.state);
        if (c.state == RootContainerState::Main) {
            ASSERT_TRUE(rootPage());
            EXPECT_EQ(rootPage()->moduleName(), "RootPage");
        } else {
            EXPECT_TRUE(loginScreen());
        }
        EXPECT_TRUE(waitForView(c.shownIdentifier));
        EXPECT_EQ(platform::ui::Application::shared().statusBarStyle(), platform::ui::StatusBarStyle::LightContent);
    }
}

// The root page places the program's own mini player bar, and the
// placement leaves its line, naming the bar, in the system log.
TEST_F(ShellApplicationTest, rootPagesMiniPlayer_isTheProgramsBar_namedInTheSystemLog) {
    AppProperties::setCurrentAccessToken("t");
    // Capturing starts before the launch because the bar's line is written in the course of it.
    testing::internal::CaptureStderr();
    launch();
    // Kept in a variable and asserted after the capture has ended; an ASSERT that failed here
    // would leave the test with standard error still captured.
    const bool placed = waitForView("root_page_mini_player");
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(placed);
    auto bar = driver->find<queue::MiniPlayerView>("root_page_mini_player");
    ASSERT_TRUE(bar);
    std::ostringstream address;
    // The line names the bar by its address. Printing the pointer of the view found in the tree in
    // the same way shows that the line is about this very bar and not another of its class.
    address << static_cast<const void*>(bar.get());
    EXPECT_NE(log.find("MiniPlayerView: <MiniPlayerView: " + address.str() + "; frame = ("), std::string::npos)
        << log;
}

// The link is checked in two places, in the properties the host holds and in those the script
// received, so that a foreign link can't slip in between them.
TEST_F(ShellApplicationTest, launchLink_onlyAServiceLinkReachesTheRootPage) {
    AppProperties::setCurrentAccessToken("t");
    struct Case {
        std::string link;
        std::optional<std::string> deepLink;
    };
    const Case cases[] = {
        {"https://" + host() + "/dj-one/night-set/", "https://" + host() + "/dj-one/night-set/"},
        {"https://evil.example/dj-one/", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"not a link", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        application.reset();
        platform::ui::Application::resetShared();
        // The script's records outlive the application. Left in place, front() below would give
        // the properties of the row before.
        page->records.clear();
        launch(c.link);
        ASSERT_TRUE(rootPage());
        EXPECT_EQ(rootPage()->properties().contains("deep_link_url"), c.deepLink.has_value());
        ASSERT_TRUE(waitUntil([&] { return !page->of("props").empty(); }));
        auto props = page->of("props").front()["props"];
        if (c.deepLink)
            EXPECT_EQ(props.value("deep_link_url", ""), *c.deepLink);
        else
            EXPECT_FALSE(props.contains("deep_link_url"));
    }
}

// A root page stopped by its memory budget once left only its error: no way
// back short of a restart, and no mini player.
TEST_F(ShellApplicationTest, rootPageStoppedByItsMemoryBudget_keepsTheMiniPlayer_andTryAgainRunsItAfresh) {
    // Has to be set before launch(), which builds the program from the adjusted configuration.
    adjustConfiguration = [](shell::ShellConfiguration& settings) {
        // 96 shifted left by 20 bits is 96 MiB, or 100663296 bytes, far below the 400 megabytes
        // the page is asked to hold further down.
        settings.scriptRuntime.memoryBudget = std::size_t{96} << 20;
    };
    AppProperties::setCurrentAccessToken("t");
    launch("https://" + host() + "/dj-one/night-set/");
    ASSERT_TRUE(waitForView("root_page_mini_player"));
    // One record of properties stands for one run of the page, so a second record after Try Again
    // shows that the page has run again.
    ASSERT_TRUE(waitUntil([&] { return page->of("props").size() == 1; }));
    auto* rootHost = rootPage();
    ASSERT_TRUE(rootHost);
    rootHost->bridge()->callHandler("hoard", nlohmann::json{{"megabytes", 400}});
    // Looks once, without waiting, after a layout pass. It can therefore also say that something
    // is not there at this moment.
    auto shows = [&](const char* identifier) {
        application->window()->layoutIfNeeded();
        return application->window()->viewWithAccessibilityIdentifier(identifier) != nullptr;
    };
    // Waits for either outcome: the retry button, or a record that the page kept the memory. The
    // second would mean that the budget did not hold, and the next line then fails at once with
    // the page's own figures instead of after a time-out.
    ASSERT_TRUE(waitUntil([&] { return shows("script-error-retry") || !page->of("hoarded").empty(); }));
    ASSERT_TRUE(page->of("hoarded").empty()) << "the page kept " << page->of("hoarded")[0].dump();
    EXPECT_FALSE(shows("root_page"));

    // The listener keeps a mini player, at the foot of the window.
    auto title = driver->find("mini_player_title");
    ASSERT_TRUE(title);
    // Climbs from the title through its superviews to the bar around it, however deeply the title
    // is nested. Without such a bar the loop ends at null and the check below fails.
    const platform::ui::View* bar = title.get();
    while (bar && !dynamic_cast<const queue::MiniPlayerView*>(bar))
        bar = bar->superview();
    ASSERT_TRUE(bar);
    auto window = application->window();
    // Converted to the window's coordinates, so the foot and the width can be compared with the
    // window's bounds wherever the bar sits in the tree.
    platform::ui::Rect barFrame = bar->convertRectTo(bar->bounds(), window.get());
    EXPECT_DOUBLE_EQ(barFrame.maxY(), window->bounds().height());
    EXPECT_DOUBLE_EQ(barFrame.size.width, window->bounds().width());
    EXPECT_GT(barFrame.size.height, 0);

    // Try Again, by a finger: the page runs afresh, without the link it
    // already acted on, with the headers of now, and places its own mini
    // player again.
    AppProperties::setCurrentAccessToken("renewed");
    // Waits for the launch overlay to go, so that it does not lie over the button when the tap
    // comes.
    ASSERT_TRUE(waitUntil([&] { return !rootHost->launchOverlay(); }));
    ASSERT_TRUE(fingerTap("script-error-retry"));
    ASSERT_TRUE(waitForView("root_page"));
    ASSERT_TRUE(waitUntil([&] { return page->of("props").size() == 2; }));
    // Index 1 is the second run and index 0 the first. The base URL has to be the same in both,
    // while the link is gone and the token header is new.
    auto props = page->of("props")[1]["props"];
    EXPECT_FALSE(props.contains("deep_link_url")) << props.dump();
    EXPECT_EQ(props["headers"].value("X-QUORAVEL-ACCESSTOKEN", ""), "renewed") << props.dump();
    EXPECT_EQ(props["base_url"], page->of("props")[0]["props"]["base_url"]);
    EXPECT_FALSE(shows("script-error"));
    EXPECT_TRUE(waitForView("root_page_mini_player"));
}

TEST_F(ShellApplicationTest, logOutTappedOnRootPage_crossDissolvesToLoginAndForgetsTheLogin) {
    AppProperties::setCurrentAccessToken("t");
    AppProperties::setLoginMethod(2);
    launch();
    ASSERT_TRUE(waitForView("root_page_log_out"));
    // The listener's queue at the service is read as the window comes forward.
    platform::ui::Application::shared().setState(platform::ui::ApplicationState::Inactive);
    // The step through Inactive makes this a real change of state even if the program was active
    // already.
    platform::ui::Application::shared().setState(platform::ui::ApplicationState::Active);
    auto queue = application->container().required<SetwavePlayer>()->setwaveList();
    // The log-out has to turn this back to false, which shows something only if it was true
    // before.
    ASSERT_TRUE(waitUntil([&] { return queue->hasReadServiceQueue(); }));
    // This is the root page's controller. It hides the fixture's member of the same name, which
    // holds the script's records, until the end of the test.
    auto* page = rootPage();
    ASSERT_TRUE(page);
    // The tap goes to the root view at the button's centre, so the log-out starts from the page's
    // side and not by a call to the container.
    ASSERT_TRUE(page->rootView()->tap(driver->centreOf(*driver->find("root_page_log_out"))));
    ASSERT_TRUE(waitUntil([&] { return loginScreen() != nullptr; }));
    EXPECT_EQ(application->rootContainer()->state(), RootContainerState::Login);
    EXPECT_EQ(AppProperties::currentAccessToken(), std::nullopt);
    EXPECT_EQ(AppProperties::loginMethod(), 0u);
    EXPECT_FALSE(queue->hasReadServiceQueue())
        << "whoever signs in next has their queue read before a change of theirs goes out";
    EXPECT_EQ(alert(), nullptr) << "a chosen log-out shows no alert";
    EXPECT_TRUE(waitForView("login_background"));
}

TEST_F(ShellApplicationTest, loginRequiredNotice_onRootPage_logsOutAndShowsTheExpiredAlert) {
    AppProperties::setCurrentAccessToken("t");
    ASSERT_TRUE(launchWithLoginAndLetItRegister());
    ASSERT_TRUE(rootPage());
    // A request that needs a login the listener no longer has.
    AppProperties::setCurrentAccessToken(std::nullopt);
    // A client of the test's own. The notice travels through the default notification centre, so
    // the container hears it whichever client it comes from.
    RestClient rest;
    // With a login demanded and no token stored, no request is started, hence the null result, and
    // the login-required notice goes out instead. The empty callbacks are enough for that.
    EXPECT_EQ(rest.executeRequest(Request::GET(QuoravelURL("/me/", QuoravelURL::Endpoint::api)), true, {}, {}), nullptr);
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr && loginScreen() != nullptr; }));
    EXPECT_EQ(alert()->title(), "Your Session has Expired");
    EXPECT_EQ(alert()->message(), "Please log in.");
    EXPECT_EQ(application->rootContainer()->state(), RootContainerState::Login);
    // Waits until the presentation has ended, so that the dismissal started by OK does not meet an
    // animation that is still running.
    ASSERT_TRUE(waitUntil([&] {
        return alert()->appearanceState() == platform::ui::ViewController::AppearanceState::Appeared;
    }));
    ASSERT_TRUE(alert()->tapAction("OK"));
    ASSERT_TRUE(waitUntil([&] { return alert() == nullptr; }));
    EXPECT_TRUE(waitForView("login_background"));
}

// The session can end while a screen covers the page; the screen goes, and
// the alert shows over the login screen instead of being dropped.
TEST_F(ShellApplicationTest, loginRequiredNotice_whileAScreenIsPresented_dismissesItThenShowsTheExpiredAlert) {
    using platform::ui::ApplicationState;
    // Declared before the launches, so that the web page opened by the second row gets a scripted
    // engine.
    ScriptedWebViews webViews;
    struct Case {
        const char* name;
        // Brings up the covering screen. It runs after the row's launch and looks the program up
        // at that time, since the application that existed when the table was built is replaced
        // for each row.
        std::function<void()> present;
    };
    const Case cases[] = {
        {"full player",
         [&] {
             auto fullPlayers = application->container().required<shell::UIAssembly::FullPlayerFactory>();
             application->rootContainer()->present((*fullPlayers)(nullptr, nullptr), platform::ui::Animated::Yes);
         }},
        {"web page stack",
         [&] {
             rootPage()->showWebPage(*platform::Url::parse("https://" + host() + "/about/"),
                                     bridge::ReactViewController::WebPagePlacement::NewNavigation);
         }},
        {"rating prompt",
         [&] {
             // The twentieth activation of this version brings the prompt.
             nativescreens::QVFeedbackController::defaultInstance()->isNewAppVersion();
             // One less than promptCount, so that the change from Background to Active just below
             // adds the last one needed.
             ASSERT_TRUE(platform::Preferences::standard().set(
                 nativescreens::QVFeedbackController::keyEventCountKey, nativescreens::QVFeedbackController::promptCount - 1));
             platform::ui::Application::shared().setState(ApplicationState::Background);
             platform::ui::Application::shared().setState(ApplicationState::Active);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        application.reset();
        platform::ui::Application::resetShared();
        AppProperties::setCurrentAccessToken("t");
        // The registration has to be out before the token is taken away; otherwise it would raise
        // a notice of its own and a second alert would follow the first.
        ASSERT_TRUE(launchWithLoginAndLetItRegister());
        ASSERT_TRUE(waitForView("root_page"));
        auto root = application->rootContainer();
        c.present();
        ASSERT_TRUE(root->presentedViewController()) << "the screen is up";
        // Held weakly so that the test does not keep the covering screen alive. Afterwards the
        // screen may be gone or merely no longer presented, and either is accepted.
        std::weak_ptr<platform::ui::ViewController> covering = root->presentedViewController()->shared_from_this();

        // A request that needs a login the listener no longer has.
        AppProperties::setCurrentAccessToken(std::nullopt);
        RestClient rest;
        EXPECT_EQ(rest.executeRequest(Request::GET(QuoravelURL("/me/", QuoravelURL::Endpoint::api)), true, {}, {}),
                  nullptr);
        ASSERT_TRUE(waitUntil([&] { return alert() != nullptr && loginScreen() != nullptr; }));
        EXPECT_EQ(alert()->title(), "Your Session has Expired");
        EXPECT_EQ(root->presentedViewController(), alert()) << "the alert took the covering screen's place";
        EXPECT_TRUE(covering.expired() || !covering.lock()->presentingViewController());
        EXPECT_EQ(root->state(), RootContainerState::Login);
        ASSERT_TRUE(waitUntil([&] {
            return alert()->appearanceState() == platform::ui::ViewController::AppearanceState::Appeared;
        }));
        ASSERT_TRUE(alert()->tapAction("OK"));
        ASSERT_TRUE(waitUntil([&] { return alert() == nullptr; }));
        EXPECT_EQ(root->presentedViewController(), nullptr) << "nothing stays over the login screen";
        EXPECT_TRUE(waitForView("login_background"));
    }
}

TEST_F(ShellApplicationTest, emailLoginOnTheLoginScreen_bringsTheRootPageAndReadsTheQueue) {
    // The token in this answer is what the program has to store, and the test looks for it after
    // the login.
    server.route("POST", "/device/authenticate/", jsonRoute({{"access_token", "tok-123"}}));
    launch();
    ASSERT_TRUE(loginScreen());
    ASSERT_TRUE(waitForView("login_with_email_button"));
    loginScreen()->emailLoginButtonPressed();
    for (auto [identifier, text] : {std::pair{"login_email_field", "dj@example.com"}, {"login_password_field", "secret"}}) {
        // The form's fields appear some time after the email button is pressed, so each is
        // awaited. The text is put in as typed input on the text field beneath, not set on the
        // outer control.
        ASSERT_TRUE(waitForView(identifier));
        driver->find<nativescreens::QVTextField>(identifier)->underlyingTextField()->setTextFromInput(text);
    }
    // Read just before the login is sent, so that growth from here on can be put down to it.
    auto readsBefore = queueReads();
    ASSERT_TRUE(driver->sendControlEvent("login_button", platform::ui::ControlEvent::TouchUpInside));
    ASSERT_TRUE(waitUntil([&] { return rootPage() != nullptr; }));
    EXPECT_EQ(application->rootContainer()->state(), RootContainerState::Main);
    EXPECT_EQ(AppProperties::currentAccessToken(), "tok-123");
    // A page that comes by way of a login starts without a link.
    EXPECT_FALSE(rootPage()->properties().contains("deep_link_url"));
    EXPECT_TRUE(waitForView("root_page"));
    EXPECT_TRUE(waitUntil([&] { return queueReads() > readsBefore; })) << "the queue is read after a login";
}

// A login the disk won't take (there a folder stands where the preferences
// file goes) holds for the session, which goes on with the token; the
// listener is told that the next start will ask again.
TEST_F(ShellApplicationTest, emailLogin_whoseTokenCantBeSaved_goesOnAndSaysTheLoginIsNotKept) {
    server.route("POST", "/device/authenticate/", jsonRoute({{"access_token", "tok-123"}}));
    launch();
    ASSERT_TRUE(loginScreen());
    ASSERT_TRUE(waitForView("login_with_email_button"));
    // Done after launch(), so the start still finds its preferences in order and the login's token
    // is what can't be written. The folder that takes the file's place has a file in it, so it
    // can't be replaced as an empty one might be.
    std::filesystem::remove(platform::Paths::preferencesFile());
    writeFile(platform::Paths::preferencesFile() / "blocker", "x");

    loginScreen()->emailLoginButtonPressed();
    for (auto [identifier, text] : {std::pair{"login_email_field", "dj@example.com"}, {"login_password_field", "secret"}}) {
        ASSERT_TRUE(waitForView(identifier));
        driver->find<nativescreens::QVTextField>(identifier)->underlyingTextField()->setTextFromInput(text);
    }
    auto readsBefore = queueReads();
    ASSERT_TRUE(driver->sendControlEvent("login_button", platform::ui::ControlEvent::TouchUpInside));
    // Both have to come: the failed write must not stop the page, and the page must not swallow
    // the alert.
    ASSERT_TRUE(waitUntil([&] { return rootPage() != nullptr && alert() != nullptr; }));
    EXPECT_EQ(alert()->title(), shell::RootContainer::loginNotKeptTitle);
    EXPECT_EQ(alert()->message(), shell::RootContainer::loginNotKeptMessage);
    EXPECT_EQ(application->rootContainer()->state(), RootContainerState::Main);

    // The session goes on with the token.
    EXPECT_EQ(AppProperties::currentAccessToken(), "tok-123");
    ASSERT_TRUE(waitUntil([&] { return queueReads() > readsBefore; }));
    // The header shows that requests use the token held in memory, as the disk could not take it.
    EXPECT_EQ(server.lastRequest("/player/queue/")->header("X-QUORAVEL-ACCESSTOKEN"), "tok-123");
    ASSERT_TRUE(waitUntil([&] {
        return alert()->appearanceState() == platform::ui::ViewController::AppearanceState::Appeared;
    }));
    ASSERT_TRUE(alert()->tapAction("OK"));
    ASSERT_TRUE(waitUntil([&] { return alert() == nullptr; }));
    EXPECT_TRUE(rootPage());
    EXPECT_TRUE(waitForView("root_page"));
}

// Settings the disk won't take (a read-only home; here a folder stands where
// the preferences file goes, which stops root too) were said only on
// standard error, a line per failed write: the listener is told once, in
// the window, whichever write failed first, and not again for later ones.
TEST_F(ShellApplicationTest, settingsThatCantBeSaved_areToldOnceInTheWindow) {
    AppProperties::setCurrentAccessToken("t");
    // The order matters: the token is set while the file can still be written, and the folder
    // takes its place before launch(), so that writes to it fail from the start on.
    std::filesystem::remove(platform::Paths::preferencesFile());
    writeFile(platform::Paths::preferencesFile() / "blocker", "x");
    launch();
    ASSERT_TRUE(waitUntil([&] { return rootPage() != nullptr; }));
    int notices = 0;
    // Registered after the launch, so failures during the start are not counted here. It listens
    // beside the program and shows that the notices go on while the alert is shown once.
    auto counter = platform::NotificationCenter::defaultCenter().addObserver(
        platform::Preferences::writeFailedNotification, nullptr, [&](const platform::Notification&) { ++notices; });
    AppProperties::setLoginMethod(2);
    AppProperties::setDisplayedOnRamp(true);
    // Two settings were changed, so at least two writes failed. A lower bound is used because
    // other writes of the program may fail in the same time.
    EXPECT_GE(notices, 2) << "every failed write is noticed";
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->title(), shell::RootContainer::settingsNotKeptTitle);
    EXPECT_EQ(alert()->message(), shell::RootContainer::settingsNotKeptMessage);
    ASSERT_TRUE(waitUntil([&] {
        return alert()->appearanceState() == platform::ui::ViewController::AppearanceState::Appeared;
    }));
    ASSERT_TRUE(alert()->tapAction("OK"));
    ASSERT_TRUE(waitUntil([&] { return alert() == nullptr; }));

    // Later failures are logged as ever, and not told again.
    AppProperties::setLoginMethod(1);
    AppProperties::setApplySoundExchangeRestrictions(true);
    // Two more changes bring the count to at least 4, so there was something that could have
    // raised the alert again.
    EXPECT_GE(notices, 4);
    // Gives a wrongly repeated alert time to come up before its absence is checked.
    drain();
    drain();
    EXPECT_EQ(alert(), nullptr);
    EXPECT_EQ(application->rootContainer()->state(), RootContainerState::Main);
}

TEST_F(ShellApplicationTest, openedLinksAndPushes_reachTheRootPageOnlyWhenAllowed) {
    AppProperties::setCurrentAccessToken("t");
    launch();
    ASSERT_TRUE(waitForView("root_page"));
    auto& delegate = *application->delegate();
    const std::string service = "https://" + host() + "/dj-one/night-set/";
    using Fate = shell::AppDelegate::LinkFate;
    // openUrl() tells its verdict at once. Whether a link reached the page is seen later, in what
    // the script recorded.
    EXPECT_EQ(delegate.openUrl("https://evil.example/dj-one/").link, Fate::NotAServiceLink);
    EXPECT_EQ(delegate.openUrl("file:///etc/passwd").link, Fate::NotAServiceLink);
    // The query and the fragment do not stop a service link from being handed on. The secret in
    // the fragment is looked for in the usage log at the end.
    EXPECT_EQ(delegate.openUrl(service + "?utm_source=mail#access_token=secret").link, Fate::Handed);
    const nlohmann::json payload = {{"aps", {{"alert", "New set"}}}, {"url", "/dj-one/night-set/"}};
    delegate.didReceiveRemoteNotification(payload);

    ASSERT_TRUE(waitUntil([&] { return !page->of("push").empty(); }));
    // The push was delivered after the links, so waiting for it gives a wrongly passed link time
    // to arrive before the links are counted.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& push : page->of("push"))
            if (push["name"] == "push_notification")
                return true;
        return false;
    }));
    std::vector<nlohmann::json> links, pushes;
    for (const auto& push : page->of("push")) {
        // Links and pushes come through the same channel and are told apart by name.
        if (push["name"] == "link")
            links.push_back(push["data"]);
        if (push["name"] == "push_notification")
            pushes.push_back(push["data"]);
    }
    ASSERT_EQ(links.size(), 1u) << "only the service link reached the page";
    EXPECT_NE(links[0].dump().find("/dj-one/night-set/"), std::string::npos);
    EXPECT_EQ(links[0].dump().find("evil"), std::string::npos);
    ASSERT_EQ(pushes.size(), 1u);
    // The page gets the payload just as it was delivered, with nothing added.
    EXPECT_EQ(pushes[0], payload);

    // The usage log has the opened link without its secret.
    bool logged = false;
    // The callback has to run before requestLogs() returns, because logged is read straight after
    // it. Searching the dump of a whole record finds the secret in whatever field it might stand.
    usageLog->requestLogs([&](const nlohmann::json& records) {
        for (const auto& record : records) {
            EXPECT_EQ(record.dump().find("secret"), std::string::npos);
            if (record.value("url", "").find("/dj-one/night-set/") != std::string::npos)
                logged = true;
        }
    });
    EXPECT_TRUE(logged);
}

// The stand-ins of the app-indexing library and the social-login kit hear
// the launch; the kit's answers are the launch's and an opened URL's.
TEST_F(ShellApplicationTest, launch_registersForAppIndexing_andTheSocialLoginKitAnswersForLaunchAndOpenedUrls) {
    auto& indexing = platform::AppIndexing::shared();
    auto& kit = platform::SocialLogin::shared();
    indexing.reset();
    kit.reset();
    // Changed before the launch, as the program registers for app indexing while it starts. The
    // identifier is text in the plist and has to arrive as the number 987654321.
    auto plist = Settings::sharedInstance().plist();
    plist["App Store Item ID"] = "987654321";
    Settings::sharedInstance().setPlist(plist);
    // Set to false and expected back from launch() below, which shows that the kit's answer is
    // passed on.
    kit.setLaunchHookResult(false);
    AppProperties::setCurrentAccessToken("t");
    // Built here and not by the fixture's launch(), because the return value of the application's
    // own launch() is what is tested.
    application = std::make_unique<shell::ShellApplication>(configuration());
    EXPECT_FALSE(application->launch()) << "the kit's launch answer is the launch's";
    EXPECT_EQ(indexing.registrations(), std::vector<std::uint64_t>{987654321});
    ASSERT_TRUE(waitForView("root_page"));

    kit.setURLScheme("fb123");
    using Fate = shell::AppDelegate::LinkFate;
    // The two results are independent: result is the kit's answer, link the verdict on the service
    // link. The kit's own URL gives true with NotAServiceLink, the service's URL false with
    // Handed.
    auto kitsOwn = application->delegate()->openUrl("fb123://authorize#access_token=secret");
    EXPECT_TRUE(kitsOwn.result);
    EXPECT_EQ(kitsOwn.link, Fate::NotAServiceLink);
    auto service = application->delegate()->openUrl("https://" + host() + "/dj-one/");
    EXPECT_FALSE(service.result);
    EXPECT_EQ(service.link, Fate::Handed);

    // What each stand-in wrote down, the token nowhere.
    auto entries = [](const std::filesystem::path& file) {
        std::vector<nlohmann::json> read;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
            read.push_back(nlohmann::json::parse(line));
        }
        return read;
    };
    auto indexed = entries(indexing.logFile());
    ASSERT_EQ(indexed.size(), 1u);
    EXPECT_EQ(indexed[0]["store_item_id"], 987654321);
    std::vector<std::string> kinds;
    // Entries of kind activate_app are passed over, which leaves the launch and the opened URLs.
    // There are two of the latter because the service link was offered to the kit as well.
    for (const auto& entry : entries(kit.logFile()))
        if (entry.value("kind", "") != "activate_app")
            kinds.push_back(entry.value("kind", ""));
    EXPECT_EQ(kinds, (std::vector<std::string>{"launch", "open_url", "open_url"}));
    // Leaves no scheme and no launch answer behind for the tests that follow.
    kit.reset();
}

// An install of an older version kept its device identifier under an older
// key; the push service, made at start-up, must register the device under
// that identifier rather than a new one.
TEST_F(ShellApplicationTest, upgradedInstall_keepsItsDeviceIdentifier_forRequestsAndThePushRegistration) {
    auto& preferences = platform::Preferences::standard();
    // With the current key removed and just the older one set, an identifier found under the
    // current key after the launch must have been carried over.
    preferences.remove(AppProperties::deviceUUIDKey);
    ASSERT_TRUE(preferences.set("uuid", "OLDER-DEVICE-ID"));
    AppProperties::setCurrentAccessToken("t");
    ASSERT_TRUE(launchWithLoginAndLetItRegister());
    EXPECT_EQ(preferences.string(AppProperties::deviceUUIDKey), "OLDER-DEVICE-ID");
    int registrations = 0;
    for (const auto& request : server.requests()) {
        SCOPED_TRACE(request.method + " " + request.path);
        // A request without the header is passed over; one that has it must name the older
        // identifier.
        if (auto id = request.header("X-QUORAVEL-DEVICE-ID")) {
            EXPECT_EQ(*id, "OLDER-DEVICE-ID");
        }
        if (request.method == "POST" && request.path == shell::PushNotifications::registrationPath) {
            ++registrations;
            EXPECT_NE(request.body.find("device_id=OLDER-DEVICE-ID"), std::string::npos) << request.body;
        }
    }
    // Guards against the loop passing because it met no registration at all.
    EXPECT_GT(registrations, 0);
}

TEST_F(ShellApplicationTest, becomingActive_countsAKeyEvent_readsTheQueueOnlyWithAToken) {
    using platform::ui::ApplicationState;
    for (bool withToken : {false, true}) {
        SCOPED_TRACE(withToken ? "token" : "no token");
        // Each round starts a new program, so the count of the first round's activation and its
        // queue reads don't run into the second.
        application.reset();
        platform::ui::Application::resetShared();
        AppProperties::setCurrentAccessToken(withToken ? std::optional<std::string>("t") : std::nullopt);
        // A listener who has started this version 5 times.
        auto feedback = nativescreens::QVFeedbackController::defaultInstance();
        feedback->isNewAppVersion();
        auto& preferences = platform::Preferences::standard();
        ASSERT_TRUE(preferences.set(nativescreens::QVFeedbackController::keyEventCountKey, 5));
        launch();
        if (withToken) {
            ASSERT_TRUE(waitForView("root_page"));
        }
        // The launch may have read the queue already, so just what the activation adds is looked
        // at.
        auto readsBefore = queueReads();
        platform::ui::Application::shared().setState(ApplicationState::Active);
        // The count goes from 5 to 6 in both rounds: an activation counts for the prompt with or
        // without a login.
        EXPECT_EQ(preferences.integer(nativescreens::QVFeedbackController::keyEventCountKey), 6);
        // With a token the read takes some turns and is awaited. Without one there must be no new
        // read right after the activation.
        if (withToken)
            EXPECT_TRUE(waitUntil([&] { return queueReads() > readsBefore; }));
        else
            EXPECT_EQ(queueReads(), readsBefore);
    }
}

// A web page the root page opens comes on a navigation stack under the
// app's bar: dark blue and opaque, the close button drawn so it shows, the
// page's title in white Open Sans Semibold 15.
TEST_F(ShellApplicationTest, webPageFromTheRootPage_wearsTheAppsBar_withAVisibleCloseButtonAndItsTitle) {
    ScriptedWebViews webViews;
    server.route("GET", "/about/", LoopbackRoute{.body = "<p>About</p>", .contentType = "text/html"});
    AppProperties::setCurrentAccessToken("t");
    launch();
    ASSERT_TRUE(waitForView("root_page"));
    rootPage()->showWebPage(*platform::Url::parse("https://" + host() + "/about/"),
                            bridge::ReactViewController::WebPagePlacement::NewNavigation);
    // The engine exists only once the stack has made its web view, so the first load is awaited
    // before the engine is spoken to.
    ASSERT_TRUE(waitUntil([&] { return webViews.count() > 0 && !webViews.engine(0).loads().empty(); }));
    if (webViews.engine(0).isLoading())
        webViews.engine(0).finishLoad();
    // The title comes from the page's own message to the program. The HTML served above has no
    // title element that could supply it.
    webViews.engine(0).sendPageMessage(R"({"handlerName": "pageload", "data": {"title": "About Quoravel"}})", false);
    auto* navigation = dynamic_cast<platform::ui::NavigationController*>(application->rootContainer()->presentedViewController());
    ASSERT_TRUE(navigation);
    auto& bar = navigation->navigationBar();
    // The title and the button come some turns after the message, so both are awaited, with a
    // layout pass each time to bring their frames up to date for the pixel checks below.
    ASSERT_TRUE(waitUntil([&] {
        application->window()->layoutIfNeeded();
        return bar.titleLabel()->text() == "About Quoravel" && driver->find(views::StackViewController::minimizeButtonIdentifier);
    }));

    const auto darkBlue = views::HexColor::literal("#34495e");
    EXPECT_EQ(bar.barTintColor(), darkBlue);
    EXPECT_FALSE(bar.isTranslucent());
    EXPECT_EQ(bar.tintColor(), platform::ui::Color::white());
    ASSERT_TRUE(bar.titleTextAttributes().font);
    EXPECT_EQ(bar.titleTextAttributes().font->name(), "OpenSans-Semibold");
    EXPECT_EQ(bar.titleTextAttributes().font->pointSize(), 15);
    EXPECT_EQ(bar.titleTextAttributes().color, platform::ui::Color::white());

    // What the listener sees: the close button and the title stand out from the bar.
    auto picture = platform::ui::render::Renderer::render(bar, 1);
    ASSERT_TRUE(picture);
    // Counts the pixels in a view's area whose red, green and blue differ from the bar's by more
    // than 0.6 in sum. The bar's #34495e is about 0.20, 0.29 and 0.37, so white differs by about
    // 2.14, and a pixel with a little under a third of white blended in already counts. A button
    // drawn in the bar's own blue would give 0.
    auto standsOut = [&](const platform::ui::View& view) {
        const auto area = view.convertRectTo(view.bounds(), &bar);
        int count = 0;
        for (int y = static_cast<int>(area.y()); y < static_cast<int>(area.y() + area.height()); ++y)
            for (int x = static_cast<int>(area.x()); x < static_cast<int>(area.x() + area.width()); ++x) {
                auto c = picture->pixel(x, y);
                if (std::abs(c.red - darkBlue.red) + std::abs(c.green - darkBlue.green) + std::abs(c.blue - darkBlue.blue) > 0.6)
                    ++count;
            }
        return count;
    };
    EXPECT_GT(standsOut(*driver->find(views::StackViewController::minimizeButtonIdentifier)), 20) << "the close button shows";
    EXPECT_GT(standsOut(*bar.titleLabel()), 20) << "the title shows";
    // A spot in the middle near the top edge, taken as the bar's plain ground. Its alpha of 1
    // shows that nothing behind the bar can shine through.
    const auto top = picture->pixel(static_cast<int>(bar.bounds().width() / 2), 2);
    EXPECT_NEAR(top.red, darkBlue.red, 0.01) << "an opaque dark bar";
    EXPECT_NEAR(top.green, darkBlue.green, 0.01);
    EXPECT_NEAR(top.blue, darkBlue.blue, 0.01);
    EXPECT_EQ(top.alpha, 1);
}

// The program's window on the virtual display decides the life cycle: the
// states are logged, each activation counts for the rating prompt and reads
// the queue.
TEST_F(ShellApplicationTest, programsWindow_hiddenAndShownAgain_logsTheStates_countsAndSyncsOnActivation) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    using platform::ui::ApplicationState;
    AppProperties::setCurrentAccessToken("t");
    nativescreens::QVFeedbackController::defaultInstance()->isNewAppVersion();
    auto& preferences = platform::Preferences::standard();
    // Starting from 3, the first activation has to make 4 and the one after the window was hidden
    // 5.
    ASSERT_TRUE(preferences.set(nativescreens::QVFeedbackController::keyEventCountKey, 3));
    launch();
    ASSERT_TRUE(waitForView("root_page"));

    // Ties GLib's events to the test's run loop, so that waitUntil() also lets GTK work. The
    // window host is given it by reference, so it is declared first and goes last.
    platform::ui::gtk::GLibRunLoopBridge glib(loop());
    auto host = platform::ui::gtk::WindowHost::create(application->window(), {}, glib);
    ASSERT_TRUE(host) << host.error().text();
    // Where an earlier test's click left the pointer, the window would be
    // shown under it and flicker between active and inactive, as no
    // desktop's window does.
    ASSERT_TRUE(xMovePointerOff(GTK_WIDGET((*host)->gtkWindow())));
    (*host)->present();
    // Turns what happens to the GTK window into states of the shared Application. The test sets no
    // state itself and just hides and shows the window.
    auto lifecycle = std::make_unique<platform::ui::gtk::DesktopLifecycle>((*host)->gtkWindow(),
                                                                          platform::ui::Application::shared());
    auto& shared = platform::ui::Application::shared();
    ASSERT_TRUE(waitUntil([&] { return shared.state() == ApplicationState::Active; }));
    EXPECT_EQ(preferences.integer(nativescreens::QVFeedbackController::keyEventCountKey), 4);

    // Gives the states in the order of the log, from its beginning. Taken twice, the part beyond
    // the first length is what hiding and showing added.
    auto statesLogged = [&] {
        std::vector<std::string> states;
        usageLog->requestLogs([&](const nlohmann::json& records) {
            for (const auto& record : records)
                if (record.value("type", "") == "app_state_change")
                    states.push_back(record.value("state", ""));
        });
        return states;
    };
    const auto before = statesLogged();
    EXPECT_EQ(before.back(), "application_did_become_active");
    // Until the service's queue has been read once, reads go one at a time:
    // on a busy machine the launch's read can still be on its way when the
    // window is shown again, and that activation leaves the reading to it.
    auto queue = application->container().required<SetwavePlayer>()->setwaveList();
    ASSERT_TRUE(waitUntil([&] { return queue->hasReadServiceQueue(); }));

    gtk_widget_set_visible(GTK_WIDGET((*host)->gtkWindow()), FALSE);
    ASSERT_TRUE(waitUntil([&] { return shared.state() == ApplicationState::Background; }));
    // The X server's own report of the unmapping comes later than GTK's; shown
    // again before it arrives, the window would read as minimised when it
    // does. A person can't show a window again that fast: let it arrive.
    gdk_display_sync(gtk_widget_get_display(GTK_WIDGET((*host)->gtkWindow())));
    // The condition is never true, so this runs the loop for the full 200 milliseconds, in which
    // the late report can be taken in.
    loop().runUntil([] { return false; }, std::chrono::milliseconds(200));
    auto readsBefore = queueReads();
    (*host)->present();
    ASSERT_TRUE(waitUntil([&] { return shared.state() == ApplicationState::Active; }));
    EXPECT_EQ(preferences.integer(nativescreens::QVFeedbackController::keyEventCountKey), 5);
    EXPECT_TRUE(waitUntil([&] { return queueReads() > readsBefore; })) << "becoming active reads the queue";

    auto after = statesLogged();
    // Cuts off what was logged up to the first activation. What remains has to be exactly the four
    // states of one hiding and one showing, so a flicker in between would fail the comparison.
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size()));
    EXPECT_EQ(after, (std::vector<std::string>{"application_will_resign_active", "application_did_enter_background",
                                               "application_will_enter_foreground", "application_did_become_active"}));
    // The watcher goes before the window it watches.
    lifecycle.reset();
    host->reset();
}

// Start-up puts the shared URL cache in place: the program's picture fetches
// are answered from it, and a low-memory warning of the system's monitor,
// heard through the program's window, empties its memory part only.
TEST_F(ShellApplicationTest, sharedUrlCache_keepsThePicturesFetched_andALowMemoryWarningEmptiesOnlyItsMemory) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    // The max-age of 3600 allows the picture to be kept for an hour, so a second fetch within the
    // test needs no request.
    server.route("GET", "/art.png",
                 LoopbackRoute{.headers = {{"Cache-Control", "max-age=3600"}}, .body = *testImage(16, 16).pngData(),
                               .contentType = "image/png"});
    launch();
    auto cache = platform::UrlCache::shared();
    ASSERT_TRUE(cache);
    // 100 MiB in memory, 100 times 1048576 being 104857600 bytes, and twice as much on disk.
    EXPECT_EQ(cache->memoryCapacity(), 104857600u);
    EXPECT_EQ(cache->diskCapacity(), 209715200u);
    EXPECT_EQ(cache->diskDirectory(), platform::Paths::cachesDirectory() / "nsurlcache");

    auto fetcher = application->container().required<ImageFetcher>();
    auto artRequests = [&] {
        std::size_t count = 0;
        for (const auto& request : server.requests())
            count += request.path == "/art.png";
        return count;
    };
    // Runs one fetch and waits for its picture. A fetch that fails delivers null, which leaves
    // done false, so the wait runs out and the result is false.
    auto fetched = [&] {
        bool done = false;
        fetcher->fetchImage(*platform::Url::parse("https://" + host() + "/art.png"),
                            [&](std::shared_ptr<platform::Image> image) { done = image != nullptr; });
        return waitUntil([&] { return done; });
    };
    ASSERT_TRUE(fetched());
    ASSERT_TRUE(fetched());
    // Two fetches and one request: the second picture did not come from the server.
    EXPECT_EQ(artRequests(), 1u);
    const auto disk = cache->currentDiskUsage();
    // Both parts have to hold something here; otherwise the empty memory and the unchanged disk
    // size below would show nothing.
    ASSERT_GT(cache->currentMemoryUsage(), 0u);
    ASSERT_GT(disk, 0u);

    platform::ui::gtk::GLibRunLoopBridge glib(loop());
    auto host = platform::ui::gtk::WindowHost::create(application->window(), {}, glib);
    ASSERT_TRUE(host) << host.error().text();
    auto lifecycle = std::make_unique<platform::ui::gtk::DesktopLifecycle>((*host)->gtkWindow(),
                                                                          platform::ui::Application::shared());
    ASSERT_TRUE(lifecycle->memoryMonitor());
    // Emitted by hand on the monitor that the life cycle listens to, in place of a real shortage
    // of memory.
    g_signal_emit_by_name(lifecycle->memoryMonitor(), "low-memory-warning", G_MEMORY_MONITOR_WARNING_LEVEL_LOW);
    EXPECT_TRUE(waitUntil([&] { return cache->currentMemoryUsage() == 0; }));
    // The warning empties the memory part but leaves its capacity as it was, so later pictures can
    // be kept again.
    EXPECT_EQ(cache->memoryCapacity(), 104857600u);
    EXPECT_EQ(cache->currentDiskUsage(), disk);
    // Still kept on disk: no request.
    ASSERT_TRUE(fetched());
    // Three fetches in all have cost one request.
    EXPECT_EQ(artRequests(), 1u);
    lifecycle.reset();
    host->reset();
}

// A reply to a request with the listener's token is never kept, so the next
// login can't be answered with it; the same request without a login is kept.
TEST_F(ShellApplicationTest, sharedUrlCache_neverKeepsRepliesToTheListenersToken) {
    // The reply repeats the token it was asked with, so its body tells whose request it answered.
    // Its max-age would allow it to be kept, so if it is not, that is due to the token.
    server.route("GET", "/me/", [](const RecordedRequest& request) {
        return LoopbackRoute{.headers = {{"Cache-Control", "max-age=3600"}},
                             .body = nlohmann::json{{"token", request.header("X-QUORAVEL-ACCESSTOKEN").value_or("")}}.dump(),
                             .contentType = "application/json"};
    });
    launch();
    // Asks for /me/ without demanding a login, so the same call works with and without a token,
    // and returns the token the reply repeats. The error callback fills body too, so the wait ends
    // on a failure as well.
    auto ask = [&] {
        std::optional<nlohmann::json> body;
        RestClient::globalInstance()->executeRequest(
            Request::GET(QuoravelURL("/me/", QuoravelURL::Endpoint::api)), false,
            [&](const platform::HttpResponse&, const nlohmann::json& json) { body = json; },
            [&](const platform::Error&, const std::optional<nlohmann::json>&) { body = nlohmann::json(); });
        EXPECT_TRUE(waitUntil([&] { return body.has_value(); }));
        return body.value_or(nlohmann::json()).value("token", "?");
    };
    auto meRequests = [&] {
        std::size_t count = 0;
        for (const auto& request : server.requests())
            count += request.path == "/me/";
        return count;
    };
    AppProperties::setCurrentAccessToken("first-listener");
    EXPECT_EQ(ask(), "first-listener");
    AppProperties::setCurrentAccessToken("second-listener");
    // The URL is the same and the token another. A kept reply would still say first-listener.
    EXPECT_EQ(ask(), "second-listener");
    EXPECT_EQ(meRequests(), 2u);

    AppProperties::setCurrentAccessToken(std::nullopt);
    EXPECT_EQ(ask(), "");
    EXPECT_EQ(ask(), "");
    // Two requests came from the two listeners and a third from the first call without a login.
    // The fourth call was answered from the cache, so the count is 3 and not 4.
    EXPECT_EQ(meRequests(), 3u);
}

// Closing the program while a setwave plays is how a desktop listener
// stops: the listen is reported as a pause would report it, and the report
// goes up with the program's last records.
TEST_F(ShellApplicationTest, terminationWhilePlaying_reportsTheListen_andSendsItAtOnce) {
    // The player needs the setwave's own record, the queue's update and an answer on what is up
    // next; here nothing is.
    server.route("GET", "/dj/one/", jsonRoute(clientSampleSetwave("/dj/one/", "https://" + host() + "/img")));
    server.route("POST", "/player/queue/update/", jsonRoute({{"last_modified", 2}}));
    server.route("GET", "/player/next/", jsonRoute({{"up_next", false}}));
    AppProperties::setCurrentAccessToken("t");
    launch();
    ASSERT_TRUE(waitForView("root_page"));
    auto bridge = application->container().required<bridge::ReactBridge>();
    ASSERT_TRUE(bridge->handler("player_control"));
    // The command goes in at the bridge, with the fields of a play command from the page. It
    // starts at play_seconds 0, which comes back as start_seconds in the report.
    bridge->dispatchToHandler(
        "player_control",
        {{"type", "play"},
         {"stream_info", StreamInfo(std::nullopt, platform::Url::parse("https://" + host() + "/one.mp3")).jsonObject()},
         {"id", "1"},
         {"url", "/dj/one/"},
         {"situation", {{"page", "root"}}},
         {"play_seconds", 0},
         {"seek_restriction", "none"},
         {"soundexchange_restrictions_apply", false}},
        {});
    auto player = application->container().required<SetwavePlayer>();
    ASSERT_TRUE(waitUntil([&] { return !media->replacedItems().empty(); }));
    media->makeItemReady(600);
    ASSERT_TRUE(waitUntil([&] { return player->audioPlayer()->state() == AudioState::Playing; }));
    media->setCurrentTime(42);
    ASSERT_TRUE(waitUntil([&] { return player->audioPlayer()->progress() == 42; }));

    // Picks the listening reports out of the log uploads. Parsing is told not to throw, so a body
    // that is no JSON gives a discarded value, which is_object() then keeps out.
    auto reports = [&] {
        std::vector<nlohmann::json> out;
        for (const auto& request : server.requests())
            if (request.path == "/device/log/")
                for (const auto& record : nlohmann::json::parse(request.body, nullptr, false))
                    if (record.is_object() && record.value("type", "") == "reporting")
                        out.push_back(record);
        return out;
    };
    ASSERT_TRUE(reports().empty()) << "still playing: nothing to report yet";
    // No pause comes before this, so the listen has to be ended by the termination itself. The
    // uploads in flight are checked straight after it, before the loop runs on, which shows that
    // sending began within terminate().
    platform::ui::Application::shared().terminate();
    EXPECT_GT(application->eventLogUploadsInFlight(), 0u) << "the report is on its way as the program ends";
    ASSERT_TRUE(waitUntil([&] { return reports().size() == 1; }));
    auto report = reports().front();
    EXPECT_EQ(report["setwave_key"], "/dj/one/");
    // Started at 0 and stopped at 42, so 42 seconds were played.
    EXPECT_EQ(report["start_seconds"], 0);
    EXPECT_EQ(report["play_seconds"], 42);
    // Logged after the listen ended.
    std::vector<std::string> states;
    usageLog->requestLogs([&](const nlohmann::json& records) {
        for (const auto& record : records)
            states.push_back(record.value("state", ""));
    });
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "application_will_terminate");
}

} // namespace
} // namespace quoravel::test
