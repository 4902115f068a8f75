/*
 * Runs the page bundle against a live local service and checks both the trees it renders and the
 * calls it makes to the app. The fixture starts the service before it builds the runtime, since
 * the runtime's fetches need the service's certificate authority. Once a page is started, its
 * trees gather in the host and its bridge calls in a shared list; neither is cleared during a
 * test. The tests alternate between waiting, which lets the run loop deliver these, and pressing
 * nodes of the newest tree.
 */
#include "support/LocalServiceProcess.h"
#include "TestCatalogue.h"

#include "platform/foundation/Bundle.h"
#include "platform/net/HttpSession.h"
#include "platform/script/NativeModule.h"
#include "platform/script/ScriptRootHost.h"
#include "platform/script/ScriptRuntime.h"
#include "records/StreamInfo.h"
#include "records/StreamScrambleKey.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"

#include <fstream>

namespace quoravel {
namespace {

using nlohmann::json;

// Keeps the renders in order of arrival, so a test can read the newest with back() and a passing
// state by its index.
class RecordingHost : public platform::ScriptRootHost {
public:
    void scriptDidRender(const json& tree) override { renders.push_back(tree); }
    void scriptDidFail(const platform::ScriptError& error) override { errors.push_back(error); }
    std::vector<json> renders;
    std::vector<platform::ScriptError> errors;
};

// Depth first, a node before its children, so the first match in document order wins. The result
// points into the tree passed in and is good only as long as that tree is; null means no match.
const json* findById(const json& node, const std::string& id) {
    if (!node.is_object())
        return nullptr;
    if (auto props = node.find("props"); props != node.end() && props->is_object() && props->value("testID", "") == id)
        return &node;
    // Text among the children ends at the is_object() check of the recursive call.
    if (auto children = node.find("children"); children != node.end() && children->is_array())
        for (const auto& child : *children)
            if (const json* found = findById(child, id))
                return found;
    return nullptr;
}

// Joins the node's own "text" prop and then its children's text, with nothing between: a text of
// "a" over the children "b" and a node holding "c" gives "abc". A node without text gives an empty
// string.
std::string textOf(const json& node) {
    std::string text;
    if (!node.is_object())
        return text;
    if (auto props = node.find("props"); props != node.end() && props->is_object())
        if (auto t = props->find("text"); t != props->end() && t->is_string())
            text += t->get<std::string>();
    // Only an array is walked: a "children" that is a single bare string adds nothing.
    if (auto children = node.find("children"); children != node.end() && children->is_array())
        for (const auto& child : *children)
            text += child.is_string() ? child.get<std::string>() : textOf(child);
    return text;
}

struct Call {
    std::string name;
    json data;
};

// The shipped page bundle run by the real script runtime, fetching from the
// real local service; the bridge module records what the page asks of the app.
class DefaultPageBundleTest : public test::RealRunLoopFixture {
protected:
    test::TempDirectory folder;
    std::unique_ptr<test::LocalServiceProcess> service;
    // Shared with the bridge handler and the tasks it posts, so one that runs late still has a
    // list to write to.
    std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
    std::shared_ptr<platform::ScriptRuntime> runtime;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    // Set by run() and passed on by press(), so a page must be running before anything is pressed.
    long tag = 0;

    void SetUp() override {
        // The temporary stream closes at the end of this statement, so the catalogue is whole on
        // disk before the service is started on it.
        std::ofstream(folder / "catalogue.json") << test::smallCatalogue().dump();
        service = std::make_unique<test::LocalServiceProcess>(
            test::LocalServiceProcess::Options{folder / "data", folder / "catalogue.json"});
        ASSERT_TRUE(service->start()) << service->failure();

        platform::ScriptRuntimeConfiguration configuration;
        auto bundle = platform::Bundle::pathForResource("main", "jsbundle");
        ASSERT_TRUE(bundle);
        configuration.bundlePath = *bundle;
        auto module = std::make_shared<platform::NativeModule>("BridgeModule");
        platform::RunLoop* main = &loop();
        // The callback is dropped, so the page gets no answer to any call it makes here.
        module->addMethod("callHandler",
                          {platform::ArgumentKind::String, platform::ArgumentKind::Json, platform::ArgumentKind::Callback},
                          [main, calls = calls](const json& arguments, platform::ScriptCallback) {
                              Call call{arguments[0].get<std::string>(), arguments[1]};
                              // Appended on the test's own loop, whichever thread the handler runs
                              // on, so the tests can read the list without a lock.
                              main->post([calls, call = std::move(call)] { calls->push_back(call); });
                          });
        configuration.modules.push_back(module);
        platform::HttpSessionConfiguration session;
        session.loopbackCertificateAuthorities = service->authority();
        configuration.fetch.session = std::make_shared<platform::HttpSession>(session);
        // Matches the literal address alone: a URL on "localhost" would not count, nor would one
        // without a host.
        configuration.fetch.isServiceUrl = [](const platform::Url& url) { return url.host() && *url.host() == "127.0.0.1"; };
        runtime = platform::ScriptRuntime::create(std::move(configuration));
    }

    void TearDown() override {
        // The page goes before the service it fetches from.
        runtime.reset();
        if (service)
            service->stop();
    }

    // Signs in through a session of its own, apart from the page's fetches. A reply without an
    // access_token gives an empty string, which the caller has to check.
    std::string login() {
        std::optional<platform::HttpResult> result;
        platform::HttpSessionConfiguration configuration;
        configuration.loopbackCertificateAuthorities = service->authority();
        platform::HttpSession session(configuration);
        platform::HttpRequest request(service->url("/device/authenticate/"), "POST");
        request.setHeader("Content-Type", "application/x-www-form-urlencoded");
        request.setBody("username=tester%40quoravel.test&password=right-password");
        session.send(request, [&](platform::HttpResult r) { result = std::move(r); });
        waitUntil([&] { return result.has_value(); });
        auto body = json::parse(result->body, nullptr, false);
        return body.value("access_token", "");
    }

    void run(const json& properties) { tag = runtime->runApplication("RootPage", properties, host); }

    // Looks only at the newest render, and gives null after 20 seconds. The pointer leads into the
    // host's list, so copy the tree before letting the loop run again.
    const json* waitForNode(const std::string& id) {
        const json* found = nullptr;
        waitUntil([&] {
            found = host->renders.empty() ? nullptr : findById(host->renders.back(), id);
            return found != nullptr;
        }, std::chrono::seconds(20));
        return found;
    }

    // Presses the node as the host shows it now, as a person's tap would.
    // The page draws again as its replies come (the listener's name may
    // come after the lists), and once a newer render is shown the runtime
    // lets go of the older ones' handlers: a press on a tree kept from
    // before finds nothing. The press is queued behind the news that the
    // render it reads is shown, and ahead of any newer one's.
    bool press(const std::string& id) {
        const json* node = host->renders.empty() ? nullptr : findById(host->renders.back(), id);
        if (!node) {
            ADD_FAILURE() << "no " << id << " shown to press";
            return false;
        }
        // The node is const, so these lookups need each key to be there: only a node with an
        // onPress handler may be pressed.
        runtime->dispatchEvent(tag, (*node)["props"]["onPress"]["$handler"].get<long>(), json::object());
        return true;
    }

    // With several calls of one name the latest is returned. Earlier calls stay in the list, so a
    // second wait for the same name can end at once with an old one. Use the result before the
    // loop runs again, as a new call may move the list's elements.
    const Call* waitForCall(const std::string& name) {
        const Call* found = nullptr;
        waitUntil([&] {
            for (const auto& call : *calls)
                if (call.name == name)
                    found = &call;
            return found != nullptr;
        });
        return found;
    }
};

TEST_F(DefaultPageBundleTest, rootPage_listsTheBrowseListsAndPlaysThroughTheBridge) {
    std::string token = login();
    ASSERT_FALSE(token.empty());
    run({{"base_url", service->url("/")}, {"headers", {{"X-QUORAVEL-ACCESSTOKEN", token}}}});

    const json* title = waitForNode("setwave_title_11");
    ASSERT_NE(title, nullptr) << (host->renders.empty() ? "no render" : host->renders.back().dump());
    // A copy, so the nodes found in it stay good whatever is rendered later.
    const json tree = host->renders.back();
    EXPECT_EQ(textOf(*findById(tree, "setwave_title_11")), "First Tone");
    EXPECT_EQ(textOf(*findById(tree, "setwave_uploader_11")), "Tone Maker");
    // Searched rather than compared, because the list's text also takes in that of everything
    // nested under it.
    EXPECT_NE(textOf(*findById(tree, "browse_list_all")).find("Everything"), std::string::npos);
    ASSERT_NE(findById(tree, "setwave_title_12"), nullptr);
    const json* artwork = findById(tree, "setwave_artwork_11");
    ASSERT_NE(artwork, nullptr);
    EXPECT_EQ((*artwork)["props"]["source"]["uri"], service->url("/pictures/aa3300.png"));
    ASSERT_NE(findById(tree, "mini_player"), nullptr);
    EXPECT_EQ((*findById(tree, "mini_player"))["type"], "MiniPlayer");

    ASSERT_TRUE(press("setwave_play_all_11"));
    const Call* play = waitForCall("player_control");
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->data["type"], "play");
    EXPECT_EQ(play->data["id"], "11");
    EXPECT_EQ(play->data["url"], "/maker/first-tone/");
    auto configuration = platform::Bundle::configuration();
    // The page passes stream_info on still scrambled, so the address can be compared only after
    // reading it with the key from the bundle's configuration.
    auto key = StreamScrambleKey::fromText((*configuration)["Stream Scramble Key"].get<std::string>());
    ASSERT_TRUE(key);
    auto info = StreamInfo::fromJson(play->data["stream_info"], *key);
    ASSERT_TRUE(info.hlsUrl());
    EXPECT_EQ(info.hlsUrl()->absoluteString(), service->url("/hls/11/index.m3u8"));

    ASSERT_TRUE(press("setwave_menu_all_12"));
    const Call* menu = waitForCall("show_menu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->data["type"], "setwave_menu");
    // A number, where the play call carried the text "11": json holds a number and a string
    // unequal, so each call's type is checked too.
    EXPECT_EQ(menu->data["id"], 12);
    EXPECT_EQ(menu->data["url"], "/maker/some-noise/");
    EXPECT_TRUE(menu->data["menu_items"].is_array());
    EXPECT_TRUE(menu->data["is_listen_later"].is_boolean());

    ASSERT_TRUE(press("link_welcome"));
    const Call* link = waitForCall("link");
    ASSERT_NE(link, nullptr);
    // A link carries the whole URL, while the two setwave calls above carry only a path.
    EXPECT_EQ(link->data["url"], service->url("/pages/welcome/"));
    EXPECT_EQ(link->data["internal"], true);
    EXPECT_TRUE(host->errors.empty());
}

TEST_F(DefaultPageBundleTest, rootPage_withoutSignIn_saysSoAndRetries) {
    // No token in the headers, so the page's requests go out without a sign-in.
    run({{"base_url", service->url("/")}, {"headers", json::object()}});
    const json* error = waitForNode("root_error");
    ASSERT_NE(error, nullptr);
    // In the listener's words: the service refused the sign-in.
    EXPECT_EQ(textOf(*error), "Quoravel didn't accept your sign-in. Log out and sign in again.");
    // Renders reach the host at most once a frame, the newest winning: the
    // press comes a frame after the last one, so that the loading state is
    // shown at once, however soon the service answers.
    auto shown = std::chrono::steady_clock::now();
    waitUntil([&] { return std::chrono::steady_clock::now() - shown > std::chrono::milliseconds(100); });
    // Also the index of the first render after the press: with 3 so far, the loading state is
    // renders[3] and the new error renders[4] or later.
    std::size_t before = host->renders.size();
    ASSERT_TRUE(press("root_retry"));
    // The retry shows the loading state, then the error again.
    ASSERT_TRUE(waitUntil([&] {
        // The count matters as much as the node: just after the press the newest render is still
        // the old error, which would end the wait at once.
        return host->renders.size() >= before + 2 && findById(host->renders.back(), "root_error");
    }, std::chrono::seconds(20)));
    EXPECT_NE(findById(host->renders[before], "root_loading"), nullptr);
    EXPECT_TRUE(host->errors.empty());
}

} // namespace
} // namespace quoravel
