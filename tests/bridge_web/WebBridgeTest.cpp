/*
 * Sends page messages as JSON text through a scripted web engine and checks how the bridge routes
 * them by handler name, when it answers and when it drops them. Before each test the fixture saves
 * the settings, puts in its own service hosts, builds a web view with a bridge and finishes
 * loading a page from one of those hosts; afterwards it puts the settings back. Recorder handlers
 * keep what reaches them in order, so a test can compare it with what it sent. The last two tests
 * call the host check and the title handler directly, without a message.
 */
#include "support/ScriptedWebViews.h"

#include "bridge/TitleHandler.h"
#include "bridge/WebBridge.h"
#include "client/Settings.h"
#include "logging/Log.h"

#include "platform/services/CrashReporter.h"
#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quoravel {
namespace {

using namespace ::quoravel::bridge;
using nlohmann::json;
using platform::web::WebRequest;

// Records what it is given and answers as told.
struct Recorder : WebBridgeHandler {
    // The answer has three cases: absent means the callback is left uncalled, a JSON null calls it
    // with null, and another value is sent back as it is.
    explicit Recorder(std::string name, std::optional<json> answer = std::nullopt)
        : name_(std::move(name)), answer_(std::move(answer)) {}
    const std::string& handlerName() const override { return name_; }
    void handle(const json& data, BridgeCallback callback) override {
        calls.push_back(data);
        // Grows together with calls, so the same index in both vectors belongs to the same
        // message.
        hadCallback.push_back(static_cast<bool>(callback));
        if (callback && answer_)
            callback(*answer_);
    }
    std::string name_;
    std::optional<json> answer_;
    std::vector<json> calls;
    std::vector<bool> hadCallback;
};

class WebBridgeTest : public test::RunLoopFixture {
protected:
    WebBridgeTest() {
        saved = Settings::sharedInstance().plist();
        // Changes go into a copy, which leaves saved as it was for the destructor. Only the
        // service hosts are replaced; the other settings stay.
        auto plist = saved;
        plist[Settings::serviceHostsKey] = {{"appInternal", "app.quoravel.test"}, {"mobileWeb", "m.quoravel.test"},
                                            {"web", "www.quoravel.test"}, {"api", "api.quoravel.test"}};
        Settings::sharedInstance().setPlist(plist);
        // webViews is a member and so is built before this body runs; the view made here is the
        // one that webViews.engine() reaches below.
        webView = WebViewSource::make();
        bridge = WebBridge::create(webView, {});
        webView->loadRequest(WebRequest{.url = "https://www.quoravel.test/page/"});
        webViews.engine().finishLoad();
    }
    ~WebBridgeTest() override { Settings::sharedInstance().setPlist(saved); }

    // With reply false the message comes without a callback, which a Recorder notes as false in
    // hadCallback. With reply true the returned record shows whether and with what the handler
    // answered.
    std::shared_ptr<platform::web::ScriptedWebViewEngine::PageReply> send(const std::string& text, bool reply = true) {
        return webViews.engine().sendPageMessage(text, reply);
    }
    // Compares whole lines, so callers build the expected text with Log::warningLine.
    static bool breadcrumbed(const std::string& line) {
        auto lines = platform::CrashReporter::shared().breadcrumbs();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    test::ScriptedWebViews webViews;
    json saved;
    std::shared_ptr<platform::web::WebView> webView;
    std::shared_ptr<WebBridge> bridge;
};

TEST_F(WebBridgeTest, messages_reachNamedHandler_withDataOrNull_andReplies) {
    auto alert = std::make_shared<Recorder>("alert");
    auto info = std::make_shared<Recorder>("network_status", json{{"online", true}});
    auto silent = std::make_shared<Recorder>("log", json(nullptr));
    for (auto& h : {alert, info, silent})
        bridge->registerHandler(h);

    // Only the value under "data" is handed on; the extra key is left out. The next message has no
    // data, and its handler gets a JSON null.
    send(R"({"handlerName": "alert", "data": {"title": "Hi"}, "other": 1})", false);
    send(R"({"handlerName": "alert"})", false);
    ASSERT_EQ(alert->calls.size(), 2u);
    EXPECT_EQ(alert->calls[0], (json{{"title", "Hi"}}));
    EXPECT_TRUE(alert->calls[1].is_null());
    EXPECT_EQ(alert->hadCallback, (std::vector<bool>{false, false}));

    auto answered = send(R"({"handlerName": "network_status"})");
    EXPECT_TRUE(answered->answered);
    EXPECT_EQ(answered->value, (json{{"online", true}}));
    auto empty = send(R"({"handlerName": "log", "data": 1})");
    EXPECT_TRUE(empty->answered);
    // Answering with JSON null counts as an answer without a value, which differs from a message
    // that was never answered.
    EXPECT_FALSE(empty->value.has_value());
}

TEST_F(WebBridgeTest, badShapesIgnoredQuietly_unknownNameWarns_neverAnswered) {
    auto log = std::make_shared<Recorder>("log", json("x"));
    bridge->registerHandler(log);
    // Taken before the malformed messages, so an equal count afterwards shows that none of them
    // left a line.
    std::size_t lines = platform::CrashReporter::shared().breadcrumbs().size();
    // In turn: a name that is not a string, no name, an array, a bare string and null. The array
    // and the string contain "log", yet the registered handler of that name is not reached.
    for (const char* text : {R"({"handlerName": 5})", R"({"data": 1})", R"(["log"])", R"("log")", "null"})
        EXPECT_FALSE(send(text)->answered) << text;
    EXPECT_EQ(platform::CrashReporter::shared().breadcrumbs().size(), lines);
    // Well formed but with no handler of that name; this is the case that leaves a warning.
    EXPECT_FALSE(send(R"({"handlerName": "lgo"})")->answered);
    EXPECT_TRUE(breadcrumbed(Log::warningLine("No such bridge call: lgo")));
    EXPECT_TRUE(log->calls.empty());
}

TEST_F(WebBridgeTest, laterHandlerReplacesEarlier_bridgeGoneDropsMessages) {
    auto first = std::make_shared<Recorder>("log");
    auto second = std::make_shared<Recorder>("log");
    bridge->registerHandler(first);
    bridge->registerHandler(second);
    send(R"({"handlerName": "log", "data": {"a": 1}})", false);
    EXPECT_TRUE(first->calls.empty());
    EXPECT_EQ(second->calls.size(), 1u);

    // The fixture gives up its bridge while the web view stays, so the next message still enters
    // the engine but reaches no handler and the count remains 1.
    bridge.reset();
    send(R"({"handlerName": "log"})", false);
    EXPECT_EQ(second->calls.size(), 1u);
}

// A page's burst of messages, as the engine hands them over in one go: a
// slice is handled at once and the rest in later turns of the main loop, in
// order, with the loop's posted work and timers running between slices.
TEST_F(WebBridgeTest, burstOfMessages_isHandledInSlices_andTheLoopsOtherWorkRunsBetween) {
    auto log = std::make_shared<Recorder>("log");
    bridge->registerHandler(log);
    // Must be larger than one slice: the checks after the sends need the first slice to cover
    // between 1 and 499 messages.
    constexpr std::size_t burst = 500;
    for (std::size_t n = 0; n < burst; ++n)
        send(R"({"handlerName": "log", "data": {"n": )" + std::to_string(n) + "}}", false);
    EXPECT_GT(log->calls.size(), 0u) << "the first slice runs at once";
    EXPECT_LT(log->calls.size(), burst);

    // Each probe notes how many messages had been handled when it ran, and stays empty if it never
    // did.
    std::optional<std::size_t> seenByTask, seenByTimer;
    loop().post([&] { seenByTask = log->calls.size(); });
    loop().dispatchAfter(platform::Duration::zero(), [&] { seenByTimer = log->calls.size(); });
    std::size_t turns = 0;
    // Stops after 500 turns, which is enough even at one message a turn, so a stalled queue fails
    // the next assertion.
    while (log->calls.size() < burst && turns < burst) {
        loop().runOnce();
        ++turns;
    }
    ASSERT_EQ(log->calls.size(), burst);
    for (std::size_t n = 0; n < burst; ++n)
        ASSERT_EQ(log->calls[n], (json{{"n", n}})) << "in the order sent";
    ASSERT_TRUE(seenByTask && seenByTimer);
    // A number below 500 means the probe ran while messages were still waiting.
    EXPECT_LT(*seenByTask, burst) << "posted work waited for the whole burst";
    EXPECT_LT(*seenByTimer, burst) << "a timer waited for the whole burst";
}

TEST_F(WebBridgeTest, serviceHostCheck) {
    EXPECT_TRUE(WebBridge::isServiceHost("www.quoravel.test"));
    EXPECT_TRUE(WebBridge::isServiceHost("api.quoravel.test"));
    // The host has to match as a whole: a service name used as a prefix, behind a slash or after a
    // user part does not count, nor does an empty host.
    for (const char* host : {"", "evil.test", "www.quoravel.test.evil.test", "evil.test/www.quoravel.test",
                             "user@www.quoravel.test", "WWW.QUORAVEL.TEST.evil"})
        EXPECT_FALSE(WebBridge::isServiceHost(host)) << host;
}

TEST_F(WebBridgeTest, titleHandler_setsOrClearsParentTitle) {
    auto parent = std::make_shared<platform::ui::ViewController>();
    TitleHandler handler("title", parent);
    handler.handle(json{{"title", "Mix"}}, {});
    EXPECT_EQ(parent->title(), "Mix");
    // Data that is not an object leaves the title alone, so "Mix" stays. An object whose title is
    // not a string clears it, as the next call shows.
    handler.handle(json::array({1}), {});
    EXPECT_EQ(parent->title(), "Mix");
    handler.handle(json{{"title", 4}}, {});
    EXPECT_FALSE(parent->title().has_value());
}

} // namespace
} // namespace quoravel
