#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/web/WebKitWebViewEngine.h"
#include "platform/web/WebLog.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewJavaScriptBridge.h"

#include "support/LoopbackServer.h"
#include "support/RunLoopFixture.h"
#include "support/TestCertificates.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace quoravel;
using namespace quoravel::platform::web;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

struct Delegate : WebViewDelegate {
    int finished = 0;
    std::vector<platform::Error> failures;
    std::vector<std::pair<std::string, NavigationType>> asked;
    std::function<bool(const WebRequest&, NavigationType)> decide;
    bool shouldStartLoad(WebView&, const WebRequest& r, NavigationType t) override {
        asked.emplace_back(r.url, t);
        return decide ? decide(r, t) : true;
    }
    void didFinishLoad(WebView&) override { ++finished; }
    void didFailLoad(WebView&, const platform::Error& e) override { failures.push_back(e); }
};

// The real engine on a virtual X display, pages from a loopback HTTPS
// server whose test authority is trusted for 127.0.0.1 only.
class WebKitEngineFixture : public test::RealRunLoopFixture {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
        auto engineResult = WebKitWebViewEngine::create();
        ASSERT_TRUE(engineResult) << engineResult.error().text();
        auto trusted = WebKitWebViewEngine::trustLoopbackCertificate(
            {"127.0.0.1", test::TestCertificates::shared().localhostIdentity().certificateChain});
        ASSERT_TRUE(trusted) << trusted.error().text();
        engine = engineResult->get();
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window, 320, 480);
        gtk_window_set_child(window, engine->widget());
        gtk_window_present(window);
        webView = WebView::create(std::move(*engineResult), {0, 0, 320, 480});
        bridge = WebViewJavaScriptBridge::create(
            webView, delegate, [](std::string_view host) { return host == "127.0.0.1"; },
            [this](std::optional<json> value, WebViewJavaScriptBridge::ResponseCallback respond) {
                received.push_back(value);
                if (!value || !value->is_object())
                    return;
                if (value->value("handlerName", "") == "echo" && respond)
                    respond(json{{"n", value->value("data", 0) + 1}});
                if (value->value("handlerName", "") == "silent" && respond)
                    respond(std::nullopt);
            });
        previousSink = setWebLogSink([this](const std::string& line) { logs.push_back(line); });
    }
    void TearDown() override {
        setWebLogSink(previousSink);
        bridge.reset();
        webView.reset();
        if (window)
            gtk_window_destroy(window);
        // Let GTK and WebKit finish their teardown on this loop.
        loop().runUntil([] { return false; }, 50ms);
    }

    void serve(const std::string& path, const std::string& html, test::LoopbackServer& on) {
        on.route("GET", path, test::LoopbackRoute{.body = html, .contentType = "text/html; charset=utf-8"});
    }
    // The first load of a process also starts WebKit's web and network
    // processes: seconds alone, over 20 s beside a machine full of
    // instrumented test processes. The page's own time-out is kept clear of that.
    testing::AssertionResult loadAndWait(const std::string& url) {
        int before = delegate->finished;
        std::size_t failuresBefore = delegate->failures.size();
        webView->loadRequest(WebRequest{.url = url, .timeout = 60s});
        if (!waitUntil([&] { return delegate->finished > before || delegate->failures.size() > failuresBefore; }, 90s))
            return testing::AssertionFailure() << "the load of " << url << " neither finished nor failed";
        if (delegate->failures.size() > failuresBefore)
            return testing::AssertionFailure() << "the load of " << url << " failed: " << delegate->failures.back().text();
        return testing::AssertionSuccess();
    }
    bool logged(const std::string& part) {
        for (const auto& l : logs)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }

    platform::ui::gtk::GLibRunLoopBridge glib{loop()};
    test::LoopbackServer https{test::TestCertificates::shared().localhostIdentity()};
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    WebKitWebViewEngine* engine = nullptr;
    GtkWindow* window = nullptr;
    std::shared_ptr<WebView> webView;
    std::shared_ptr<WebViewJavaScriptBridge> bridge;
    std::vector<std::optional<json>> received;
    std::vector<std::string> logs;
    std::function<void(const std::string&)> previousSink;
};

} // namespace

TEST_F(WebKitEngineFixture, pageMessage_getsNativeReply_andTitleReadsAfterLoad) {
    serve("/", R"(<html><head><title>Bridge page</title></head><body><script>
        QuoravelBridge.send({handlerName: 'echo', data: 41}, function (r) { document.title = 'reply:' + JSON.stringify(r); });
        QuoravelBridge.send({handlerName: 'silent'}, function (r) { window.silentReply = (r === undefined) ? 'none' : 'some'; });
        QuoravelBridge.send({handlerName: 'plain'});
        </script></body></html>)", https);
    ASSERT_TRUE(loadAndWait(https.url("/")));
    EXPECT_TRUE(waitUntil([&] { return webView->title() == R"(reply:{"n":42})"; }, 20s)) << webView->title();
    EXPECT_EQ(received.size(), 3u);
    std::optional<std::string> fetched;
    webView->fetchTitle([&](std::string t) { fetched = std::move(t); });
    ASSERT_TRUE(waitUntil([&] { return fetched.has_value(); }));
    EXPECT_EQ(*fetched, R"(reply:{"n":42})");
    std::optional<platform::Result<json>> silent;
    webView->evaluateScript("window.silentReply", [&](platform::Result<json> r) { silent = std::move(r); });
    ASSERT_TRUE(waitUntil([&] { return silent.has_value(); }));
    ASSERT_TRUE(*silent);
    EXPECT_EQ(**silent, "none");
}

TEST_F(WebKitEngineFixture, unansweredMessages_neverCallThePageBack) {
    // Messages the app takes but never answers, messages it drops, and one
    // it answers last: once that answer is in, the earlier ones have all
    // been settled, and none of their callbacks may have run.
    serve("/", R"(<html><body><script>
        var called = [];
        QuoravelBridge.send({handlerName: 'ignored'}, function () { called.push('ignored'); });
        QuoravelBridge.send('not a handler call', function () { called.push('bare'); });
        QuoravelBridge.send('x'.repeat(2 * 1024 * 1024), function () { called.push('huge'); });
        QuoravelBridge.send({handlerName: 'silent'}, function (r) { called.push(r === undefined ? 'silent' : 'silent:value'); });
        QuoravelBridge.send({handlerName: 'echo', data: 1}, function (r) {
          setTimeout(function () { document.title = 'called:' + called.join(','); }, 50);
        });
        </script></body></html>)", https);
    ASSERT_TRUE(loadAndWait(https.url("/")));
    EXPECT_TRUE(waitUntil([&] { return webView->title().rfind("called:", 0) == 0; }, 20s)) << webView->title();
    // Only the explicit answer without a value ran its callback.
    EXPECT_EQ(webView->title(), "called:silent");
}

TEST_F(WebKitEngineFixture, nativeCallOfPageHandler_notSeenByAForeignPageNavigatedTo) {
    test::LoopbackServer plain;
    serve("/", R"(<html><body><script>
        QuoravelBridge.registerHandler('player_control', function (v) { document.title = 'got:' + v.state; });
        </script></body></html>)", https);
    serve("/foreign", R"(<html><head><title>foreign</title></head><body><script>
        QuoravelBridge.registerHandler('player_control', function (v) { document.title = 'leaked:' + v.state; });
        </script></body></html>)", plain);
    ASSERT_TRUE(loadAndWait(https.url("/")));
    bridge->callHandler("player_control", json{{"state", "playing"}});
    ASSERT_TRUE(waitUntil([&] { return webView->title() == "got:playing"; }, 20s)) << webView->title();

    int before = delegate->finished;
    webView->evaluateScript("location.href = " + json(plain.url("/foreign")).dump() + "; undefined");
    ASSERT_TRUE(waitUntil([&] { return delegate->finished > before && webView->title() == "foreign"; }, 60s))
        << webView->title();
    bridge->callHandler("player_control", json{{"state", "paused"}});
    // A script evaluated after the call runs after it: by then any leak shows.
    std::optional<std::string> title;
    webView->fetchTitle([&](std::string t) { title = std::move(t); });
    ASSERT_TRUE(waitUntil([&] { return title.has_value(); }, 20s));
    EXPECT_EQ(*title, "foreign");
}

TEST_F(WebKitEngineFixture, nativeCallOfPageHandler_seenByPage) {
    serve("/", R"(<html><body><script>
        QuoravelBridge.registerHandler('player_control', function (v) { document.title = 'got:' + v.state + ':' + v.text; });
        </script></body></html>)", https);
    ASSERT_TRUE(loadAndWait(https.url("/")));
    bridge->callHandler("player_control", json{{"state", "playing"}, {"text", "it's \"quoted\" \u2028 ok"}});
    EXPECT_TRUE(waitUntil([&] { return webView->title().rfind("got:playing:", 0) == 0; }, 20s)) << webView->title();
    EXPECT_EQ(webView->title(), "got:playing:it's \"quoted\" \u2028 ok");
}

TEST_F(WebKitEngineFixture, clickedLink_reachesNavigationDecision_refusalKeepsPage) {
    serve("/", R"(<html><body><a id="l" href="/next">next</a></body></html>)", https);
    serve("/next", "<html><body>next</body></html>", https);
    delegate->decide = [](const WebRequest& r, NavigationType) { return r.url.find("/next") == std::string::npos; };
    ASSERT_TRUE(loadAndWait(https.url("/")));
    webView->evaluateScript("document.getElementById('l').click(); undefined");
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(delegate->asked.begin(), delegate->asked.end(),
                           [&](auto& a) { return a.first == https.url("/next"); });
    }, 20s));
    auto it = std::find_if(delegate->asked.begin(), delegate->asked.end(),
                           [&](auto& a) { return a.first == https.url("/next"); });
    EXPECT_EQ(it->second, NavigationType::LinkClicked);
    EXPECT_EQ(delegate->asked.front().second, NavigationType::Other);
    EXPECT_FALSE(https.lastRequest("/next"));
    EXPECT_EQ(webView->url(), https.url("/"));
}

TEST_F(WebKitEngineFixture, foreignOriginPage_messagesDroppedAndLogged) {
    test::LoopbackServer plain;
    serve("/", R"(<html><body><script>
        QuoravelBridge.send({handlerName: 'echo', data: 1}, function (r) { document.title = 'answered'; });
        </script></body></html>)", plain);
    ASSERT_TRUE(loadAndWait(plain.url("/")));
    EXPECT_TRUE(waitUntil([&] { return logged("not a trusted HTTPS page"); }, 20s));
    EXPECT_TRUE(received.empty());
    EXPECT_NE(webView->title(), "answered");
}

TEST_F(WebKitEngineFixture, frameOfTrustedPage_cannotReachBridge) {
    // The frame is same-origin, so it could reach the parent's API object;
    // only the top frame carries the injected script and its channel.
    serve("/", R"(<html><body><iframe src="/frame"></iframe></body></html>)", https);
    serve("/frame", R"(<html><body><script>
        var direct = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quoravelBridge;
        var own = typeof window.QuoravelBridge;
        document.dispatchEvent(new CustomEvent('quoravel-bridge-send', {detail: JSON.stringify({text: '"x"', id: 1})}));
        parent.document.title = 'frame:' + (direct ? 'channel' : 'nochannel') + ':' + own;
        </script></body></html>)", https);
    ASSERT_TRUE(loadAndWait(https.url("/")));
    EXPECT_TRUE(waitUntil([&] { return webView->title().rfind("frame:", 0) == 0; }, 20s));
    EXPECT_EQ(webView->title(), "frame:nochannel:undefined");
    EXPECT_TRUE(received.empty());
}

TEST_F(WebKitEngineFixture, malformedAndHugeMessages_droppedPageKeepsWorking) {
    serve("/", R"(<html><body><script>
        document.dispatchEvent(new CustomEvent('quoravel-bridge-send', {detail: '{not json'}));
        document.dispatchEvent(new CustomEvent('quoravel-bridge-send', {detail: 42}));
        QuoravelBridge.send('x'.repeat(2 * 1024 * 1024));
        QuoravelBridge.send({handlerName: 'echo', data: 1}, function (r) { document.title = 'still:' + r.n; });
        </script></body></html>)", https);
    ASSERT_TRUE(loadAndWait(https.url("/")));
    EXPECT_TRUE(waitUntil([&] { return webView->title() == "still:2"; }, 20s));
    EXPECT_TRUE(logged("not JSON"));
    EXPECT_TRUE(logged("over the limit"));
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(WebKitEngineFixture, untrustedCertificate_failsLoad) {
    // Same server, but "localhost" has no accepted certificate: verification
    // against the system's authorities fails.
    std::string url = "https://localhost:" + std::to_string(https.port()) + "/";
    serve("/", "<html><body>secret</body></html>", https);
    EXPECT_FALSE(loadAndWait(url));
    ASSERT_FALSE(delegate->failures.empty());
    EXPECT_FALSE(https.lastRequest("/"));
    EXPECT_FALSE(WebKitWebViewEngine::trustLoopbackCertificate({"www.example.com", "/nonexistent"}));
}

// The WebKit web processes this test program started (through WebKit's
// sandbox, a few generations down).
std::size_t ourWebProcesses() {
    namespace fs = std::filesystem;
    auto field = [](const fs::path& status, const std::string& name) {
        std::ifstream in(status);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(name + ":", 0) == 0)
                return line.substr(name.size() + 1);
        return std::string();
    };
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        auto comm = field(entry.path() / "status", "Name");
        if (comm.find("WebKitWebProces") == std::string::npos)
            continue;
        auto pid = name;
        for (int depth = 0; depth < 6 && !pid.empty() && pid != "0"; ++depth) {
            pid = field(fs::path("/proc") / pid / "status", "PPid");
            pid.erase(0, pid.find_first_not_of(" \t"));
            if (pid == std::to_string(::getpid())) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// The program warms its web host's site at start-up: a web process starts
// before any page, nothing is fetched, the hidden view goes, and a page of
// the site opened afterwards loads. (Which process then serves it is
// WebKit's choice; bench_web_page_open measures what the warming saves.)
TEST_F(WebKitEngineFixture, prewarm_startsAWebProcessBeforeAnyPage_fetchingNothing) {
    test::LoopbackServer server(test::TestCertificates::shared().localhostIdentity());
    serve("/page", "<html><head><title>warm</title></head><body>warm</body></html>", server);
    bool released = false;
    WebKitWebViewEngine::prewarm(server.url("/"), [&] { released = true; });
    ASSERT_TRUE(waitUntil([&] { return released; }, 90s));
    ASSERT_GE(ourWebProcesses(), 1u);
    EXPECT_TRUE(server.requests().empty()) << "warming fetches nothing";

    // A page made after the warming, as the program makes one when a page is
    // opened.
    auto made = WebKitWebViewEngine::create();
    ASSERT_TRUE(made) << made.error().text();
    GtkWindow* second = GTK_WINDOW(gtk_window_new());
    gtk_window_set_child(second, (*made)->widget());
    gtk_window_present(second);
    auto page = WebView::create(std::move(*made), {0, 0, 320, 480});
    auto pageDelegate = std::make_shared<Delegate>();
    page->setDelegate(pageDelegate);
    page->loadRequest(WebRequest{.url = server.url("/page"), .timeout = 60s});
    EXPECT_TRUE(waitUntil([&] { return pageDelegate->finished > 0 || !pageDelegate->failures.empty(); }, 90s));
    EXPECT_EQ(pageDelegate->finished, 1);
    page.reset();
    gtk_window_destroy(second);
}

TEST_F(WebKitEngineFixture, pageThatNeverLoads_timesOutAsFailure) {
    https.route("GET", "/never", test::LoopbackRoute{.fault = test::LoopbackRoute::Fault::NeverAnswer});
    webView->loadRequest(WebRequest{.url = https.url("/never"), .timeout = 1s});
    ASSERT_TRUE(waitUntil([&] { return !delegate->failures.empty(); }, 20s));
    EXPECT_EQ(delegate->failures.front().code, 4);
    EXPECT_EQ(delegate->finished, 0);
}

TEST_F(WebKitEngineFixture, endedWebProcess_reportedAndReloadRecovers) {
    serve("/", "<html><head><title>Alive</title></head><body>x</body></html>", https);
    ASSERT_TRUE(loadAndWait(https.url("/")));
    webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(engine->widget()));
    ASSERT_TRUE(waitUntil([&] { return webView->contentProcessEnded(); }, 20s));
    EXPECT_TRUE(logged("web content process ended"));
    int before = delegate->finished;
    webView->reload();
    // A new web process starts for the reload.
    ASSERT_TRUE(waitUntil([&] { return delegate->finished > before; }, 90s));
    EXPECT_FALSE(webView->contentProcessEnded());
    EXPECT_TRUE(waitUntil([&] { return webView->title() == "Alive"; }, 20s)) << webView->title();
}

TEST_F(WebKitEngineFixture, messagesAfterWebViewIsGone_dropped) {
    serve("/", R"(<html><body><script>
        setInterval(function () { QuoravelBridge.send({handlerName: 'echo', data: 1}, function () {}); }, 5);
        </script></body></html>)", https);
    ASSERT_TRUE(loadAndWait(https.url("/")));
    ASSERT_TRUE(waitUntil([&] { return !received.empty(); }, 20s));
    gtk_window_set_child(window, nullptr);
    webView.reset();
    std::size_t seen = received.size();
    loop().runUntil([] { return false; }, 200ms);
    EXPECT_EQ(received.size(), seen);
}
