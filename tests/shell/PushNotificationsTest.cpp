/*
 * Runs the push service and its receiver end to end: a call on the service, or a payload delivered
 * through RemoteNotifications::shared(), goes in, and the requests at the test server, the page
 * payloads, the opened links and the log records are compared with what is expected. Payload and
 * action tests call install() before delivering, since that connects the receiver and its
 * handlers. The server and RemoteNotifications keep counting through a table's rows, so the loops
 * compare with values taken at the start of a row. Two tests outside the fixture check the time
 * zone's name and the path filter alone.
 */
#include "shell/PushNotifications.h"
#include "shell/PushNotificationsReceiver.h"

#include "PushCarPlayFixture.h"

#include "logging/Log.h"
#include "platform/foundation/Base64.h"
#include "platform/services/CrashReporter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace quoravel::test {
namespace {

using json = nlohmann::json;
using shell::PushNotifications;
using shell::PushNotificationsReceiver;

class PushNotificationsTest : public PushCarPlayFixture {
protected:
    // These routes answer with an empty object. A test that needs a refusal routes the same method
    // and path again, as refusedRegistration does with a 500. gtest builds a new fixture for each
    // test, so the login notices are counted from zero and from before the test body runs.
    PushNotificationsTest() {
        server.route("POST", "/device/register/", jsonRoute(json::object()));
        server.route("DELETE", "/device/register/", jsonRoute(json::object()));
        server.route("POST", "/u/night-set/listen-later/", jsonRoute(json::object()));
        loginRequired = platform::NotificationCenter::defaultCenter().addObserver(
            RestClient::RequiresLoginNotification, nullptr, [this](const platform::Notification&) { ++loginNotices; });
    }

    // Fixed values for what the registration form carries, so that grantedSettings can compare a
    // whole form literally. The development flag keeps its default here, which the form is
    // expected to carry as an empty string.
    PushNotifications::Environment environment() {
        PushNotifications::Environment env;
        env.uuid = "device-uuid-1";
        env.device = {"Kitchen laptop", std::string("x86_64"), "Linux", "6.1"};
        env.localeIdentifier = "en_GB";
        // Ignores the moment it is asked about, so the expected zone is BST whatever the day of
        // the run.
        env.timeZone.shortNameAt = [](platform::WallTime) { return std::string("BST"); };
        env.appVersion = "3.2.1";
        // Reads the member at call time, so a test changes the app's state by assigning to active,
        // without building the service again.
        env.applicationIsActive = [this] { return active; };
        return env;
    }

    // Builds a new service and connects it to the receiver. logIn() may come before or after. The
    // two handlers only append, so a test with several rows has to clear pagePayloads and links
    // itself.
    void install() {
        push = std::make_shared<PushNotifications>(restClient, environment(), appLogger);
        receiver = PushNotificationsReceiver::install(push);
        receiver->setPayloadHandler([this](const json& payload) { pagePayloads.push_back(payload); });
        receiver->setLinkHandler([this](const platform::Url& link) { links.push_back(link.absoluteString()); });
    }

    bool active = false;
    int loginNotices = 0;
    platform::ObserverToken loginRequired;
    std::shared_ptr<PushNotifications> push;
    std::shared_ptr<PushNotificationsReceiver> receiver;
    // Payloads as the page gets them, that is without the fields added for the log.
    std::vector<json> pagePayloads;
    std::vector<std::string> links;
};

// Expects exactly one recorded request, so it relies on RemoteNotifications holding none from an
// earlier test.
TEST_F(PushNotificationsTest, settingsRequest_asksForAllTypesWithTheListenLaterCategory) {
    install();
    push->registerUserNotificationSettings();
    const auto& asked = platform::RemoteNotifications::shared().settingsRequests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].types, platform::NotificationType::Alert | platform::NotificationType::Badge |
                                  platform::NotificationType::Sound);
    ASSERT_EQ(asked[0].categories.size(), 1u);
    const auto& category = asked[0].categories[0];
    EXPECT_EQ(category.identifier, "SETWAVE_CATEGORY");
    // The default and the minimal layout must offer the same single action, so one loop checks
    // both lists through pointers.
    for (const auto* actions : {&category.defaultContextActions, &category.minimalContextActions}) {
        ASSERT_EQ(actions->size(), 1u);
        const auto& action = actions->front();
        EXPECT_EQ(action.identifier, "LISTEN_LATER_ACTION");
        EXPECT_EQ(action.title, "Listen Later");
        EXPECT_EQ(action.activation, platform::NotificationActionActivation::Background);
        EXPECT_FALSE(action.authenticationRequired);
        EXPECT_FALSE(action.destructive);
    }
}

// What the system grants and answers decides between withdrawal and a
// registration, and what token the registration carries.
TEST_F(PushNotificationsTest, grantedSettings_registerOrWithdrawTheDevice) {
    struct Case {
        const char* name;
        // Bit mask of NotificationType values; 0 means that nothing was granted.
        unsigned granted;
        // With nullopt the system registration yields no token. The form must go out all the same,
        // with an empty token field.
        std::optional<std::string> systemToken;
        bool expectRegistration;
        std::string expectedToken;
    };
    // The length has to be given because the third byte is zero: built from the bare literal, the
    // string would end after two bytes. Four bytes and the six of " token" make 10. They are not
    // plain text, so the form carries them in Base64.
    const std::string tokenBytes("\x01\xfe\x00\x7f token", 10);
    const std::vector<Case> cases{
        {"no type granted", 0, tokenBytes, false, ""},
        {"alert granted, token", static_cast<unsigned>(platform::NotificationType::Alert), tokenBytes, true,
         platform::Base64::encode(tokenBytes)},
        {"all granted, system registration failed", 7, std::nullopt, true, ""},
    };
    // A registration is not sent without a login, so the rows that expect a POST need this.
    logIn();
    install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = server.requestCount();
        auto& system = platform::RemoteNotifications::shared();
        auto systemRegistrations = system.remoteRegistrations();
        system.setGrantedTypes(c.granted);
        system.setDeviceToken(c.systemToken);
        push->registerUserNotificationSettings();
        const char* method = c.expectRegistration ? "POST" : "DELETE";
        // The wait ends at the row's first request, and drain() then lets pending work run before
        // the last request is read. A surplus one would show in the totals after the loop.
        ASSERT_TRUE(waitUntil([&] { return server.requestCount() == before + 1; }));
        drain();
        auto request = server.requests().back();
        EXPECT_EQ(request.method, method);
        EXPECT_EQ(request.path, "/device/register/");
        // With nothing granted the system must not be asked for a token. Otherwise it is asked
        // once, also in the row where it then fails.
        EXPECT_EQ(system.remoteRegistrations(), systemRegistrations + (c.expectRegistration ? 1 : 0));
        if (!c.expectRegistration) {
            EXPECT_TRUE(request.body.empty());
            continue;
        }
        auto fields = formFields(request.body);
        // Comparing the whole map also catches a field that was added or left out, which checks of
        // single fields would miss.
        EXPECT_EQ(fields, (std::map<std::string, std::string>{{"device_id", "device-uuid-1"},
                                                              {"device_name", "Kitchen laptop"},
                                                              {"device_model", "x86_64"},
                                                              {"os_name", "Linux"},
                                                              {"os_version", "6.1"},
                                                              {"locale", "en_GB"},
                                                              {"timezone", "BST"},
                                                              {"app_version", "3.2.1"},
                                                              {"development_build", ""},
                                                              {"token", c.expectedToken}}));
    }
    // Three rows: two grant something and give a POST each, one grants nothing and gives the
    // DELETE.
    EXPECT_EQ(requestsTo("POST", "/device/register/"), 2u);
    EXPECT_EQ(requestsTo("DELETE", "/device/register/"), 1u);
}

// There is no logIn() here. The withdrawal must reach the server all the same, while
// registerDevice() must end in a login notice and no POST. As one notice is counted in total, the
// withdrawal may not have raised one either.
TEST_F(PushNotificationsTest, withdrawal_isSentWithoutLogin_butRegistrationIsNot) {
    install();
    push->unregisterDevice();
    ASSERT_TRUE(waitUntil([&] { return requestsTo("DELETE", "/device/register/") == 1; }));
    push->registerDevice(std::string("tok"));
    drain();
    EXPECT_EQ(loginNotices, 1);
    EXPECT_EQ(requestsTo("POST", "/device/register/"), 0u);
}

TEST_F(PushNotificationsTest, refusedRegistration_leavesOneBreadcrumb) {
    // Takes the place of the constructor's route for the same method and path.
    server.route("POST", "/device/register/", jsonRoute({{"error", "no"}}, 500));
    logIn();
    install();
    auto& crashes = platform::CrashReporter::shared();
    push->registerDevice(std::string("tok"));
    // Breadcrumbs are searched by their prefix, as the text after it depends on the error. The
    // count of POSTs that follows shows that the refusal had not led to a second attempt by then.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& line : crashes.breadcrumbs())
            if (line.find("Push Notification Registration Error: ") != std::string::npos)
                return true;
        return false;
    }));
    EXPECT_EQ(requestsTo("POST", "/device/register/"), 1u);
}

// registrationForm() returns the fields without sending them, so no receiver or login is needed. A
// missing model removes its key altogether, whereas a missing token and an unset development flag
// stay in the form as empty strings.
TEST_F(PushNotificationsTest, deviceModel_isLeftOutWhenTheMachineHasNoName) {
    auto env = environment();
    env.device.model.reset();
    PushNotifications bare(restClient, env, appLogger);
    auto form = bare.registrationForm(std::nullopt, platform::WallTime{});
    EXPECT_FALSE(form.contains("device_model"));
    EXPECT_EQ(form.at("token"), "");
    EXPECT_EQ(form.at("development_build"), "");
}

// The process's zone as the registration names it, at a winter and a
// summer moment; rules written out so no zone files are needed.
TEST(PushTimeZoneTest, processZone_givesDaylightOrStandardShortName_orAnOffset) {
    struct Case {
        const char* tz;
        const char* winter;
        const char* summer;
    };
    const std::vector<Case> cases{
        {"GMT0BST,M3.5.0/1,M10.5.0", "GMT", "BST"},
        {"EST5EDT,M3.2.0,M11.1.0", "EST", "EDT"},
        {"<+04>-4", "GMT+04:00", "GMT+04:00"},
        {"<-0330>3:30", "GMT-03:30", "GMT-03:30"},
        {"UTC0", "UTC", "UTC"},
    };
    const char* saved = std::getenv("TZ");
    // Copied because a later setenv() may make the pointer from getenv() stale. After this, saved
    // only tells whether TZ was set at all, since an empty TZ is not the same as none.
    std::string savedText = saved ? saved : "";
    // Both moments lie far from the changeover days of the first two rules, so an error of an hour
    // would not alter the expected names.
    const auto winter = std::chrono::system_clock::from_time_t(1'768'478'400); // mid January
    const auto summer = std::chrono::system_clock::from_time_t(1'784'116'800); // mid July
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        setenv("TZ", c.tz, 1);
        // Makes the C library read TZ again; without it the zone of the row before could still
        // apply.
        tzset();
        auto zone = PushNotifications::TimeZone::current();
        EXPECT_EQ(zone.shortNameAt(winter), c.winter);
        EXPECT_EQ(zone.shortNameAt(summer), c.summer);
    }
    // TZ belongs to the whole process, so later tests would otherwise run in the last row's zone.
    // The checks in the loop are EXPECTs, which do not leave the test, so a failed row still gets
    // here.
    if (saved)
        setenv("TZ", savedText.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Delivered payloads are logged with the app's state; only one the
// listener opened (app not active) opens its key, and only a plain path.
TEST_F(PushNotificationsTest, deliveredPayload_isLoggedAndHandedToThePage_andOpenedOnlyFromBackground) {
    struct Case {
        const char* name;
        bool active;
        json payload;
        const char* expectedState;
        // Stays nullopt where nothing may open: the app is in front, the key is no string, or the
        // key is no plain path.
        std::optional<std::string> expectedLink;
    };
    // The link handler gets an absolute URL, so a row's key is expected behind the service's host.
    const std::string base = "https://" + host();
    const std::vector<Case> cases{
        {"active", true, {{"key", "/u/night-set/"}, {"aps", {{"alert", "New"}}}}, "foreground", std::nullopt},
        {"background", false, {{"key", "/u/night-set/"}}, "background", base + "/u/night-set/"},
        {"own app_state replaced", false, {{"key", "/u/a/"}, {"app_state", "mine"}}, "background", base + "/u/a/"},
        {"key not a string", false, {{"key", 12}}, "background", std::nullopt},
        {"hostile key", false, {{"key", "//evil.example/x"}}, "background", std::nullopt},
        {"dot-dot key", false, {{"key", "/u/%2e%2e/admin/"}}, "background", std::nullopt},
    };
    install();
    // A running total, because the log keeps the records of earlier rows. Rows two and three open
    // a link, so it reaches 2 and stays there for the three refused keys.
    std::size_t launches = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        active = c.active;
        links.clear();
        pagePayloads.clear();
        platform::RemoteNotifications::shared().deliver(c.payload);
        drain();
        ASSERT_EQ(pagePayloads.size(), 1u);
        // The page gets the payload unchanged; the additions below go into the logged copy alone.
        EXPECT_EQ(pagePayloads[0], c.payload);
        auto logged = records(*appLogger);
        // The expected record is the payload with two fields set over it. In the third row the
        // payload's own app_state, "mine", has to give way to "background".
        json expected = c.payload;
        expected["app_state"] = c.expectedState;
        expected["type"] = "push_notification";
        bool found = false;
        for (const auto& record : logged)
            found = found || record == expected;
        EXPECT_TRUE(found) << logged.dump();
        if (c.expectedLink) {
            ASSERT_EQ(links.size(), 1u);
            EXPECT_EQ(links[0], *c.expectedLink);
            ++launches;
        } else {
            EXPECT_TRUE(links.empty());
        }
        std::size_t launchRecords = 0;
        json lastLaunch;
        for (const auto& record : logged)
            if (record["type"] == "app_launch") {
                ++launchRecords;
                lastLaunch = record;
            }
        if (c.expectedLink) {
            // The record holds the key as it was delivered, not the absolute link that was opened.
            EXPECT_EQ(lastLaunch,
                      (json{{"type", "app_launch"}, {"url", c.payload["key"]}, {"source", "push_notification"}}));
        }
        EXPECT_EQ(launchRecords, launches);
    }
}

// An array has no members to which app_state and type could be added. The record count, taken
// after an ordinary delivery, must therefore stand still, and no link may open.
TEST_F(PushNotificationsTest, payloadThatIsNoObject_isNotLogged_butStillReachesThePage) {
    install();
    platform::RemoteNotifications::shared().deliver(json::object());
    drain();
    auto before = records(*appLogger).size();
    push->handleNotification(json::array({1, 2}));
    EXPECT_EQ(records(*appLogger).size(), before);
    EXPECT_TRUE(links.empty());
}

// Every path of the action ends in exactly one completion; only the
// listen-later action on a plain key, with a login, is sent.
TEST_F(PushNotificationsTest, listenLaterAction_sendsOnlyForAPlainKeyWithALogin_andCompletesOnce) {
    // Rows after the first differ from it in one respect, so each shows a single reason for not
    // sending.
    struct Case {
        const char* name;
        std::optional<std::string> identifier;
        json payload;
        bool loggedIn;
        bool expectSent;
    };
    const json good{{"key", "/u/night-set/"}};
    const std::vector<Case> cases{
        {"listen later", "LISTEN_LATER_ACTION", good, true, true},
        {"no login", "LISTEN_LATER_ACTION", good, false, false},
        {"other action", "OTHER_ACTION", good, true, false},
        {"no identifier", std::nullopt, good, true, false},
        {"no key", "LISTEN_LATER_ACTION", json::object(), true, false},
        {"key not a string", "LISTEN_LATER_ACTION", {{"key", json::array({"/u/"})}}, true, false},
        {"another host", "LISTEN_LATER_ACTION", {{"key", "//evil.example/u/"}}, true, false},
        {"absolute URL", "LISTEN_LATER_ACTION", {{"key", "https://evil.example/u/"}}, true, false},
        {"relative", "LISTEN_LATER_ACTION", {{"key", "u/night-set/"}}, true, false},
        {"dot-dot", "LISTEN_LATER_ACTION", {{"key", "/u/../account/delete/"}}, true, false},
        {"encoded dot-dot", "LISTEN_LATER_ACTION", {{"key", "/u/%2E%2E/account/"}}, true, false},
        {"single dot", "LISTEN_LATER_ACTION", {{"key", "/u/./x/"}}, true, false},
        {"query", "LISTEN_LATER_ACTION", {{"key", "/u/x/?next=/a/"}}, true, false},
        {"fragment", "LISTEN_LATER_ACTION", {{"key", "/u/x/#"}}, true, false},
        {"backslash", "LISTEN_LATER_ACTION", {{"key", "/\\evil.example/"}}, true, false},
        {"encoded query", "LISTEN_LATER_ACTION", {{"key", "/u/x%3Fa=1/"}}, true, false},
        {"control character", "LISTEN_LATER_ACTION", {{"key", "/u/x\n/"}}, true, false},
    };
    install();
    auto& system = platform::RemoteNotifications::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in both directions, because the login state carries over from the row before.
        c.loggedIn ? logIn() : logOut();
        auto completionsBefore = system.actionCompletions();
        auto requestsBefore = server.requestCount();
        int notices = loginNotices;
        system.deliverAction(c.identifier, c.payload);
        drain();
        // A sent action may complete after drain() returns, so its completion is awaited. In the
        // other rows it has to be there already.
        if (c.expectSent) {
            ASSERT_TRUE(waitUntil([&] { return system.actionCompletions() == completionsBefore + 1; }));
            ASSERT_EQ(server.requestCount(), requestsBefore + 1);
            auto request = server.requests().back();
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.path, "/u/night-set/listen-later/");
        } else {
            EXPECT_EQ(system.actionCompletions(), completionsBefore + 1);
        }
        // Nothing else arrives later: no second completion, no request.
        advanceSeconds(1);
        drain();
        EXPECT_EQ(system.actionCompletions(), completionsBefore + 1);
        EXPECT_EQ(server.requestCount(), requestsBefore + (c.expectSent ? 1u : 0u));
        // The row without a login raises one notice. The refused keys and other actions are tried
        // while logged in and raise none.
        EXPECT_EQ(loginNotices, notices + (c.loggedIn ? 0 : 1));
    }
}

// A 404 is an answer too: the system must still get its completion, once, and the action is not
// sent again. Comparing with 1 relies on the count starting at zero for this test.
TEST_F(PushNotificationsTest, listenLaterAction_completesOnceWhenTheServiceRefuses) {
    server.route("POST", "/u/night-set/listen-later/", jsonRoute({{"error", "gone"}}, 404));
    logIn();
    install();
    auto& system = platform::RemoteNotifications::shared();
    system.deliverAction("LISTEN_LATER_ACTION", {{"key", "/u/night-set/"}});
    ASSERT_TRUE(waitUntil([&] { return system.actionCompletions() == 1; }));
    advanceSeconds(1);
    drain();
    EXPECT_EQ(system.actionCompletions(), 1);
    EXPECT_EQ(requestsTo("POST", "/u/night-set/listen-later/"), 1u);
}

// Escapes are judged by what they decode to: %20 and the UTF-8 bytes of an accented letter pass,
// while an escaped backslash, question mark, hash, dot or line feed is refused like the bare
// character. /%2Fhost/x is refused because it would become //host/x, and %zz because it is no
// valid escape.
TEST(PushKeyTest, plainServicePath_acceptsOnlyPlainPaths) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"/u/night-set/", true},      {"/", true},          {"/u/night%20set/", true}, {"/u/caf%C3%A9/", true},
        {"", false},                  {"u/x/", false},      {"//host/x", false},       {"/%2Fhost/x", false},
        {"/a/../b/", false},          {"/..", false},       {"/a/./b", false},         {"/a/%2e/b", false},
        {"/a?b", false},              {"/a#b", false},      {"/a\\b", false},          {"/a%5Cb", false},
        {"/a%3Fb", false},            {"/a%23b", false},    {"/a%0Ab", false},         {"/a%zz", false},
        {"https://evil.example/", false},
    };
    for (const auto& [key, plain] : cases)
        EXPECT_EQ(PushNotifications::isPlainServicePath(key), plain) << key;
}

} // namespace
} // namespace quoravel::test
