/*
 * Drives RootContainer through start, login, log-out and an expired session, with fake screens in
 * place of the real ones. services() hands it factories and hooks that note their use in calls,
 * pages and logins, so a test can check the order of effects as well as the screen shown. A swap
 * takes time: state() changes at once, while currentViewController() follows when advanceSeconds()
 * has run the cross-dissolve. Login-required notices reach the container through the default
 * NotificationCenter, not by a call.
 */
#include "ShellFixture.h"

#include "client/AppProperties.h"
#include "client/RestClient.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/AlertController.h"
#include "shell/RootContainer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace quoravel::test {
namespace {

using platform::ui::ViewController;
using shell::RootContainer;
using shell::RootContainerState;

// A root page that remembers its properties and what reached it.
class FakePage : public ViewController {
public:
    explicit FakePage(nlohmann::json properties) : properties(std::move(properties)) {}
    nlohmann::json properties;
    // Filled by the openLinkOnPage and pushToPage hooks in services().
    std::vector<std::string> links;
    std::vector<nlohmann::json> pushes;
};

// Keeps the two callbacks the container hands over, so a test can play the listener: loggedIn()
// stands for a completed login, loginNotKept() for a token that could not be stored.
class LoginScreen : public ViewController {
public:
    std::function<void()> loggedIn;
    std::function<void(const platform::Error&)> loginNotKept;
};

class RootContainerTest : public ShellFixture {
protected:
    // Nearly all of these lambdas write to the fixture through this, so the fixture has to outlive
    // a container that uses them. The link and push hooks write to the page they are given and
    // leave no entry in calls.
    shell::RootContainerServices services() {
        shell::RootContainerServices s;
        s.makeRootPage = [this](const nlohmann::json& properties) {
            calls.push_back("page");
            auto page = std::make_shared<FakePage>(properties);
            pages.push_back(page);
            return page;
        };
        s.makeLoginScreen = [this](std::function<void()> loggedIn,
                                   std::function<void(const platform::Error&)> loginNotKept) {
            calls.push_back("login");
            auto screen = std::make_shared<LoginScreen>();
            screen->loggedIn = std::move(loggedIn);
            screen->loginNotKept = std::move(loginNotKept);
            logins.push_back(screen);
            return screen;
        };
        s.openLinkOnPage = [](ViewController& page, const platform::Url& link) {
            // The cast holds as long as makeRootPage above makes nothing but FakePage.
            static_cast<FakePage&>(page).links.push_back(link.absoluteString());
        };
        s.pushToPage = [](ViewController& page, const nlohmann::json& payload) {
            static_cast<FakePage&>(page).pushes.push_back(payload);
        };
        s.registerPushSettings = [this] { calls.push_back("push settings"); };
        s.stopAndClearPlayer = [this] { calls.push_back("stop player"); };
        s.syncQueue = [this] { calls.push_back("sync queue"); };
        s.populateCarDashboard = [this] { calls.push_back("car"); };
        return s;
    }

    // The container makes its first screen within create(); the window then shows it. Keeping the
    // window in the fixture lets a test release it on purpose, and a second start() in the same
    // test replaces it.
    std::shared_ptr<RootContainer> start(RootContainerState state, std::optional<platform::Url> link = {}) {
        auto root = RootContainer::create(state, std::move(link), services());
        window = platform::ui::Window::create({0, 0, 375, 667});
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        drain();
        return root;
    }

    std::vector<std::string> calls;
    std::vector<std::shared_ptr<FakePage>> pages;
    std::vector<std::shared_ptr<LoginScreen>> logins;
    std::shared_ptr<platform::ui::Window> window;
};

// At a start with a login the push settings are asked for before the page is made. The queue and
// car hooks are not called, unlike after a login on the login screen.
TEST_F(RootContainerTest, startMain_pageGetsOnlyTheLinkAfterPushSettings) {
    auto root = start(RootContainerState::Main, platform::Url::parse("https://www.example.test/dj-one/"));
    EXPECT_EQ(calls, (std::vector<std::string>{"push settings", "page"}));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0]->properties, (nlohmann::json{{"deep_link_url", "https://www.example.test/dj-one/"}}));
    EXPECT_EQ(root->currentViewController(), pages[0]);
    EXPECT_EQ(root->state(), RootContainerState::Main);

    // No window here: create() makes the page by itself. Without a link the properties are an
    // empty object, not null.
    auto plain = RootContainer::create(RootContainerState::Main, std::nullopt, services());
    EXPECT_EQ(pages.back()->properties, nlohmann::json::object());
}

// A link or a push that comes while the login screen shows must not bring up a page.
TEST_F(RootContainerTest, startLogin_showsLoginScreenAndDropsLinksAndPushes) {
    auto root = start(RootContainerState::Login);
    EXPECT_EQ(calls, (std::vector<std::string>{"login"}));
    EXPECT_EQ(root->currentViewController(), logins[0]);
    EXPECT_EQ(root->state(), RootContainerState::Login);
    root->openUrl(*platform::Url::parse("https://www.example.test/x/"));
    root->pushNotificationReceived({{"aps", {{"alert", "hi"}}}});
    EXPECT_TRUE(pages.empty());
}

// The link given at the start is not passed on to the page that a login brings. state() is Main as
// soon as loggedIn() returns, although the login screen stays current until the dissolve ends.
TEST_F(RootContainerTest, loginCompleted_crossDissolvesToPageWithoutPropertiesThenRefreshes) {
    auto root = start(RootContainerState::Login, platform::Url::parse("https://www.example.test/kept-out/"));
    calls.clear();
    logins[0]->loggedIn();
    EXPECT_EQ(calls, (std::vector<std::string>{"page", "push settings", "sync queue", "car"}));
    EXPECT_EQ(pages[0]->properties, nlohmann::json::object());
    EXPECT_EQ(root->state(), RootContainerState::Main);
    EXPECT_EQ(root->currentViewController(), logins[0]) << "still dissolving";
    advanceSeconds(0.35);
    EXPECT_EQ(root->currentViewController(), pages[0]);

    root->openUrl(*platform::Url::parse("https://www.example.test/x/"));
    root->pushNotificationReceived({{"k", 1}});
    EXPECT_EQ(pages[0]->links, (std::vector<std::string>{"https://www.example.test/x/"}));
    EXPECT_EQ(pages[0]->pushes.size(), 1u);
}

// The player is stopped before the login screen is made, and the token and login method are gone
// before the dissolve has run. A second notice, on the login screen itself, makes another login
// screen and another alert.
TEST_F(RootContainerTest, loginRequiredNotice_logsOutClearsStoreAndAlertsEachTime) {
    AppProperties::setCurrentAccessToken(std::string("tok"));
    AppProperties::setLoginMethod(2);
    auto root = start(RootContainerState::Main);
    calls.clear();

    platform::NotificationCenter::defaultCenter().post(RestClient::RequiresLoginNotification);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop player", "login"}));
    EXPECT_EQ(AppProperties::currentAccessToken(), std::nullopt);
    EXPECT_EQ(AppProperties::loginMethod(), 0u);
    EXPECT_EQ(root->state(), RootContainerState::Login);
    advanceSeconds(0.35);
    EXPECT_EQ(root->currentViewController(), logins[0]);
    EXPECT_EQ(logins[0]->parentViewController(), root.get());

    auto* alert = dynamic_cast<platform::ui::AlertController*>(root->presentedViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), RootContainer::expiredTitle);
    EXPECT_EQ(alert->message(), RootContainer::expiredMessage);
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0]->title(), "OK");
    EXPECT_TRUE(alert->tapAction("OK"));
    // Lets the dismissal end, so that the second notice finds nothing presented.
    advanceSeconds(1);
    EXPECT_EQ(root->presentedViewController(), nullptr);

    platform::NotificationCenter::defaultCenter().post(RestClient::RequiresLoginNotification);
    advanceSeconds(0.35);
    EXPECT_EQ(logins.size(), 2u);
    EXPECT_EQ(root->currentViewController(), logins[1]);
    EXPECT_NE(root->presentedViewController(), nullptr);
}

// A container released while its log-out swap and the expired-session alert
// run (the program closing, its window going) is gone with its observers: a
// later login-required notice, from a client that outlived it, reaches
// nothing of it.
TEST_F(RootContainerTest, releasedWhileLoggingOut_isGone_andLaterNoticesReachNothing) {
    AppProperties::setCurrentAccessToken(std::string("tok"));
    // Weak, so that the test does not keep the container alive itself. If the running swap or the
    // alert's presentation still held it after the window and the shared Application are let go,
    // expired() would be false.
    std::weak_ptr<RootContainer> released;
    {
        auto root = start(RootContainerState::Main);
        platform::NotificationCenter::defaultCenter().post(RestClient::RequiresLoginNotification);
        // These checks make sure the release falls in the middle of both animations; a container
        // at rest would prove less.
        ASSERT_TRUE(root->isSwapping());
        ASSERT_NE(root->presentedViewController(), nullptr);
        ASSERT_TRUE(root->presentedViewController()->isBeingPresented());
        released = root;
    }
    window.reset();
    platform::ui::Application::resetShared();
    EXPECT_TRUE(released.expired());

    calls.clear();
    // Stored again to make a surviving observer visible: it would clear the token and add to
    // calls, as the test before shows.
    AppProperties::setCurrentAccessToken(std::string("tok"));
    platform::NotificationCenter::defaultCenter().post(RestClient::RequiresLoginNotification);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(AppProperties::currentAccessToken(), "tok");
}

// The login screen's word that the token could not be stored: an alert over
// the page the login brought, saying why when the disk is full; the session
// stays.
TEST_F(RootContainerTest, loginNotKept_alertsOverThePage_namingAFullDisk) {
    // ENOSPC is a full disk and EDQUOT a used-up quota, and both get the disk-full message. EISDIR
    // stands for other failures and gets the general one.
    struct Case {
        long code;
        const char* message;
    } cases[] = {
        {ENOSPC, RootContainer::loginNotKeptDiskFullMessage},
        {EDQUOT, RootContainer::loginNotKeptDiskFullMessage},
        {EISDIR, RootContainer::loginNotKeptMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Cleared so that index 0 is this row's screen and page.
        logins.clear();
        pages.clear();
        auto root = start(RootContainerState::Login);
        logins[0]->loggedIn();
        // Comes while the swap begun by loggedIn() is still running, and the alert has to outlast
        // that swap.
        logins[0]->loginNotKept(platform::Error(platform::Files::errorDomain, c.code, "write failed"));
        advanceSeconds(1);
        EXPECT_EQ(root->state(), RootContainerState::Main);
        EXPECT_EQ(root->currentViewController(), pages[0]);
        auto* alert = dynamic_cast<platform::ui::AlertController*>(root->presentedViewController());
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title(), RootContainer::loginNotKeptTitle);
        EXPECT_EQ(alert->message(), c.message);
        ASSERT_EQ(alert->actions().size(), 1u);
        EXPECT_TRUE(alert->tapAction("OK"));
        advanceSeconds(1);
        EXPECT_EQ(root->presentedViewController(), nullptr);
        EXPECT_EQ(root->currentViewController(), pages[0]);
    }
}

// The log-out comes 0.1 seconds into the dissolve towards the page. The last request has to win,
// and a single child shows that neither the page nor the first login screen was left behind. A
// link opened afterwards must not reach the abandoned page.
TEST_F(RootContainerTest, logoutDuringLoginSwap_endsOnTheLastRequestedScreen) {
    auto root = start(RootContainerState::Login);
    logins[0]->loggedIn();
    advanceSeconds(0.1);
    root->logout();
    advanceSeconds(1);
    EXPECT_EQ(root->state(), RootContainerState::Login);
    EXPECT_EQ(root->currentViewController(), logins.back());
    EXPECT_EQ(root->childViewControllers().size(), 1u);
    root->openUrl(*platform::Url::parse("https://www.example.test/x/"));
    EXPECT_TRUE(pages[0]->links.empty());
}

TEST_F(RootContainerTest, storedToken_preferencesFileReadableByOwnerOnly) {
    AppProperties::setCurrentAccessToken(std::string("tok"));
    AppProperties::setCurrentAccessToken(std::string("tok2")); // a rewrite keeps the mode
    auto file = platform::Paths::preferencesFile();
    ASSERT_TRUE(std::filesystem::exists(file));
    auto perms = std::filesystem::status(file).permissions();
    // Masking with perms::all drops the set-id and sticky bits. Comparing what is left for
    // equality also fails when the group or others have gained a right.
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

} // namespace
} // namespace quoravel::test
