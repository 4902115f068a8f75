/*
 * Runs the page host and the in-app browser in real WebKit views against the loopback HTTPS
 * server. Set-up accepts the server's certificate under both of its host names, then installs a
 * source that puts each web view in a GTK window of its own; teardown releases the controllers
 * before it destroys those windows. Loading and scripts go on outside the test's own calls, so
 * tests wait with a time limit for a visible result, such as a title, a loading view that has gone
 * or a pushed controller. The pages report what their scripts received by changing document.title,
 * which documentTitle reads back.
 */
#include "PageHostFixture.h"

#include "bridge/WebBrowserViewController.h"

#include "client/AppProperties.h"
#include "records/SetwaveUpdate.h"
#include "platform/ui/controllers/AlertController.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/web/WebKitWebViewEngine.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>

namespace quoravel {
using namespace ::quoravel::bridge;
namespace {

using namespace platform::ui;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::web::WebKitWebViewEngine;

// Answers within the call itself with the same type for each link, and keeps the addresses in the
// order they were asked about.
struct Classifier : WebViewControllerDelegate {
    std::vector<std::string> asked;
    URLType answer = URLType::internalWeb;
    void classifyLink(const std::string& url, std::function<void(URLType)> completion) override {
        asked.push_back(url);
        completion(answer);
    }
};

// Service pages in real WebKit views on a virtual X display, fetched from the
// loopback HTTPS server that stands for the service's hosts.
class WebKitPageTest : public test::PageHostFixture {
protected:
    // A skip leaves before anything is installed. TearDown still runs then and finds no GTK
    // windows to destroy.
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
        // The same server is a service host under one name and a foreign host under the other, so
        // its certificate has to be accepted for each name or pages from that host would not load.
        for (const char* host : {"localhost", "127.0.0.1"}) {
            auto trusted = WebKitWebViewEngine::trustLoopbackCertificate(
                {host, test::TestCertificates::shared().localhostIdentity().certificateChain});
            ASSERT_TRUE(trusted) << trusted.error().text();
        }
        // Each web view in a window of its own, so its page really renders.
        WebViewSource::install([this] {
            auto engine = WebKitWebViewEngine::create();
            // The assertion macros need a function that returns void, and this lambda returns a
            // view, so a missing engine goes to fatalError instead.
            if (!engine)
                platform::fatalError("WebKit: " + engine.error().text());
            auto* gtkWindow = GTK_WINDOW(gtk_window_new());
            gtk_window_set_default_size(gtkWindow, 375, 600);
            // The widget has to be taken here, because the engine is moved into the WebView in the
            // return statement.
            gtk_window_set_child(gtkWindow, (*engine)->widget());
            gtk_window_present(gtkWindow);
            gtkWindows.push_back(gtkWindow);
            return platform::web::WebView::create(std::move(*engine), {0, 0, 375, 600});
        });
    }
    void TearDown() override {
        // The controllers go first, so that the pages they hold are released while the GTK windows
        // around the web views still exist.
        window.reset();
        navigation.reset();
        for (auto* w : gtkWindows)
            gtk_window_destroy(w);
        // The condition is never true, so this simply runs the loop for 50 ms and lets work left
        // by the closing windows finish.
        loop().runUntil([] { return false; }, 50ms);
    }

    // The page's current document title, read from the page itself.
    std::string documentTitle(const std::shared_ptr<platform::web::WebView>& view) {
        // Optional, so that a page with an empty title can be told from an answer that has not
        // come. Without an answer in 20 seconds the caller gets an empty string.
        std::optional<std::string> title;
        view->fetchTitle([&](std::string t) { title = std::move(t); });
        waitUntil([&] { return title.has_value(); }, 20s);
        return title.value_or("");
    }

    // Lives as long as the fixture, so GTK and WebKit can make progress whenever a test waits on
    // the fixture's loop.
    platform::ui::gtk::GLibRunLoopBridge glib{loop()};
    std::vector<GtkWindow*> gtkWindows;
};

TEST_F(WebKitPageTest, servicePage_callsHandlers_andReceivesPlayerState) {
    // The first reply asks for one refresh; the second does not.
    auto served = std::make_shared<std::atomic<int>>(0);
    server.route("GET", "/setwave/", [served](const test::RecordedRequest&) {
        // The counter is shared and atomic because the server may call this from another thread.
        // Request one reads 0 and gets the refresh call; later requests read 1 or more and do not,
        // or each reload would ask for the next one.
        bool first = (*served)++ == 0;
        test::LoopbackRoute route;
        route.contentType = "text/html; charset=utf-8";
        route.body = std::string(R"(<html><head><title>loading</title></head><body><script>
        QuoravelBridge.registerHandler('player_control', function (v) { document.title = 'player:' + v.state; });
        QuoravelBridge.send({handlerName: 'pageload', data: {title: 'Night Set', viewname: 'setwave', pulltorefresh: true}});
        QuoravelBridge.send({handlerName: 'alert', data: {title: 'Hello', body: 'From the page'}});
        )") + (first ? "QuoravelBridge.send({handlerName: 'refresh'});" : "") + "</script></body></html>";
        return route;
    });
    auto page = makePage(serviceUrl("/setwave/"));
    show(page);
    // This is the controller's title, set by the pageload message; the document's own title is
    // "loading".
    ASSERT_TRUE(waitUntil([&] { return page->title() == std::optional<std::string>("Night Set"); }, 30s));
    EXPECT_EQ(page->name(), "setwave");
    EXPECT_TRUE(page->refreshControl()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return navigation->presentedViewController() != nullptr; }, 20s));
    auto alert = dynamic_cast<AlertController*>(navigation->presentedViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "Hello");
    EXPECT_EQ(alert->message(), "From the page");
    EXPECT_TRUE(waitUntil([&] { return served->load() >= 2; }, 30s));
    // Waits until the page has settled, so the notification below does not meet a document that is
    // still being replaced.
    ASSERT_TRUE(waitUntil([&] { return !page->loadingView(); }, 30s));

    // A player change while visible reaches the page's handler.
    platform::NotificationCenter::defaultCenter().post(SetwavePlayer::StateDidChangeNotification);
    // The fixture's sender pushes the state "paused", and the page's handler turns it into
    // "player:paused".
    EXPECT_TRUE(waitUntil([&] { return documentTitle(page->webView()) == "player:paused"; }, 20s));
}

TEST_F(WebKitPageTest, foreignPage_getsNoToken_andItsMessagesAreDropped) {
    // A token has to exist, or its absence from the request would show nothing.
    AppProperties::setCurrentAccessToken(std::string("secret-token"));
    // The title is changed after the send, so reading "foreign done" proves that the script ran
    // past its bridge call.
    servePage("/foreign/", R"(<html><body><script>
        QuoravelBridge.send({handlerName: 'pageload', data: {title: 'Hijacked', viewname: 'x'}});
        document.title = 'foreign done';
        </script></body></html>)");
    auto page = makePage(foreignUrl("/foreign/"));
    show(page);
    ASSERT_TRUE(waitUntil([&] { return !page->loadingView(); }, 30s));
    EXPECT_EQ(documentTitle(page->webView()), "foreign done");
    auto request = server.lastRequest("/foreign/");
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->hasHeader("X-QUORAVEL-ACCESSTOKEN"));
    EXPECT_FALSE(request->hasHeader("X-QUORAVEL-DEVICE-ID"));
    // A dropped message leaves nothing to wait for, so a fixed 200 ms gives a late one time to
    // arrive before the checks.
    loop().runUntil([] { return false; }, 200ms);
    // Still the empty title that a page starts with, not "Hijacked".
    EXPECT_EQ(page->title(), "");
    EXPECT_FALSE(page->name().has_value());
    // The token is shared by the whole process, so it is cleared for the tests that follow.
    AppProperties::setCurrentAccessToken(std::nullopt);
}

TEST_F(WebKitPageTest, foreignPageReachedByScriptNavigation_getsNoPushes) {
    servePage("/start/", R"(<html><head><title>start</title></head><body><script>
        QuoravelBridge.registerHandler('player_control', function (v) { document.title = 'player:' + v.state; });
        </script></body></html>)");
    // This page registers handlers for both kinds of push, so one that got through would replace
    // "foreign ready" with a "leaked:" title.
    servePage("/foreign/", R"(<html><head><title>foreign ready</title></head><body><script>
        QuoravelBridge.registerHandler('player_control', function () { document.title = 'leaked:player_control'; });
        QuoravelBridge.registerHandler('button_sync', function () { document.title = 'leaked:button_sync'; });
        </script></body></html>)");
    auto page = makePage(serviceUrl("/start/"));
    show(page);
    ASSERT_TRUE(waitUntil([&] { return !page->loadingView(); }, 30s));
    auto& center = platform::NotificationCenter::defaultCenter();
    // The service's own page receives them.
    center.post(SetwavePlayer::StateDidChangeNotification);
    // Shows that pushes work for this page before it moves on; otherwise an unchanged title at the
    // end could mean that none are ever sent.
    ASSERT_TRUE(waitUntil([&] { return documentTitle(page->webView()) == "player:paused"; }, 20s));

    // dump() writes the address as a quoted string that is also a valid script literal. The
    // closing "undefined" makes that the script's result instead of the address.
    page->webView()->evaluateScript("location.href = " + json(foreignUrl("/foreign/")).dump() + "; undefined");
    ASSERT_TRUE(waitUntil([&] { return documentTitle(page->webView()) == "foreign ready"; }, 30s));
    EXPECT_EQ(page->webView()->url(), foreignUrl("/foreign/"));
    center.post(SetwavePlayer::StateDidChangeNotification);
    center.post(SetwaveUpdate::notificationName,
                std::make_shared<SetwaveUpdate>("/dj-one/night-set/", true, SetwaveUpdate::Action::Favorite));
    // Read after the pushes would have run in the page.
    EXPECT_EQ(documentTitle(page->webView()), "foreign ready");
}

TEST_F(WebKitPageTest, clickedLink_routedByClassification_opensNextPage) {
    servePage("/list/", R"(<html><body><a id="l" href="/next/">next</a></body></html>)");
    servePage("/next/", R"(<html><head><title>Next</title></head><body>next</body></html>)");
    auto classifier = std::make_shared<Classifier>();
    auto page = makePage(serviceUrl("/list/"));
    page->setWebViewControllerDelegate(classifier);
    show(page);
    ASSERT_TRUE(waitUntil([&] { return !page->loadingView(); }, 30s));
    page->webView()->evaluateScript("document.getElementById('l').click(); undefined");
    ASSERT_TRUE(waitUntil([&] { return navigation->viewControllers().size() == 2; }, 20s));
    // One question for one click, and the relative "/next/" arrives as a full address.
    EXPECT_EQ(classifier->asked, std::vector<std::string>{serviceUrl("/next/")});
    auto next = std::dynamic_pointer_cast<WebViewController>(navigation->viewControllers()[1]);
    ASSERT_TRUE(next);
    ASSERT_TRUE(waitUntil([&] { return !next->loadingView(); }, 30s));
    EXPECT_EQ(documentTitle(next->webView()), "Next");
    // The first page stayed where it was.
    EXPECT_EQ(page->webView()->url(), serviceUrl("/list/"));
}

TEST_F(WebKitPageTest, inAppBrowser_backForwardRefreshTitleAndClose) {
    servePage("/one", R"(<html><head><title>One</title></head><body><a id="l" href="/two">two</a></body></html>)");
    servePage("/two", R"(<html><head><title>Two</title></head><body>two</body></html>)");
    window = Window::create(Screen::main().bounds);
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto browser = WebBrowserViewController::create(foreignUrl("/one"));
    root->present(browser, Animated::No);
    auto inner = browser->innerPage();
    // The inner page takes its title from the document, so waiting for "One" also waits for the
    // load to end.
    ASSERT_TRUE(waitUntil([&] { return inner->title() == std::optional<std::string>("One"); }, 30s));
    EXPECT_FALSE(server.lastRequest("/one")->hasHeader("X-QUORAVEL-DEVICE-ID"));

    // Were this to start anything, the click that follows would not lead from page one to page
    // two.
    inner->backButtonPressed(); // nothing behind it
    inner->webView()->evaluateScript("document.getElementById('l').click(); undefined");
    ASSERT_TRUE(waitUntil([&] { return inner->title() == std::optional<std::string>("Two"); }, 30s));
    inner->backButtonPressed();
    ASSERT_TRUE(waitUntil([&] { return inner->title() == std::optional<std::string>("One"); }, 30s));
    inner->forwardButtonPressed();
    ASSERT_TRUE(waitUntil([&] { return inner->title() == std::optional<std::string>("Two"); }, 30s));

    std::size_t fetches = server.requestCount();
    // The title is already "Two", so without clearing it the wait below would succeed before the
    // reload had happened.
    inner->setTitle(std::nullopt);
    inner->refreshButtonPressed();
    ASSERT_TRUE(waitUntil([&] { return inner->title() == std::optional<std::string>("Two"); }, 30s));
    // The reload went to the server again and was not only a redraw of the page at hand.
    EXPECT_GT(server.requestCount(), fetches);

    inner->closeButtonPressed();
    EXPECT_TRUE(waitUntil([&] { return root->presentedViewController() == nullptr; }, 10s));
}

} // namespace
} // namespace quoravel
