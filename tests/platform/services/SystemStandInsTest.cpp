#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/services/AppBadge.h"
#include "platform/services/BannerAd.h"
#include "platform/services/DeviceFacts.h"
#include "platform/services/NativeAdLibrary.h"
#include "platform/services/PlayableContentManager.h"
#include "platform/services/RemoteNotifications.h"
#include "platform/services/SocialLogin.h"
#include "platform/services/SystemOpener.h"
#include "platform/services/UserActivity.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <sstream>

namespace quoravel::test {
namespace {

using namespace platform;
using json = nlohmann::json;

class StandInTest : public RunLoopFixture {
protected:
    // The reset runs on both sides of a test. Before it, state left by other tests is cleared;
    // after it, callbacks that captured the test's local variables by reference are dropped. The
    // destructor body runs before home is destroyed, so the temporary folder still exists during
    // the second reset.
    StandInTest() { resetAll(); }
    ~StandInTest() override { resetAll(); }

    static void resetAll() {
        SystemOpener::shared().reset();
        SocialLogin::shared().reset();
        RemoteNotifications::shared().reset();
        PlayableContentManager::shared().reset();
        NativeAdLibrary::shared().reset();
        UserActivity::resetForTesting();
        AppBadge::shared().reset();
        DeviceFacts::setCurrentRadioAccessTechnology(std::nullopt);
    }

    // A log that was never written gives an empty list and no failure of its own, so tests that
    // index into the result assert its size first. A line that is not valid JSON makes json::parse
    // throw.
    std::vector<json> logEntries(const std::string& name) {
        std::vector<json> entries;
        auto text = Files::read(home.path() / "ServiceLogs" / name);
        if (!text)
            return entries;
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);)
            entries.push_back(json::parse(line));
        return entries;
    }
    // Gives the log as plain text, for checking that a string appears nowhere in it, whichever
    // field it might have ended up in. A missing log reads as empty.
    std::string logText(const std::string& name) {
        return Files::read(home.path() / "ServiceLogs" / name).value_or("");
    }

    TempDirectory home;
};

// --- Opening outside things

TEST_F(StandInTest, opener_handsOnOnlyWebAndMailLinks_andRecordsEveryRequest) {
    std::vector<std::string> opened;
    auto& opener = SystemOpener::shared();
    opener.installOpener([&](const std::string& url, SystemOpener::LaunchFailed) {
        opened.push_back(url);
        return true;
    });
    struct Case {
        bool mail;
        std::string url;
        bool allowed;
    };
    // The first three are allowed, and the second shows that the scheme is matched without regard
    // to case. A link must also suit the call it is given to: the same mailto scheme passes
    // through openMail and is refused by openWebPage.
    const Case cases[] = {
        {false, "https://quoravel.com/u/show/", true},
        {false, "HTTP://quoravel.com/", true},
        {true, "mailto:support@quoravel.com?&subject=iOS%20App%20Support", true},
        {false, "file:///etc/passwd", false},
        {false, "javascript:alert(1)", false},
        {false, "quoravel://open", false},
        {false, "mailto:someone@example.com", false}, // a mail link is not a web page
        {true, "https://quoravel.com/", false},        // nor the other way round
        {false, "http:///no-host", false},
        {false, "not a url", false},
    };
    for (const auto& test : cases) {
        auto result = test.mail ? opener.openMail(test.url) : opener.openWebPage(test.url);
        EXPECT_EQ(result.has_value(), test.allowed) << test.url;
        if (!result) {
            EXPECT_EQ(result.error().code, SystemOpener::NotAllowed);
        }
    }
    // Only the 3 allowed links reach the installed opener, while all 10 requests are remembered
    // and logged. Requests and log entries keep the order of the table, so index 3 is the file
    // link, log entry 2 the mail link and log entry 4 the javascript link.
    EXPECT_EQ(opened.size(), 3u);
    auto requests = opener.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].outcome, SystemOpener::Outcome::HandedOn);
    EXPECT_EQ(requests[3].outcome, SystemOpener::Outcome::Refused);
    auto entries = logEntries("SystemOpener.log");
    ASSERT_EQ(entries.size(), std::size(cases));
    EXPECT_EQ(entries[2]["kind"], "mail");
    EXPECT_EQ(entries[4]["outcome"], "refused");
}

TEST_F(StandInTest, opener_openUrl_picksTheKindByScheme_andMayOpenAgreesWithWhatIsHandedOn) {
    auto& opener = SystemOpener::shared();
    std::vector<std::string> opened;
    opener.installOpener([&](const std::string& url, SystemOpener::LaunchFailed) {
        opened.push_back(url);
        return true;
    });
    struct Case {
        const char* url;
        bool allowed;
        SystemOpener::Kind kind;
    };
    // Only the mailto link counts as mail. Everything else, down to text that is no URL at all, is
    // recorded as a web page request, so a refused link still has a kind.
    const Case cases[] = {
        {"https://quoravel.com/show/1", true, SystemOpener::Kind::WebPage},
        {"HTTP://quoravel.com/", true, SystemOpener::Kind::WebPage},
        {"mailto:help@quoravel.com?subject=Hi", true, SystemOpener::Kind::Mail},
        {"https:///no-host", false, SystemOpener::Kind::WebPage},
        {"file:///etc/passwd", false, SystemOpener::Kind::WebPage},
        {"javascript:alert(1)", false, SystemOpener::Kind::WebPage},
        {"quoravel://show/1", false, SystemOpener::Kind::WebPage},
        {"not a url", false, SystemOpener::Kind::WebPage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(SystemOpener::mayOpen(c.url), c.allowed);
        // The count is taken anew for each link, so that a refused one must leave the list as it
        // was and an allowed one must add exactly one entry.
        std::size_t before = opened.size();
        EXPECT_EQ(opener.openUrl(c.url).has_value(), c.allowed);
        EXPECT_EQ(opened.size(), before + (c.allowed ? 1 : 0));
        EXPECT_EQ(opener.requests().back().kind, c.kind);
        EXPECT_EQ(opener.requests().back().outcome,
                  c.allowed ? SystemOpener::Outcome::HandedOn : SystemOpener::Outcome::Refused);
    }
}

TEST_F(StandInTest, opener_withoutAnInstalledOpener_onlyRecords_andStorePagesComeFromTheTemplate) {
    auto& opener = SystemOpener::shared();
    // With no opener installed the call still succeeds, but the outcome is Recorded and not
    // HandedOn, so a caller's success alone does not show that anything was opened.
    EXPECT_TRUE(opener.openWebPage("https://quoravel.com/about/"));
    EXPECT_EQ(opener.requests().back().outcome, SystemOpener::Outcome::Recorded);

    auto unconfigured = opener.openStorePage("1234");
    ASSERT_FALSE(unconfigured);
    EXPECT_EQ(unconfigured.error().code, SystemOpener::NoStorePage);

    std::vector<std::string> opened;
    opener.installOpener([&](const std::string& url, SystemOpener::LaunchFailed) {
        opened.push_back(url);
        return true;
    });
    // The {id} part is replaced by the given identifier, so 1234 ends in id1234. The second
    // identifier holds slashes and dots that would change the path of the finished address; it is
    // refused, and opened keeps its single entry.
    opener.setStorePageTemplate("https://store.example.com/app/id{id}");
    EXPECT_TRUE(opener.openStorePage("1234"));
    EXPECT_FALSE(opener.openStorePage("12/../34"));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://store.example.com/app/id1234"}));
    EXPECT_EQ(opener.requests().back().kind, SystemOpener::Kind::StorePage);

    // An opener that fails is reported, not taken for success.
    opener.installOpener([](const std::string&, SystemOpener::LaunchFailed) { return false; });
    auto failed = opener.openWebPage("https://quoravel.com/");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, SystemOpener::OpenFailed);
}

// A launch the desktop began and no program could carry out (no web browser,
// no mail program) is recorded as failed and announced, for the app to say so.
TEST_F(StandInTest, opener_launchThatFailsLater_isRecordedAndAnnounced) {
    auto& opener = SystemOpener::shared();
    std::vector<SystemOpener::LaunchFailed> launches;
    // The failure callback is moved out and kept, which lets the test end each launch later and in
    // an order of its choosing. Returning true here means only that the launch has begun.
    opener.installOpener([&](const std::string&, SystemOpener::LaunchFailed failed) {
        launches.push_back(std::move(failed));
        return true;
    });
    struct Heard {
        SystemOpener::Kind kind;
        std::string url;
        std::string reason;
    };
    std::vector<Heard> heard;
    auto token = NotificationCenter::defaultCenter().addObserver(
        SystemOpener::didFailToOpenNotification, nullptr, [&](const Notification& notification) {
            // The typed lookups return pointers, checked together before they are dereferenced.
            // ASSERT_TRUE leaves only this lambda, not the test, so the size check on heard
            // further down is what catches a notification with missing details.
            const auto* kind = notification.info<SystemOpener::Kind>("kind");
            const auto* url = notification.info<std::string>("url");
            const auto* reason = notification.info<std::string>("reason");
            ASSERT_TRUE(kind && url && reason);
            heard.push_back({*kind, *url, *reason});
        });
    ASSERT_TRUE(opener.openWebPage("https://quoravel.com/a/"));
    ASSERT_TRUE(opener.openMail("mailto:help@quoravel.com"));
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_TRUE(heard.empty()) << "nothing is said while the launches are under way";

    // The second launch fails first. Each callback must therefore carry its own kind and address:
    // the mail link is heard first although the web page was opened first.
    launches[1]("no mail program");
    launches[0]("no web browser");
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].kind, SystemOpener::Kind::Mail);
    EXPECT_EQ(heard[0].url, "mailto:help@quoravel.com");
    EXPECT_EQ(heard[0].reason, "no mail program");
    EXPECT_EQ(heard[1].kind, SystemOpener::Kind::WebPage);
    EXPECT_EQ(heard[1].url, "https://quoravel.com/a/");
    // A late failure adds a request of its own and leaves the earlier one in place: entries 0 and
    // 1 are the two launches, 2 and 3 their failures. The log grows in the same way.
    auto requests = opener.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].outcome, SystemOpener::Outcome::Failed);
    EXPECT_EQ(requests[3].outcome, SystemOpener::Outcome::Failed);
    auto entries = logEntries("SystemOpener.log");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3]["outcome"], "failed");
}

// --- Social login

TEST_F(StandInTest, socialLogin_answersInOrder_andNeverWritesTheToken) {
    auto& login = SocialLogin::shared();
    // The answers are queued ahead and used up one per login, in this order: a token, a cancel, an
    // error.
    login.answerNextLogin(SocialLogin::Token{"secret-token-123"});
    login.answerNextLogin(SocialLogin::Cancel{});
    login.answerNextLogin(Error("com.facebook.sdk.login", 308, "denied"));
    std::vector<Result<SocialLogin::LoginResult>> results;
    const std::vector<std::string> permissions{"email", "user_friends", "public_profile"};
    for (int i = 0; i < 3; ++i)
        login.logIn(permissions, [&](Result<SocialLogin::LoginResult> r) { results.push_back(std::move(r)); });
    EXPECT_TRUE(results.empty()) << "completions come on a later turn";
    drain();
    ASSERT_EQ(results.size(), 3u);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0]->token, "secret-token-123");
    EXPECT_EQ(results[0]->grantedPermissions, permissions);
    // A cancelled login is a successful Result with the cancelled flag set; only the third answer
    // arrives as an error. Code that checks just for an error would take a cancel for a login.
    ASSERT_TRUE(results[1]);
    EXPECT_TRUE(results[1]->cancelled);
    ASSERT_FALSE(results[2]);
    EXPECT_EQ(results[2].error().code, 308);

    // The first login's token stays current through the cancel and the error.
    EXPECT_EQ(login.currentAccessToken(), "secret-token-123");
    EXPECT_EQ(login.loginRequests().size(), 3u);
    EXPECT_EQ(logText("SocialLogin.log").find("secret-token-123"), std::string::npos);
    login.logOut();
    EXPECT_FALSE(login.currentAccessToken());
}

TEST_F(StandInTest, socialLogin_withoutAnAnswer_usesTheLocalSetting_orFails) {
    auto& login = SocialLogin::shared();
    // Two layers: the optional tells whether the completion ran at all, the Result inside it
    // whether the login worked. Hence the first check is for a value that holds an error.
    std::optional<Result<SocialLogin::LoginResult>> result;
    login.logIn({"email"}, [&](Result<SocialLogin::LoginResult> r) { result = std::move(r); });
    drain();
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().code, SocialLogin::NotAvailable);

    // The variable is removed again before drain(), so the setting has to be read during logIn
    // itself and not on the later turn that delivers the result. The part after "token:" becomes
    // the token.
    setenv("QUORAVEL_SOCIAL_LOGIN", "token:from-setting", 1);
    login.logIn({"email"}, [&](Result<SocialLogin::LoginResult> r) { result = std::move(r); });
    unsetenv("QUORAVEL_SOCIAL_LOGIN");
    drain();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->token, "from-setting");

    login.activateApp();
    EXPECT_EQ(login.activations(), 1);
    EXPECT_TRUE(login.applicationDidFinishLaunching(nullptr));
    login.setLaunchHookResult(false);
    EXPECT_FALSE(login.applicationDidFinishLaunching(json::object()));
    // Once the scheme is set, a link is accepted when it begins with that scheme; the https link
    // is turned down.
    login.setURLScheme("fb123");
    EXPECT_TRUE(login.openURL("fb123://authorize#token"));
    EXPECT_FALSE(login.openURL("https://quoravel.com/"));
}

// --- Push notifications

struct PushDelegate : RemoteNotificationsDelegate {
    // Each callback only stores what it was given, in order of arrival, so a test can compare both
    // the number of calls and their contents after draining the loop.
    void didRegisterUserNotificationSettings(const NotificationSettings& s) override { granted.push_back(s); }
    void didRegisterForRemoteNotifications(const std::string& token) override { tokens.push_back(token); }
    void didFailToRegisterForRemoteNotifications(const Error& error) override { failures.push_back(error); }
    void didReceiveRemoteNotification(const json& payload) override { payloads.push_back(payload); }
    void handleAction(const std::optional<std::string>& identifier, const json& payload,
                      std::function<void()> completion) override {
        actions.emplace_back(identifier, payload);
        completion();
    }
    std::vector<NotificationSettings> granted;
    std::vector<std::string> tokens;
    std::vector<Error> failures;
    std::vector<json> payloads;
    std::vector<std::pair<std::optional<std::string>, json>> actions;
};

// One category with the same background action in both of its lists, and three notification types
// joined as flags, which together make the 7 that the grant test expects.
NotificationSettings setwaveSettings() {
    NotificationAction listenLater{"LISTEN_LATER_ACTION", "Listen Later", NotificationActionActivation::Background,
                                   false, false};
    NotificationCategory category{"SETWAVE_CATEGORY", {listenLater}, {listenLater}};
    return {NotificationType::Alert | NotificationType::Badge | NotificationType::Sound, {category}};
}

TEST_F(StandInTest, push_grantsWhatTheTestSays_andRegistersWithTheTokenOrFails) {
    auto& push = RemoteNotifications::shared();
    auto delegate = std::make_shared<PushDelegate>();
    push.setDelegate(delegate);

    push.registerUserNotificationSettings(setwaveSettings());
    push.registerForRemoteNotifications(); // no token: no push service here
    drain();
    ASSERT_EQ(delegate->granted.size(), 1u);
    EXPECT_EQ(delegate->granted[0].types, 7u);
    ASSERT_EQ(delegate->granted[0].categories.size(), 1u);
    EXPECT_EQ(delegate->granted[0].categories[0].identifier, "SETWAVE_CATEGORY");
    EXPECT_EQ(delegate->granted[0].categories[0].minimalContextActions[0].identifier, "LISTEN_LATER_ACTION");
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].code, RemoteNotifications::NoPushService);

    // From here on nothing is granted, yet a token is available. The two registrations are
    // independent: the settings come back with types 0, while the remote registration still
    // delivers its token.
    push.setGrantedTypes(0u);
    // The explicit length of 4 takes the token as raw bytes, not as text ending at a zero byte.
    // The delegate must receive exactly these bytes, although they are not valid UTF-8.
    push.setDeviceToken(std::string("\x01\x02\xfe\xff", 4));
    push.registerUserNotificationSettings(setwaveSettings());
    push.registerForRemoteNotifications();
    drain();
    EXPECT_EQ(delegate->granted.back().types, 0u);
    ASSERT_EQ(delegate->tokens.size(), 1u);
    EXPECT_EQ(delegate->tokens[0], std::string("\x01\x02\xfe\xff", 4));
    // Both attempts count, the one that failed for lack of a token as well as the one that
    // succeeded.
    EXPECT_EQ(push.remoteRegistrations(), 2);
    EXPECT_EQ(push.currentSettings()->types, 0u);
}

TEST_F(StandInTest, push_deliversPayloadsAndActions_toTheDelegateOnTheMainLoop) {
    auto& push = RemoteNotifications::shared();
    auto delegate = std::make_shared<PushDelegate>();
    push.setDelegate(delegate);
    const json payload{{"key", "/u/show/"}, {"aps", {{"alert", "New setwave"}}}};
    push.deliver(payload);
    // Both deliveries are queued before the loop turns, so nothing may have reached the delegate
    // until drain() runs. The log then holds one entry for each, the plain payload first.
    push.deliverAction(std::string("LISTEN_LATER_ACTION"), payload);
    EXPECT_TRUE(delegate->payloads.empty());
    drain();
    ASSERT_EQ(delegate->payloads.size(), 1u);
    EXPECT_EQ(delegate->payloads[0], payload);
    ASSERT_EQ(delegate->actions.size(), 1u);
    EXPECT_EQ(delegate->actions[0].first, "LISTEN_LATER_ACTION");
    EXPECT_EQ(push.actionCompletions(), 1);
    auto entries = logEntries("PushNotifications.log");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["payload"]["key"], "/u/show/");

    // A delegate that went away hears nothing, and nothing breaks.
    delegate.reset();
    push.deliver(payload);
    drain();
}

// --- Car dashboard

// Shaped like the app's manager: levels come from a server, a turn later.
class TreeSource : public PlayableContentDataSource, public PlayableContentDelegate {
public:
    // Children is what the dashboard can see now, remote what a load will copy into it. A node
    // starts with no visible children even when remote is filled.
    struct Node {
        std::shared_ptr<MediaContentItem> item;
        std::vector<Node> children;
        std::vector<Node> remote; // what the "server" gives
        // Keeps a repeated load from copying remote over children again, which would throw away
        // deeper levels that have already been loaded.
        bool loaded = false;
    };

    Node root;
    std::vector<std::string> played;

    // Walks down from the root one index at a time: an empty path gives the root, {0, 1} the
    // second child of the first child, and an index out of range gives null. The pointer leads
    // into a vector, so it must not be kept across a load that replaces that vector.
    Node* at(const IndexPath& path) {
        Node* node = &root;
        for (int i : path) {
            if (i < 0 || i >= static_cast<int>(node->children.size()))
                return nullptr;
            node = &node->children[static_cast<std::size_t>(i)];
        }
        return node;
    }
    void beginLoadingChildItems(const IndexPath& path, std::function<void(std::optional<Error>)> completion) override {
        // An unknown path is answered at once with an error, before a batch is opened, so there is
        // none left to close.
        Node* node = at(path);
        if (!node) {
            completion(Error("Error", 0));
            return;
        }
        // The batch opened here is closed in the posted task. The two calls have to stay paired,
        // or openBatches() would not return to 0.
        PlayableContentManager::shared().beginUpdates();
        // Path and completion are copied because the task runs after this call has returned. The
        // node is looked up again inside the task, since the earlier pointer may be stale by then.
        // The source itself is captured as a bare pointer and must outlive the task.
        RunLoop::main().post([this, path, completion] {
            if (Node* n = at(path); n && !n->loaded) {
                n->children = n->remote;
                n->loaded = true;
            }
            // The new level is in place, the batch closed and the reload announced before the
            // completion runs, so whoever waits on it can read the children straight away.
            PlayableContentManager::shared().endUpdates();
            PlayableContentManager::shared().reloadData();
            completion(std::nullopt);
        });
    }
    int numberOfChildItems(const IndexPath& path) override {
        Node* node = at(path);
        return node ? static_cast<int>(node->children.size()) : 0;
    }
    std::shared_ptr<MediaContentItem> contentItem(const IndexPath& path) override {
        Node* node = at(path);
        return node ? node->item : nullptr;
    }
    void initiatePlaybackOfContentItem(const IndexPath& path,
                                       std::function<void(std::optional<Error>)> completion) override {
        // A path that leads nowhere and an item that cannot be played get the same error, code
        // 400, and neither is added to played.
        Node* node = at(path);
        if (!node || !node->item->playable) {
            completion(Error("com.quoravel.ItemNotPlayableError", 400));
            return;
        }
        played.push_back(node->item->identifier());
        completion(std::nullopt);
    }
};

std::shared_ptr<MediaContentItem> item(const std::string& id, bool container, bool playable) {
    auto made = std::make_shared<MediaContentItem>(id);
    made->title = id;
    made->container = container;
    made->playable = playable;
    return made;
}

TEST_F(StandInTest, carDashboard_browsesTheTreeLevelByLevel_andAsksToPlay) {
    auto source = std::make_shared<TreeSource>();
    source->root.item = item("/", true, false);
    // The fields are the item, the visible children (none yet) and the two remote ones. Copying
    // this node into root.remote also copies its remote list, which is what makes the second level
    // loadable later.
    TreeSource::Node shows{item("/shows/", true, false), {}, {{item("/u/a/", false, true)}, {item("/u/b/", false, true)}}};
    source->root.remote = {shows, {item("/note/", false, false)}};
    auto& manager = PlayableContentManager::shared();
    manager.setDataSource(source);
    manager.setDelegate(source);

    // Starts at the root and goes two levels down, waiting at most 2000 ms for the loads. The
    // result is in depth-first order: /shows/, its two children, then /note/.
    auto shown = manager.carBrowse({}, 2, std::chrono::milliseconds(2000));
    std::vector<std::string> ids;
    for (const auto& s : shown)
        ids.push_back(s.item ? s.item->identifier() : "?");
    EXPECT_EQ(ids, (std::vector<std::string>{"/shows/", "/u/a/", "/u/b/", "/note/"}));
    // Entry 2 is /u/b/, the second child of the root's first child, hence {0, 1}. Two levels were
    // loaded, the root's and that of /shows/, and each load makes one reload and one closed batch;
    // /note/ is no container and adds none.
    EXPECT_EQ(shown[2].path, (IndexPath{0, 1}));
    EXPECT_EQ(manager.reloads(), 2);
    EXPECT_EQ(manager.openBatches(), 0);
    EXPECT_EQ(manager.batchesClosed(), 2);

    std::vector<std::optional<Error>> answers;
    // The three paths cover a playable item, /note/, which exists but cannot be played, and a
    // place outside the tree. TreeSource answers directly, so no drain is needed and the answers
    // keep the order of the calls.
    manager.carPlay({0, 1}, [&](std::optional<Error> e) { answers.push_back(e); });
    manager.carPlay({1}, [&](std::optional<Error> e) { answers.push_back(e); });
    manager.carPlay({7, 7}, [&](std::optional<Error> e) { answers.push_back(e); });
    EXPECT_EQ(source->played, (std::vector<std::string>{"/u/b/"}));
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_FALSE(answers[0]);
    ASSERT_TRUE(answers[1]);
    EXPECT_EQ(answers[1]->code, 400);
    ASSERT_TRUE(answers[2]);

    std::optional<Error> missing;
    manager.carLoadChildren({9}, [&](std::optional<Error> e) { missing = e; });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->domain, "Error");
    auto entries = logEntries("CarDashboard.log");
    // The refused attempt to play /note/ is in the log as well, with its error code, so a
    // play_started entry alone does not mean that playback began.
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const json& e) {
        return e["kind"] == "play_started" && e.contains("error") && e["error"]["code"] == 400;
    }));
}

// --- Ads

struct BannerListener : BannerAdDelegate {
    void bannerDidReceiveAd(BannerAd&) override { ++received; }
    void bannerDidFailToReceiveAd(BannerAd&, const Error& error) override { failures.push_back(error); }
    int received = 0;
    std::vector<Error> failures;
};

TEST_F(StandInTest, banner_tellsItsDelegateWhatTheTestDecides) {
    BannerAd banner(BannerAd::StandardSize);
    auto listener = std::make_shared<BannerListener>();
    banner.delegate = listener;
    banner.adUnit = "/1234/phone-banner";
    // An answer needs a waiting request: without one it returns false. Each loadRequest() below is
    // followed by one answer, the first with an error and the second without, which counts as an
    // ad received.
    EXPECT_FALSE(banner.answerNextRequest()) << "nothing asked yet";
    banner.loadRequest();
    EXPECT_TRUE(banner.answerNextRequest(Error(BannerAd::ErrorDomain, BannerAd::NoFill, "no fill")));
    banner.loadRequest();
    EXPECT_TRUE(banner.answerNextRequest());
    EXPECT_EQ(listener->received, 1);
    ASSERT_EQ(listener->failures.size(), 1u);
    EXPECT_EQ(banner.requests(), 2);
    EXPECT_EQ(banner.size().width, 320);
    // Four lines fit the two requests and their two answers.
    EXPECT_EQ(logEntries("Ads.log").size(), 4u);
}

TEST_F(StandInTest, nativeAds_heldAdsAndFetches_areWhatTheTestGives) {
    auto& library = NativeAdLibrary::shared();
    auto none = library.nextNativeAd();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, NativeAdLibrary::NoAdHeld);

    std::vector<std::optional<Error>> ends;
    // Two fetches wait at the same time, and each answer settles one of them: the first with an
    // ad, the second with an error. The third answer finds nothing waiting and returns false.
    library.fetchNativeAds({}, [&](std::optional<Error> e) { ends.push_back(e); });
    library.fetchNativeAds({}, [&](std::optional<Error> e) { ends.push_back(e); });
    auto ad = std::make_shared<NativeAd>();
    ad->title = "Sponsored";
    ad->callToAction = "Install";
    ad->iconURL = "https://ads.example.com/icon.png";
    ad->coverURLs = {"https://ads.example.com/cover.jpg"};
    EXPECT_TRUE(library.answerFetch(ad));
    EXPECT_TRUE(library.answerFetch(nullptr, Error("ads", 3, "offline")));
    EXPECT_FALSE(library.answerFetch(nullptr));
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_FALSE(ends[0]);
    EXPECT_TRUE(ends[1]);

    // Taking the ad hands over the very object given to answerFetch and removes it from the store,
    // so heldAds() drops to 0. A cover index past the end gives an empty result, as the second
    // coverURL call shows.
    auto next = library.nextNativeAd();
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, ad);
    EXPECT_EQ((*next)->coverURL(0), "https://ads.example.com/cover.jpg");
    EXPECT_FALSE((*next)->coverURL(1));
    EXPECT_EQ(library.heldAds(), 0u);

    auto titleView = std::make_shared<Object>();
    // One view serves as both title and call to action, with the tappable flag set only for the
    // title. Elements that are not named, such as the icon, stay unset in the stored registration.
    ad->registerViews({.title = NativeAdElement{titleView, true}, .callToAction = NativeAdElement{titleView, {}}});
    ASSERT_EQ(ad->registrations().size(), 1u);
    EXPECT_EQ(ad->registrations()[0].title->tappable, true);
    EXPECT_FALSE(ad->registrations()[0].callToAction->tappable);
    EXPECT_FALSE(ad->registrations()[0].icon);
}

// --- User activities, badge, device facts

TEST_F(StandInTest, userActivity_currentIsTheLatestValidOne) {
    auto first = UserActivity::create("com.quoravel.page");
    first->title = "Show";
    first->userInfo = {{"id", "https://quoravel.com/u/show/"}};
    first->webpageURL = "https://quoravel.com/u/show/";
    first->eligibleForSearch = first->eligibleForPublicIndexing = first->eligibleForHandoff = true;
    first->contentAttributeSet = SearchableAttributes{"public.content", {}, {}, "https://quoravel.com/u/show/"};
    first->becomeCurrent();
    EXPECT_TRUE(first->isCurrent());

    auto second = UserActivity::create("com.quoravel.page");
    second->becomeCurrent();
    EXPECT_FALSE(first->isCurrent());
    // Invalidating the current activity leaves none current; the first one, which it had replaced,
    // does not come back.
    second->invalidate();
    EXPECT_EQ(UserActivity::current(), nullptr);
    second->becomeCurrent(); // invalidated for good
    EXPECT_EQ(UserActivity::current(), nullptr);
    // becomeCurrent() was called three times, but the call after invalidation leaves no trace:
    // history has two entries, and the log has two activities followed by the invalidate line.
    EXPECT_EQ(UserActivity::history().size(), 2u);

    auto entries = logEntries("UserActivities.log");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["webpage_url"], "https://quoravel.com/u/show/");
    EXPECT_EQ(entries[0]["related_unique_identifier"], "https://quoravel.com/u/show/");
    EXPECT_EQ(entries[2]["kind"], "invalidate");
}

TEST_F(StandInTest, deviceFacts_comeFromTheBundle_andTheRadioIsUnknownUntilSet) {
    EXPECT_EQ(DeviceFacts::appVersion(), "1.0.0");
    EXPECT_EQ(DeviceFacts::appBuild(), "1");
    // The name depends on the machine that runs the test, so it is only required not to be empty.
    EXPECT_FALSE(DeviceFacts::deviceName().empty());
    EXPECT_EQ(DeviceFacts::systemName(), "Linux");
    EXPECT_FALSE(DeviceFacts::currentRadioAccessTechnology());
    DeviceFacts::setCurrentRadioAccessTechnology(RadioAccessTechnology::CDMAEVDORev0);
    EXPECT_EQ(DeviceFacts::currentRadioAccessTechnology(), RadioAccessTechnology::CDMAEVDORev0);

    // The badge keeps just the latest number, while the log keeps both changes, 3 and then 0.
    AppBadge::shared().setNumber(3);
    AppBadge::shared().setNumber(0);
    EXPECT_EQ(AppBadge::shared().number(), 0);
    auto entries = logEntries("AppBadge.log");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["number"], 3);
}

} // namespace
} // namespace quoravel::test
