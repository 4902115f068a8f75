#include "ShellFixture.h"

#include "logging/AppLogger.h"
#include "logging/PreferencesPersister.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "shell/AppDelegate.h"
#include "shell/OutsideLinks.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quoravel::test {
namespace {

using platform::ui::Application;
using platform::ui::ApplicationState;
using platform::ui::ViewController;
using shell::AppDelegate;
using shell::RootContainer;
using shell::RootContainerState;

class Page : public ViewController {
public:
    nlohmann::json properties;
    std::vector<std::string> links;
};

class AppDelegateTest : public ShellFixture {
protected:
    std::shared_ptr<AppDelegate> launch(std::optional<std::string> token, std::optional<std::string> link = {}) {
        shell::AppDelegateServices s;
        s.beforeWindow = [this] { steps.push_back("before"); };
        s.afterWindow = [this] { steps.push_back("after"); };
        s.storedAccessToken = [token] { return token; };
        s.activateApp = [this] {
            auto states = loggedStates();
            steps.push_back("activate, " +
                            std::to_string(std::count(states.begin(), states.end(), "application_did_become_active")) +
                            " logged");
        };
        s.countKeyEvent = [this] { steps.push_back("key event"); };
        s.propertiesHaveAccessToken = [token] { return token && !token->empty(); };
        s.syncQueue = [this] { steps.push_back("sync"); };
        s.makeRootContainer = [this](RootContainerState state, std::optional<platform::Url> deepLink) {
            steps.push_back(state == RootContainerState::Main ? "root main" : "root login");
            shell::RootContainerServices r;
            r.makeRootPage = [this](const nlohmann::json& properties) {
                auto p = std::make_shared<Page>();
                p->properties = properties;
                page = p;
                return p;
            };
            r.makeLoginScreen = [](std::function<void()>, std::function<void(const platform::Error&)>) {
                return std::make_shared<ViewController>();
            };
            r.openLinkOnPage = [](ViewController& p, const platform::Url& l) {
                static_cast<Page&>(p).links.push_back(l.absoluteString());
            };
            r.pushToPage = [this](ViewController&, const nlohmann::json& payload) {
                steps.push_back("page push " + payload.dump());
            };
            return RootContainer::create(state, std::move(deepLink), std::move(r));
        };
        s.logger = logger;
        if (adjust)
            adjust(s);
        auto delegate = std::make_shared<AppDelegate>(std::move(s));
        delegate->setLaunchLink(std::move(link));
        delegate->setLaunchUserActivity(launchActivityPage);
        Application::shared().setDelegate(delegate);
        launchAnswer = Application::shared().finishLaunching();
        drain();
        return delegate;
    }

    std::vector<std::string> loggedStates() {
        std::vector<std::string> states;
        logger->requestLogs([&](const nlohmann::json& records) {
            for (const auto& r : records)
                if (r.contains("state"))
                    states.push_back(r["state"].get<std::string>());
        });
        return states;
    }
    std::vector<std::string> loggedLaunchUrls() {
        std::vector<std::string> urls;
        logger->requestLogs([&](const nlohmann::json& records) {
            for (const auto& r : records)
                if (r.contains("url") && r["url"].is_string())
                    urls.push_back(r["url"].get<std::string>());
        });
        return urls;
    }

    // Its own logger: the shared one keeps the first test's run loop.
    std::shared_ptr<AppLogger> logger =
        std::make_shared<AppLogger>(30, std::make_shared<PreferencesPersister>(), nullptr);
    std::vector<std::string> steps;
    std::shared_ptr<Page> page;
    // Changes the services before the delegate is made.
    std::function<void(shell::AppDelegateServices&)> adjust;
    // The web page of the user activity the next launch continues.
    std::optional<platform::Url> launchActivityPage;
    bool launchAnswer = false;
};

TEST_F(AppDelegateTest, launchWithoutToken_showsLoginOnBlackWindow) {
    auto delegate = launch(std::nullopt);
    EXPECT_EQ(steps, (std::vector<std::string>{"before", "root login", "after"}));
    ASSERT_TRUE(delegate->window());
    EXPECT_EQ(delegate->window()->backgroundColor(), platform::ui::Color::black());
    EXPECT_EQ(delegate->window()->rootViewController(), delegate->rootContainer());
    EXPECT_EQ(Application::shared().keyWindow(), delegate->window().get());
    EXPECT_EQ(delegate->rootContainer()->state(), RootContainerState::Login);
}

TEST_F(AppDelegateTest, launchWithToken_showsRootPageWithCheckedDeepLinkOnly) {
    struct Case {
        const char* link;
        nlohmann::json properties;
    };
    const Case cases[] = {
        {"qv://dj-one/night-set/", {{"deep_link_url", "https://app.example.test/dj-one/night-set/"}}},
        {"https://evil.example/phish/", nlohmann::json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        Application::resetShared();
        auto delegate = launch(std::string("tok"), std::string(c.link));
        EXPECT_EQ(delegate->rootContainer()->state(), RootContainerState::Main);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->properties, c.properties);
    }
    Application::resetShared();
    auto empty = launch(std::string(""));
    EXPECT_EQ(empty->rootContainer()->state(), RootContainerState::Login) << "an empty token is no login";
}

TEST_F(AppDelegateTest, openedLinks_onlyServiceLinksReachPageAndSecretsStayOutOfLog) {
    auto delegate = launch(std::string("tok"));
    using Fate = AppDelegate::LinkFate;
    EXPECT_EQ(delegate->openUrl("https://www.example.test/dj-one/?utm_source=mail&access_token=SECRET#frag").link,
              Fate::Handed);
    EXPECT_EQ(delegate->openUrl("https://evil.example/dj-one/").link, Fate::NotAServiceLink);
    // Text that can be no link is said to be none, whatever else it is.
    const std::pair<std::string, std::string> unfit[] = {
        {"::not a link", "it is not a valid link"},
        {"https://www.example.test/dj-one/\nsecond line", "it is not a valid link"},
        {"https://www.example.test/dj-one/\t", "it is not a valid link"},
        {"https://www.example.test/dj-one/?q=" + std::string(shell::OutsideLinks::lengthLimit, 'a'),
         "it is longer than any link to the service (more than 16384 bytes)"},
    };
    for (const auto& [text, why] : unfit) {
        SCOPED_TRACE(text.substr(0, 60));
        auto opened = delegate->openUrl(text);
        EXPECT_EQ(opened.link, Fate::NotALink);
        EXPECT_EQ(opened.why, why);
    }
    EXPECT_EQ(delegate->openUrl("https://www.example.test/dj-one/?q=" +
                                std::string(shell::OutsideLinks::lengthLimit - 40, 'a')).link,
              Fate::Handed)
        << "a long link within the bound";
    EXPECT_FALSE(delegate->continueUserActivity(platform::Url::parse("https://m.example.test/x/")))
        << "no restoration is asked for, also when the link went";
    EXPECT_FALSE(delegate->continueUserActivity(platform::Url::parse("https://evil.example/x/")));
    ASSERT_EQ(page->links.size(), 3u);
    page->links.erase(page->links.begin() + 1);
    EXPECT_EQ(page->links, (std::vector<std::string>{"https://www.example.test/dj-one/?utm_source=mail&access_token=SECRET#frag",
                                                     "https://m.example.test/x/"}));
    for (const auto& url : loggedLaunchUrls())
        EXPECT_EQ(url.find("SECRET"), std::string::npos) << url;
}

TEST_F(AppDelegateTest, launchFromAUserActivity_itsCheckedWebPageIsTheDeepLink_aLaunchLinkComesFirst) {
    struct Case {
        std::optional<std::string> link;
        std::optional<std::string> activityPage;
        nlohmann::json properties;
    };
    const Case cases[] = {
        {std::nullopt, "https://m.example.test/dj-one/", {{"deep_link_url", "https://m.example.test/dj-one/"}}},
        {std::nullopt, "https://evil.example/dj-one/", nlohmann::json::object()},
        {"https://www.example.test/first/", "https://m.example.test/dj-one/",
         {{"deep_link_url", "https://www.example.test/first/"}}},
        {std::nullopt, std::nullopt, nlohmann::json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.value_or("no link") + " / " + c.activityPage.value_or("no activity"));
        Application::resetShared();
        launchActivityPage = c.activityPage ? platform::Url::parse(*c.activityPage) : std::nullopt;
        launch(std::string("tok"), c.link);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->properties, c.properties);
    }
}

// The social-login kit answers for the launch and for an opened URL; the
// older handleOpenUrl and a user activity never ask it.
TEST_F(AppDelegateTest, socialLoginKit_answersForTheLaunchAndAnOpenedUrl) {
    std::vector<nlohmann::json> launches;
    std::vector<std::string> kitUrls;
    bool kitAnswer = false;
    adjust = [&](shell::AppDelegateServices& s) {
        s.socialLoginLaunch = [&](const nlohmann::json& options) {
            launches.push_back(options);
            return kitAnswer;
        };
        s.socialLoginOpenUrl = [&](const std::string& url, const std::optional<std::string>& source,
                                   const nlohmann::json& annotation) {
            kitUrls.push_back(url + " from " + source.value_or("none") + " " + annotation.dump());
            return kitAnswer;
        };
    };
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        Application::resetShared();
        launches.clear();
        kitAnswer = answer;
        launch(std::string("tok"));
        EXPECT_EQ(launchAnswer, answer);
        EXPECT_EQ(launches, std::vector<nlohmann::json>{nullptr}) << "no launch options: none";
    }
    Application::resetShared();
    launches.clear();
    auto delegate = launch(std::string("tok"), std::string("https://www.example.test/dj-one/"));
    EXPECT_EQ(launches, (std::vector<nlohmann::json>{{{"url", "https://www.example.test/dj-one/"}}}));

    using Fate = AppDelegate::LinkFate;
    struct Case {
        std::string url;
        bool kit;
        Fate fate;
    };
    const Case cases[] = {
        {"https://www.example.test/dj-two/", false, Fate::Handed},
        {"https://www.example.test/dj-two/", true, Fate::Handed},
        {"fb123://authorize", true, Fate::NotAServiceLink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        kitUrls.clear();
        kitAnswer = c.kit;
        auto opened = delegate->openUrl(c.url, std::string("com.example.mail"), {{"k", 1}});
        EXPECT_EQ(opened.result, c.kit);
        EXPECT_EQ(opened.link, c.fate);
        EXPECT_EQ(kitUrls, std::vector<std::string>{c.url + " from com.example.mail {\"k\":1}"});
    }
    kitUrls.clear();
    kitAnswer = false;
    page->links.clear();
    EXPECT_TRUE(delegate->handleOpenUrl("https://www.example.test/dj-three/"));
    EXPECT_TRUE(delegate->handleOpenUrl("https://evil.example/dj-three/"));
    EXPECT_FALSE(delegate->continueUserActivity(platform::Url::parse("https://www.example.test/dj-four/")));
    EXPECT_TRUE(kitUrls.empty());
    EXPECT_EQ(page->links, (std::vector<std::string>{"https://www.example.test/dj-three/",
                                                     "https://www.example.test/dj-four/"}));
}

TEST_F(AppDelegateTest, lifecycle_logsStatesCountsKeyEventAndSyncsWhenLoggedIn) {
    adjust = [this](shell::AppDelegateServices& s) {
        s.endListening = [this] {
            auto states = loggedStates();
            steps.push_back("end listen after " + (states.empty() ? std::string("nothing") : states.back()));
        };
    };
    auto delegate = launch(std::string("tok"));
    steps.clear();
    Application::shared().setState(ApplicationState::Active);
    // The kit hears of it before the state is logged.
    EXPECT_EQ(steps, (std::vector<std::string>{"activate, 0 logged", "key event", "sync"}));
    Application::shared().setState(ApplicationState::Background);
    Application::shared().setState(ApplicationState::Active);
    steps.clear();
    Application::shared().terminate();
    EXPECT_EQ(steps, (std::vector<std::string>{"end listen after application_did_become_active"}))
        << "the listen ends once, before the termination is logged";
    auto states = loggedStates();
    const std::vector<std::string> expectedTail{"application_did_become_active", "application_will_resign_active",
                                                "application_did_enter_background",
                                                "application_will_enter_foreground", "application_did_become_active",
                                                "application_will_terminate"};
    ASSERT_GE(states.size(), expectedTail.size());
    EXPECT_EQ(std::vector<std::string>(states.end() - expectedTail.size(), states.end()), expectedTail);
}

TEST_F(AppDelegateTest, pushCallbacks_reachThePushServiceThenTheShownPage) {
    adjust = [this](shell::AppDelegateServices& s) {
        s.registerForRemoteNotifications = [this] { steps.push_back("ask token"); };
        s.unregisterPushDevice = [this] { steps.push_back("withdraw"); };
        s.registerPushDevice = [this](std::optional<std::string> token) {
            steps.push_back("register " + token.value_or("none"));
        };
        s.handlePushNotification = [this](const nlohmann::json& payload) { steps.push_back("service " + payload.dump()); };
    };
    auto delegate = launch("token");
    steps.clear();
    struct Case {
        std::function<void()> call;
        std::vector<std::string> expected;
    };
    const nlohmann::json payload = {{"aps", {{"alert", "New set"}}}};
    const Case cases[] = {
        {[&] { delegate->didRegisterUserNotificationSettings(4); }, {"ask token"}},
        {[&] { delegate->didRegisterUserNotificationSettings(0); }, {"withdraw"}},
        {[&] { delegate->didRegisterForRemoteNotifications("abc"); }, {"register abc"}},
        {[&] { delegate->didFailToRegisterForRemoteNotifications(); }, {"register none"}},
        {[&] { delegate->didReceiveRemoteNotification(payload); },
         {"service " + payload.dump(), "page push " + payload.dump()}},
    };
    for (const auto& c : cases) {
        steps.clear();
        c.call();
        EXPECT_EQ(steps, c.expected);
    }

    // Nobody handles actions yet: the completion still runs, once.
    int completions = 0;
    delegate->handleActionForRemoteNotification("reply", payload, [&] { ++completions; });
    EXPECT_EQ(completions, 1);

    // A push's link reaches the page only from a service host.
    delegate->pushNotificationsOpenUrl(*platform::Url::parse("https://www.example.test/dj/set/"));
    delegate->pushNotificationsOpenUrl(*platform::Url::parse("https://evil.example/dj/set/"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->links, std::vector<std::string>{"https://www.example.test/dj/set/"});
}

TEST_F(AppDelegateTest, remoteControlAndOrientations) {
    std::vector<platform::RemoteControlEventSubtype> events;
    adjust = [&](shell::AppDelegateServices& s) {
        s.remoteControl = [&](const platform::RemoteControlEvent& event) { events.push_back(event.subtype); };
    };
    auto delegate = launch(std::nullopt);
    delegate->remoteControlReceived(std::nullopt);
    platform::RemoteControlEvent toggle;
    toggle.subtype = platform::RemoteControlEventSubtype::TogglePlayPause;
    delegate->remoteControlReceived(toggle);
    EXPECT_EQ(events, std::vector<platform::RemoteControlEventSubtype>{platform::RemoteControlEventSubtype::TogglePlayPause});

    using platform::ui::InterfaceOrientationMask;
    using platform::ui::UserInterfaceIdiom;
    const std::pair<UserInterfaceIdiom, InterfaceOrientationMask> masks[] = {
        {UserInterfaceIdiom::Phone, InterfaceOrientationMask::Portrait},
        {UserInterfaceIdiom::Pad, InterfaceOrientationMask::All},
        {UserInterfaceIdiom::CarPlay, InterfaceOrientationMask::Landscape},
    };
    for (const auto& [idiom, mask] : masks)
        EXPECT_EQ(AppDelegate::supportedInterfaceOrientations(idiom), mask) << static_cast<int>(idiom);
}

} // namespace
} // namespace quoravel::test
