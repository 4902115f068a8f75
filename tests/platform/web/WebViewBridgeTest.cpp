#include "platform/web/ScriptedWebViewEngine.h"
#include "platform/web/WebLog.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewJavaScriptBridge.h"

#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

using namespace quoravel;
using namespace quoravel::platform::web;
using nlohmann::json;

namespace {

struct RecordingDelegate : WebViewDelegate {
    std::vector<std::pair<std::string, NavigationType>> asked;
    std::vector<std::string> events;
    std::function<bool(const WebRequest&, NavigationType)> decide;
    bool shouldStartLoad(WebView&, const WebRequest& request, NavigationType type) override {
        asked.emplace_back(request.url, type);
        return decide ? decide(request, type) : true;
    }
    void didStartLoad(WebView&) override { events.push_back("start"); }
    void didFinishLoad(WebView&) override { events.push_back("finish"); }
    void didFailLoad(WebView&, const platform::Error& error) override { events.push_back("fail:" + error.description); }
};

struct Message {
    std::optional<json> value;
    WebViewJavaScriptBridge::ResponseCallback respond;
};

class WebBridgeFixture : public test::RunLoopFixture {
protected:
    WebBridgeFixture() {
        auto owned = std::make_unique<ScriptedWebViewEngine>();
        engine = owned.get();
        webView = WebView::create(std::move(owned), {0, 0, 320, 480});
        bridge = WebViewJavaScriptBridge::create(
            webView, delegate, [](std::string_view host) { return host == "www.quoravel.com" || host == "127.0.0.1"; },
            [this](std::optional<json> value, WebViewJavaScriptBridge::ResponseCallback respond) {
                messages.push_back({std::move(value), std::move(respond)});
            });
        previousSink = setWebLogSink([this](const std::string& line) { logs.push_back(line); });
    }
    ~WebBridgeFixture() override { setWebLogSink(previousSink); }

    void showPage(const std::string& url) {
        webView->loadRequest(WebRequest{.url = url});
        engine->finishLoad("Page");
    }

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    ScriptedWebViewEngine* engine = nullptr;
    std::shared_ptr<WebView> webView;
    std::shared_ptr<WebViewJavaScriptBridge> bridge;
    std::vector<Message> messages;
    std::vector<std::string> logs;
    std::function<void(const std::string&)> previousSink;
};

} // namespace

TEST_F(WebBridgeFixture, webView_isClearAndNotOpaque_withScrollContainer) {
    EXPECT_FALSE(webView->isOpaque());
    EXPECT_EQ(webView->backgroundColor(), platform::ui::Color::clear());
    EXPECT_TRUE(engine->transparentBackground());
    ASSERT_TRUE(webView->scrollContainer());
    EXPECT_EQ(webView->scrollContainer()->superview(), webView.get());
    EXPECT_TRUE(engine->bridgeEnabled());
}

TEST_F(WebBridgeFixture, loadEvents_passThroughBridgeToDelegate) {
    webView->loadRequest(WebRequest{.url = "https://www.quoravel.com/a", .headers = {{"X-Token", "t"}}});
    engine->finishLoad("A");
    webView->loadRequest(WebRequest{.url = "https://www.quoravel.com/b"});
    engine->failLoad(platform::Error("Net", 1, "offline"));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "finish", "start", "fail:offline"}));
    ASSERT_EQ(engine->loads().size(), 2u);
    EXPECT_EQ(engine->loads()[0].request.headers.at(0).first, "X-Token");
    EXPECT_EQ(webView->title(), "A");
}

TEST_F(WebBridgeFixture, navigationKinds_reachDelegate_refusedOneNeverStarts) {
    showPage("https://www.quoravel.com/");
    delegate->decide = [](const WebRequest& r, NavigationType) { return r.url.find("blocked") == std::string::npos; };
    const std::vector<std::pair<NavigationType, std::string>> cases = {
        {NavigationType::LinkClicked, "https://www.quoravel.com/link"},
        {NavigationType::FormSubmitted, "https://www.quoravel.com/form"},
        {NavigationType::FormResubmitted, "https://www.quoravel.com/form2"},
        {NavigationType::Other, "https://www.quoravel.com/blocked"},
    };
    for (const auto& [type, url] : cases) {
        bool allowed = engine->navigate(WebRequest{.url = url}, type);
        EXPECT_EQ(allowed, url.find("blocked") == std::string::npos) << url;
        EXPECT_EQ(delegate->asked.back(), std::make_pair(url, type));
        if (allowed)
            engine->finishLoad();
    }
    EXPECT_EQ(engine->loads().size(), 4u); // the first page and three allowed
    EXPECT_TRUE(webView->canGoBack());
    webView->goBack();
    EXPECT_EQ(delegate->asked.back().second, NavigationType::BackForward);
    engine->finishLoad();
    EXPECT_EQ(webView->url(), "https://www.quoravel.com/form");
    EXPECT_TRUE(webView->canGoForward());
    webView->reload();
    EXPECT_EQ(delegate->asked.back().second, NavigationType::Reload);
}

// A user name or password in an address never reaches the engine, which
// would keep it on disk: loads go without it, and a page's own navigation
// to such an address is not followed.
TEST_F(WebBridgeFixture, addressesHoldingALogin_loadWithoutIt_navigationsToThemAreNotFollowed) {
    const std::pair<std::string, std::string> addresses[] = {
        {"https://user:PW@www.quoravel.com/pages/help/", "https://www.quoravel.com/pages/help/"},
        {"https://www.quoravel.com/pages/help/#https://c:PW@x", "https://www.quoravel.com/pages/help/#https://x"},
        {"https://www.quoravel.com/go/?next=https%3A%2F%2Fu%3APW%40h.example%2F", "https://www.quoravel.com/go/?next=https://h.example/"},
    };
    for (const auto& [address, loaded] : addresses) {
        SCOPED_TRACE(address);
        webView->loadRequest(WebRequest{.url = address});
        engine->finishLoad();
        ASSERT_FALSE(engine->loads().empty());
        EXPECT_EQ(engine->loads().back().request.url, loaded);
        webView->loadHtml("<p>x</p>", address);
        engine->finishLoad();
        EXPECT_EQ(engine->loads().back().request.url, loaded);
        EXPECT_EQ(webView->url(), loaded);
        delegate->asked.clear();
        EXPECT_FALSE(engine->navigate(WebRequest{.url = address}, NavigationType::LinkClicked));
        EXPECT_FALSE(engine->navigate(WebRequest{.url = address}, NavigationType::Other));
        EXPECT_TRUE(delegate->asked.empty()) << "refused before anyone is asked";
    }
    for (const auto& line : logs)
        EXPECT_EQ(line.find("PW"), std::string::npos) << line;
    EXPECT_FALSE(logs.empty());
}

TEST_F(WebBridgeFixture, trustedPageMessage_withCallback_repliesOnce) {
    showPage("https://www.quoravel.com/show");
    auto reply = engine->sendPageMessage(R"({"handlerName":"alert","data":{"title":"Hi"}})", true);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].value->at("data").at("title"), "Hi");
    ASSERT_TRUE(messages[0].respond);
    EXPECT_FALSE(reply->answered);
    messages[0].respond(json{{"ok", true}});
    messages[0].respond(json{{"ok", false}});
    EXPECT_TRUE(reply->answered);
    EXPECT_EQ(*reply->value, (json{{"ok", true}}));
}

TEST_F(WebBridgeFixture, messageWithoutCallback_handlerGetsNoResponder_emptyMessageHasNoValue) {
    showPage("https://127.0.0.1:8443/page");
    engine->sendPageMessage(R"({"handlerName":"refresh"})", false);
    engine->sendPageMessage("", true);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_FALSE(messages[0].respond);
    EXPECT_FALSE(messages[1].value.has_value());
    ASSERT_TRUE(messages[1].respond);
}

TEST_F(WebBridgeFixture, untrustedOrigins_areDroppedAndLogged_neverAnswered) {
    struct Case {
        const char* page;
        std::optional<std::string> document;
        bool mainFrame;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"http://www.quoravel.com/", std::nullopt, true, "plain HTTP"},
        {"https://evil.example/", std::nullopt, true, "foreign host"},
        {"https://www.quoravel.com.evil.example/", std::nullopt, true, "look-alike host"},
        {"https://www.quoravel.com/", std::string("https://evil.example/frame"), true, "foreign document"},
        {"https://www.quoravel.com/", std::nullopt, false, "sub-frame"},
        {"file:///tmp/page.html", std::nullopt, true, "local file"},
    };
    for (const auto& c : cases) {
        showPage(c.page);
        logs.clear();
        auto reply = engine->sendPageMessage(R"({"handlerName":"log"})", true, c.mainFrame, c.document);
        EXPECT_TRUE(messages.empty()) << c.why;
        EXPECT_FALSE(reply->answered) << c.why;
        EXPECT_EQ(logs.size(), 1u) << c.why;
    }
}

TEST_F(WebBridgeFixture, malformedAndHugeMessages_droppedAndLogged) {
    showPage("https://www.quoravel.com/");
    engine->sendPageMessage("{not json", true);
    engine->sendPageMessage("\"" + std::string(WebViewJavaScriptBridge::maximumMessageBytes, 'a') + "\"", true);
    // 20 KB, but nested 10,000 deep.
    engine->sendPageMessage(R"({"handlerName":"log","data":)" + std::string(10000, '[') + std::string(10000, ']') + "}",
                            true);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(logs.size(), 3u);
    engine->sendPageMessage(R"("still fine")", false);
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(WebBridgeFixture, callHandler_reachesPage) {
    showPage("https://www.quoravel.com/show");
    bridge->callHandler("player_control", json{{"playing", true}});
    bridge->callHandler("native_ad_padding", 50);
    ASSERT_EQ(engine->pageHandlerCalls().size(), 2u);
    EXPECT_EQ(engine->pageHandlerCalls()[0].name, "player_control");
    EXPECT_EQ(engine->pageHandlerCalls()[1].value, 50);
}

TEST_F(WebBridgeFixture, callHandler_onlyWhileTheShownPageIsTrusted) {
    struct Case {
        const char* why;
        std::function<void()> reach;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"nothing shown yet", [] {}, false},
        {"service page", [&] { showPage("https://www.quoravel.com/a"); }, true},
        {"script navigation to a foreign host",
         [&] {
             engine->navigate(WebRequest{.url = "https://evil.example/"}, NavigationType::Other);
             engine->finishLoad();
         },
         false},
        {"back on the service", [&] { showPage("https://127.0.0.1:8443/b"); }, true},
        {"on its way to a foreign page, not yet committed",
         [&] { engine->navigate(WebRequest{.url = "https://evil.example/next"}, NavigationType::LinkClicked); },
         false},
        {"plain HTTP on a service host", [&] { showPage("http://www.quoravel.com/"); }, false},
        {"look-alike host", [&] { showPage("https://www.quoravel.com.evil.example/"); }, false},
        {"local file", [&] { showPage("file:///tmp/page.html"); }, false},
        {"document of its own", [&] { webView->loadHtml("<p>x</p>", ""); engine->finishLoad(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        c.reach();
        std::size_t before = engine->pageHandlerCalls().size();
        bridge->callHandler("button_sync", json{{"url", "/dj/set/"}, {"action", "favorite"}, {"active", true}});
        EXPECT_EQ(engine->pageHandlerCalls().size(), before + (c.delivered ? 1 : 0));
    }
}

TEST_F(WebBridgeFixture, messageAfterBridgeIsGone_dropped) {
    showPage("https://www.quoravel.com/");
    bridge.reset();
    auto reply = engine->sendPageMessage(R"({"handlerName":"log"})", true);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(reply->answered);
    ASSERT_EQ(logs.size(), 1u);
}

TEST_F(WebBridgeFixture, evaluateScript_resultArrivesLater_notAfterViewIsGone) {
    showPage("https://www.quoravel.com/");
    std::optional<std::string> title;
    webView->fetchTitle([&](std::string t) { title = std::move(t); });
    EXPECT_FALSE(title);
    drain();
    EXPECT_EQ(title, "Page");

    bool called = false;
    webView->evaluateScript("1+1", [&](platform::Result<json>) { called = true; });
    webView.reset();
    drain();
    EXPECT_FALSE(called);
}

TEST_F(WebBridgeFixture, contentProcessEnded_reportedAsFailure_reloadRecovers) {
    showPage("https://www.quoravel.com/");
    engine->endContentProcess("crashed");
    EXPECT_TRUE(webView->contentProcessEnded());
    EXPECT_EQ(delegate->events.back().rfind("fail:", 0), 0u);
    webView->reload();
    engine->finishLoad("Again");
    EXPECT_FALSE(webView->contentProcessEnded());
    EXPECT_EQ(delegate->events.back(), "finish");
}
