/*
 * Checks the page host with real fetches from the loopback server and scripted web views, so
 * headers, redirects and failures are real while link clicks and page messages come from the test.
 * Asking for a page's view starts its fetch, and an accepted body is then handed to that page's
 * engine, which waitForShownText waits for. Engines are numbered in the order they were made, so
 * tests with several pages count along. Some tests only ask for the view; others use show(),
 * because player pushes, hand-overs and user activity depend on the page being visible.
 */
#include "PageHostFixture.h"

#include "bridge/WebBrowserViewController.h"
#include "client/AppProperties.h"
#include "logging/Log.h"
#include "records/SetwaveUpdate.h"
#include "records/UserUpdate.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/services/CrashReporter.h"
#include "platform/ui/controllers/AlertController.h"
#include "support/ui/UiDriver.h"

#include <algorithm>
#include <atomic>

namespace quoravel {
using namespace ::quoravel::bridge;
namespace {

using namespace platform::ui;
using platform::web::NavigationType;
using platform::web::WebRequest;
using nlohmann::json;

// Answers only when a type has been set. Without one it notes the link and leaves the question
// open, so a test can look at the navigation decision alone.
struct LinkDelegate : WebViewControllerDelegate {
    std::vector<std::string> asked;
    std::optional<URLType> answer;
    void classifyLink(const std::string& url, std::function<void(URLType)> completion) override {
        asked.push_back(url);
        if (answer)
            completion(*answer);
    }
};

// True only for a whole line, so a test has to give the full warning text.
bool breadcrumbed(const std::string& line) {
    auto lines = platform::CrashReporter::shared().breadcrumbs();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class WebPageHostTest : public test::PageHostFixture {};

TEST_F(WebPageHostTest, fetch_headersOnlyToServiceHosts_pageShownUnderItsOwnUrl) {
    AppProperties::setCurrentAccessToken(std::string("secret-token"));
    servePage("/mine/", "<p>mine</p>");
    servePage("/theirs/", "<p>theirs</p>");
    // A service address that redirects to the foreign host, so the app's headers would have to be
    // left off at the second request.
    server.route("GET", "/hop/", test::LoopbackRoute{.status = 302, .headers = {{"Location", foreignUrl("/theirs/")}}});

    auto mine = makePage(serviceUrl("/mine/"));
    // Asking for the view is enough to start the fetch; the page needs no window.
    mine->view();
    ASSERT_TRUE(waitForShownText(0));
    auto request = server.lastRequest("/mine/");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("X-QUORAVEL-ACCESSTOKEN"), "secret-token");
    EXPECT_TRUE(request->hasHeader("X-QUORAVEL-DEVICE-ID"));
    EXPECT_EQ(webViews.engine(0).loads()[0].html, "<p>mine</p>");
    // The engine gets the text along with the page's own address, so the document counts as coming
    // from the service.
    EXPECT_EQ(webViews.engine(0).loads()[0].request.url, serviceUrl("/mine/"));

    // A foreign page, asked for outright or reached by a service redirect:
    // no app header at all, and shown under the foreign address.
    for (const auto& [url, engine] : {std::pair{foreignUrl("/theirs/"), 1u}, std::pair{serviceUrl("/hop/"), 2u}}) {
        SCOPED_TRACE(url);
        std::size_t before = server.requestCount();
        auto page = makePage(url);
        page->view();
        ASSERT_TRUE(waitForShownText(engine));
        // In the second round lastRequest could still return the request of the first; the grown
        // count shows that a new fetch was made.
        EXPECT_GT(server.requestCount(), before);
        auto theirs = server.lastRequest("/theirs/");
        ASSERT_TRUE(theirs);
        for (const char* header : {"X-QUORAVEL-ACCESSTOKEN", "X-QUORAVEL-DEVICE-ID", "X-QUORAVEL-VERSION"})
            EXPECT_FALSE(theirs->hasHeader(header)) << header;
        EXPECT_EQ(webViews.engine(engine).loads()[0].html, "<p>theirs</p>");
        // For "/hop/" too this is the address where the redirect ended, not the one the page was
        // opened with.
        EXPECT_EQ(webViews.engine(engine).loads()[0].request.url, foreignUrl("/theirs/"));
    }
    AppProperties::setCurrentAccessToken(std::nullopt);
}

TEST_F(WebPageHostTest, path_endsInOneSlash_andNamesAnalyticsScreen) {
    // A missing closing slash is added and an existing one is not doubled. With no path the result
    // is "/", and a query is left out, so "/?q=1" gives "/" as well.
    const std::pair<std::string, std::string> cases[] = {
        {"https://www.quoravel.com/dj-one/night-set", "/dj-one/night-set/"},
        {"https://www.quoravel.com/dj-one/night-set/", "/dj-one/night-set/"},
        {"https://www.quoravel.com", "/"},
        {"https://www.quoravel.com/?q=1", "/"},
    };
    for (const auto& [url, path] : cases) {
        // No view is asked for, so path, screen name and title are known before anything is
        // fetched.
        auto page = makePage(url);
        EXPECT_EQ(page->path(), path) << url;
        EXPECT_EQ(page->screenName(), path);
        // A page starts with an empty title, not an unset one; tests below rely on the difference.
        EXPECT_EQ(page->title(), "");
    }
}

TEST_F(WebPageHostTest, handOver_whileVisible_pushesRuntimePage_showsEmptyDocument) {
    // The header marks the reply as a hand-over and the JSON body names the module and its
    // properties. The page builds the controller through the maker given in makePage and pushes it
    // over itself.
    servePage("/hand/", R"({"module_name": "ProfilePage", "properties": {"user": "/dj-one/"}})",
              {{"X-Use-React-Component", ""}});
    auto page = makePage(serviceUrl("/hand/"));
    show(page);
    ASSERT_TRUE(waitUntil([&] { return runtimePages.size() == 1; }));
    EXPECT_EQ(runtimePages[0].module, "ProfilePage");
    EXPECT_EQ(runtimePages[0].properties, (json{{"user", "/dj-one/"}}));
    EXPECT_TRUE(page->loadedContentIsReact());
    ASSERT_TRUE(waitForShownText(0));
    // The JSON is not shown as a page; the web view gets an empty document in its place.
    EXPECT_EQ(webViews.engine(0).loads()[0].html, "");
    ASSERT_TRUE(waitUntil([&] { return navigation->topViewController() == runtimePages[0].controller.get(); }));
    // The push is animated, so the test lets it end before it pops from the same stack.
    ASSERT_TRUE(waitUntil([&] { return !navigation->isTransitioning(); }));

    // Back from the runtime page: the handed-over page, empty, no new fetch.
    std::size_t fetches = server.requestCount();
    // The page appears a second time here. Its content counts as loaded, so the request count
    // stays the same.
    navigation->popViewController(Animated::No);
    drain();
    EXPECT_EQ(navigation->topViewController(), page.get());
    EXPECT_EQ(server.requestCount(), fetches);
}

TEST_F(WebPageHostTest, handOver_beforeAppearing_waitsForDidAppear_droppedByDisappear) {
    servePage("/hand/", R"({"module_name": "A", "properties": [1, 2]})", {{"X-Use-React-Component", "1"}});
    auto page = makePage(serviceUrl("/hand/"));
    page->view();
    // The runtime controller is made as soon as the reply arrives, although the page is not on
    // screen; only the push waits until it has appeared.
    ASSERT_TRUE(waitUntil([&] { return runtimePages.size() == 1; }));
    // Properties have to be an object. The array [1, 2] is dropped, but the module is handed over
    // all the same.
    EXPECT_FALSE(runtimePages[0].properties.has_value());
    show(page);
    ASSERT_TRUE(waitUntil([&] { return navigation->topViewController() == runtimePages[0].controller.get(); }));

    auto second = makePage(serviceUrl("/hand/"));
    second->view();
    ASSERT_TRUE(waitUntil([&] { return runtimePages.size() == 2; }));
    // The page starts to appear, turns to disappearing before that ended, and then ends as gone.
    // That drops the waiting push, so the full appearance that follows has nothing left to push.
    second->beginAppearanceTransition(true, false);
    second->beginAppearanceTransition(false, false); // disappears before it ever appeared
    second->endAppearanceTransition();
    second->beginAppearanceTransition(true, false);
    second->endAppearanceTransition();
    EXPECT_TRUE(second->loadedContentIsReact());
    EXPECT_EQ(runtimePages[1].controller->parentViewController(), nullptr);
}

TEST_F(WebPageHostTest, handOver_badBodyOrForeignReply_showsBodyAsPage) {
    // Each reply carries the hand-over header but a body that cannot be used: not JSON, no module
    // name, a name that is a number, and an array instead of an object. The page then shows the
    // body as its text.
    const std::pair<std::string, std::string> cases[] = {
        {"/notjson/", "<html>not json</html>"},
        {"/nomodule/", R"({"properties": {}})"},
        {"/numbermodule/", R"({"module_name": 7})"},
        {"/array/", R"(["module_name"])"},
    };
    std::size_t engine = 0;
    for (const auto& [path, body] : cases) {
        servePage(path, body, {{"X-Use-React-Component", "yes"}});
        auto page = makePage(serviceUrl(path));
        page->view();
        ASSERT_TRUE(waitForShownText(engine));
        // Moves on one engine per case, so after the four cases it stands at 4, the engine of the
        // foreign page below.
        EXPECT_EQ(webViews.engine(engine++).loads()[0].html, body) << path;
        EXPECT_FALSE(page->loadedContentIsReact());
    }
    // This body would be a valid hand-over from a service host. From the foreign host it is plain
    // page text and no runtime page is made.
    servePage("/foreign/", R"({"module_name": "Evil"})", {{"X-Use-React-Component", ""}});
    auto page = makePage(foreignUrl("/foreign/"));
    page->view();
    ASSERT_TRUE(waitForShownText(engine));
    EXPECT_EQ(webViews.engine(engine).loads()[0].html, R"({"module_name": "Evil"})");
    EXPECT_TRUE(runtimePages.empty());
}

TEST_F(WebPageHostTest, navigationDecision_byKindAndUrl) {
    servePage("/page/", "<p>x</p>");
    // Has no answer set, so the questions stay open and no link is opened during the cases.
    auto delegate = std::make_shared<LinkDelegate>();
    auto page = makePage(serviceUrl("/page/"));
    page->setWebViewControllerDelegate(delegate);
    page->view();
    ASSERT_TRUE(waitForShownText(0));
    auto& engine = webViews.engine(0);

    // allowed is what the engine is told about the navigation; asked is whether the delegate gets
    // the address.
    struct Case {
        NavigationType type;
        std::string url;
        bool allowed;
        bool asked;
    };
    // Loads of type Other and Reload go ahead without a question, except to about:blank, which is
    // refused. Links, forms and history moves are refused in this web view and passed to the
    // delegate, about:blank included.
    const Case cases[] = {
        {NavigationType::Other, "https://www.quoravel.com/next/", true, false},
        {NavigationType::Reload, "https://www.quoravel.com/page/", true, false},
        {NavigationType::Other, "about:blank", false, false},
        {NavigationType::Reload, "about:blank", false, false},
        {NavigationType::LinkClicked, "https://www.quoravel.com/next/", false, true},
        {NavigationType::LinkClicked, "about:blank", false, true},
        {NavigationType::FormSubmitted, "https://example.org/form", false, true},
        {NavigationType::BackForward, "https://www.quoravel.com/page/", false, true},
        {NavigationType::FormResubmitted, "https://example.org/form", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + std::to_string(static_cast<int>(c.type)));
        // Taken anew for each case, so the count must grow by exactly one when the delegate is
        // asked and by nothing when it is not.
        std::size_t asked = delegate->asked.size();
        EXPECT_EQ(engine.navigate(WebRequest{.url = c.url}, c.type), c.allowed);
        // An allowed navigation starts a load in the engine, which is ended here before the next
        // case begins.
        if (c.allowed)
            engine.finishLoad();
        EXPECT_EQ(delegate->asked.size(), asked + (c.asked ? 1 : 0));
        if (c.asked) {
            EXPECT_EQ(delegate->asked.back(), c.url);
        }
    }
    // Loads allowed as "other" go straight to the web view: no app headers.
    EXPECT_TRUE(engine.loads().back().request.headers.empty());

    // No delegate: refused, nothing else.
    page->setWebViewControllerDelegate({});
    EXPECT_FALSE(engine.navigate(WebRequest{.url = "https://www.quoravel.com/x/"}, NavigationType::LinkClicked));
}

TEST_F(WebPageHostTest, classifiedLink_internalPushesPageWithSameDelegate) {
    servePage("/page/", "<p>x</p>");
    servePage("/next/", "<p>next</p>");
    auto delegate = std::make_shared<LinkDelegate>();
    delegate->answer = URLType::internalWeb;
    auto page = makePage(serviceUrl("/page/"));
    page->setWebViewControllerDelegate(delegate);
    show(page);
    ASSERT_TRUE(waitForShownText(0));
    // Refused in this web view even though the link is followed: the address opens in a new page
    // on top, and this one keeps its document.
    EXPECT_FALSE(webViews.engine(0).navigate(WebRequest{.url = serviceUrl("/next/")}, NavigationType::LinkClicked));
    ASSERT_TRUE(waitUntil([&] { return navigation->viewControllers().size() == 2; }));
    auto next = std::dynamic_pointer_cast<WebViewController>(navigation->viewControllers()[1]);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->url(), serviceUrl("/next/"));
    // The new page gets the same delegate object, so links inside it are classified in the same
    // way.
    EXPECT_EQ(next->webViewControllerDelegate(), delegate);
    // Engine 1 belongs to the pushed page, which fetches for itself just as the first one did.
    ASSERT_TRUE(waitForShownText(1));
    EXPECT_EQ(webViews.engine(1).loads()[0].html, "<p>next</p>");
    // Its links go to the same runtime page.
    webViews.engine(1).navigate(WebRequest{.url = serviceUrl("/third/")}, NavigationType::LinkClicked);
    EXPECT_EQ(delegate->asked.back(), serviceUrl("/third/"));
}

// An outside link opens in the app's own browser over the page, as a
// runtime page's outside links do; only web addresses open at all, and
// nothing is handed to the desktop.
TEST_F(WebPageHostTest, classifiedLink_externalOpensWebAddressesInTheInAppBrowser) {
    servePage("/page/", "<p>x</p>");
    auto delegate = std::make_shared<LinkDelegate>();
    delegate->answer = URLType::externalWeb;
    auto page = makePage(serviceUrl("/page/"));
    page->setWebViewControllerDelegate(delegate);
    show(page);
    ASSERT_TRUE(waitForShownText(0));
    struct Case {
        const char* url;
        bool opens;
    };
    for (const Case& c : {Case{"https://example.org/a", true}, Case{"http://example.org/b", true},
                          Case{"javascript:alert(1)", false}, Case{"file:///etc/passwd", false},
                          Case{"mailto:a@example.org", false}}) {
        SCOPED_TRACE(c.url);
        // Refused for all five addresses, whether or not the browser opens afterwards.
        EXPECT_FALSE(webViews.engine(0).navigate(WebRequest{.url = c.url}, NavigationType::LinkClicked));
        drain();
        auto browser = dynamic_cast<WebBrowserViewController*>(navigation->presentedViewController());
        ASSERT_EQ(browser != nullptr, c.opens);
        // Lets the animated presentation end before the browser is dismissed below.
        if (browser)
            ASSERT_TRUE(waitUntil([&] { return !browser->isBeingPresented(); }));
        // The browser is presented over the navigation controller and not pushed, so the stack
        // keeps its one page.
        EXPECT_EQ(navigation->viewControllers().size(), 1u);
        if (!browser)
            continue;
        EXPECT_EQ(browser->innerPage()->url(), c.url);
        // The browser's web view is the newest one, hence count() - 1.
        const auto& loads = webViews.engine(webViews.count() - 1).loads();
        ASSERT_EQ(loads.size(), 1u);
        EXPECT_EQ(loads[0].request.url, c.url);
        EXPECT_TRUE(loads[0].request.headers.empty()) << "no app headers";
        // Dismissed without animation, so the next case starts with nothing presented; otherwise
        // an address that opens nothing would find the old browser.
        browser->dismiss(Animated::No);
        ASSERT_EQ(navigation->presentedViewController(), nullptr);
    }
    EXPECT_TRUE(platform::SystemOpener::shared().requests().empty());
}

TEST_F(WebPageHostTest, classifiedLink_reactClosesPresentationOfThePage) {
    servePage("/page/", "<p>x</p>");
    auto delegate = std::make_shared<LinkDelegate>();
    delegate->answer = URLType::react;
    // Built by hand instead of with show(), because here the page must sit in a navigation
    // controller that another controller presents.
    window = Window::create(Screen::main().bounds);
    auto runtime = std::make_shared<ViewController>();
    window->setRootViewController(runtime);
    window->makeKeyAndVisible();
    auto page = makePage(serviceUrl("/page/"));
    page->setWebViewControllerDelegate(delegate);
    runtime->present(NavigationController::create(page), Animated::No);
    ASSERT_TRUE(waitForShownText(0));
    ASSERT_NE(runtime->presentedViewController(), nullptr);
    webViews.engine(0).navigate(WebRequest{.url = serviceUrl("/setwave/")}, NavigationType::LinkClicked);
    // For a react link the page opens nothing itself; it closes the presentation it is part of and
    // so uncovers the controller beneath.
    EXPECT_TRUE(waitUntil([&] { return runtime->presentedViewController() == nullptr; }));

    // A page neither presenting nor presented stays as it is.
    auto alone = makePage(serviceUrl("/page/"));
    alone->setWebViewControllerDelegate(delegate);
    show(alone);
    // The second page made in this test, hence engine 1.
    ASSERT_TRUE(waitForShownText(1));
    webViews.engine(1).navigate(WebRequest{.url = serviceUrl("/setwave/")}, NavigationType::LinkClicked);
    drain();
    EXPECT_EQ(navigation->topViewController(), alone.get());
}

TEST_F(WebPageHostTest, classificationAfterPageGone_doesNothing) {
    servePage("/page/", "<p>x</p>");
    // Declared before the delegate that points to it, and outside the block below, so the
    // completion outlives the page.
    std::function<void(URLType)> late;
    struct Holding : WebViewControllerDelegate {
        std::function<void(URLType)>* slot;
        // Keeps the completion instead of calling it, which lets the test answer after the page
        // has gone.
        void classifyLink(const std::string&, std::function<void(URLType)> completion) override { *slot = completion; }
    };
    auto delegate = std::make_shared<Holding>();
    delegate->slot = &late;
    {
        // The only strong reference to the page is this local one, so the page is released at the
        // end of the block with its link still unanswered.
        auto page = makePage(serviceUrl("/page/"));
        page->setWebViewControllerDelegate(delegate);
        page->view();
        ASSERT_TRUE(waitForShownText(0));
        webViews.engine(0).navigate(WebRequest{.url = "https://example.org/"}, NavigationType::LinkClicked);
    }
    ASSERT_TRUE(late);
    // The completion is still callable without its page and must not open anything.
    late(URLType::externalWeb);
    EXPECT_TRUE(platform::SystemOpener::shared().requests().empty());
}

TEST_F(WebPageHostTest, pushes_playerInfoWhileVisible_buttonSyncAlways) {
    servePage("/page/", "<p>x</p>");
    auto page = makePage(serviceUrl("/page/"));
    show(page);
    ASSERT_TRUE(waitForShownText(0));
    // Appearing alone makes one push, before any notification.
    EXPECT_EQ(playerInfoPushes, 1);
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(SetwavePlayer::StateDidChangeNotification);
    center.post(SetwavePlayer::DidProgressNotification);
    // One push on appearing and one for each of the two notifications make 3.
    EXPECT_EQ(playerInfoPushes, 3);
    // The push on appearing came before any page was shown: nothing to
    // receive it.
    EXPECT_EQ(pageCalls(0, "player_control").size(), 2u);

    // Covered by another page: no player pushes, flag changes still arrive.
    auto cover = std::make_shared<ViewController>();
    // The page stays in the stack but is no longer visible, so the next player notification leaves
    // the count at 3.
    navigation->pushViewController(cover, Animated::No);
    drain();
    center.post(SetwavePlayer::StateDidChangeNotification);
    EXPECT_EQ(playerInfoPushes, 3);
    center.post(SetwaveUpdate::notificationName,
                std::make_shared<SetwaveUpdate>("/dj-one/night-set/", true, SetwaveUpdate::Action::Favorite));
    // Posted with an object that is not a user update, so it adds no sync and the count below is
    // 1, not 2.
    center.post(UserUpdate::notificationName, std::make_shared<platform::Object>());
    auto syncs = pageCalls(0, "button_sync");
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].value, (json{{"url", "/dj-one/night-set/"}, {"action", "favorite"}, {"active", true}}));

    // Shown again: one immediate push, then one per notification.
    navigation->popViewController(Animated::No);
    drain();
    // Reappearing takes the count from 3 to 4, and the progress notification after it to 5.
    EXPECT_EQ(playerInfoPushes, 4);
    center.post(SetwavePlayer::DidProgressNotification);
    EXPECT_EQ(playerInfoPushes, 5);
}

TEST_F(WebPageHostTest, pageMessages_reachHandlers_onlyFromServicePages) {
    servePage("/page/", "<p>x</p>");
    auto page = makePage(serviceUrl("/page/"));
    show(page);
    ASSERT_TRUE(waitForShownText(0));
    auto& engine = webViews.engine(0);

    // With a service document as the source, the title, name and refresh control change within the
    // call, so nothing has to be waited for.
    engine.sendPageMessage(R"({"handlerName": "pageload", "data": {"title": "Night Set", "viewname": "setwave",
                              "pulltorefresh": true}})", false);
    EXPECT_EQ(page->title(), "Night Set");
    EXPECT_EQ(page->name(), "setwave");
    EXPECT_TRUE(page->refreshControl()->isEnabled());

    // The same message from a foreign document or a frame: nothing changes.
    engine.sendPageMessage(R"({"handlerName": "pageload", "data": {"title": "Evil"}})", false, true,
                           foreignUrl("/evil/"));
    // The third argument is false for a message from a frame. The call above says true but names a
    // foreign document, so each call tests one condition by itself.
    engine.sendPageMessage(R"({"handlerName": "pageload", "data": {"title": "Frame"}})", false, false);
    EXPECT_EQ(page->title(), "Night Set");

    // Unknown names are logged, never answered; bad shapes dropped quietly.
    auto reply = engine.sendPageMessage(R"({"handlerName": "no_such"})", true);
    EXPECT_TRUE(breadcrumbed(Log::warningLine("No such bridge call: no_such")));
    EXPECT_FALSE(reply->answered);
    engine.sendPageMessage(R"({"handlerName": 7})", true);
    engine.sendPageMessage(R"("pageload")", true);
    // A name that is not a string is a bad shape, not an unknown name, so it leaves no warning.
    EXPECT_FALSE(breadcrumbed(Log::warningLine("No such bridge call: 7")));
}

TEST_F(WebPageHostTest, sharedHandlers_madeForEachPage_besideItsOwnFour) {
    struct Named : WebBridgeHandler {
        explicit Named(std::string n) : name(std::move(n)) {}
        const std::string& handlerName() const override { return name; }
        void handle(const json& data, BridgeCallback callback) override {
            if (callback)
                callback(json{{"from", name}});
        }
        std::string name;
    };
    // Weak pointers, so this list does not keep a page alive; the fixture fails a test whose pages
    // remain.
    std::vector<std::weak_ptr<WebViewController>> madeFor;
    // The maker is shared by all pages and this one holds references to locals of the test, so it
    // must be taken out again before the test ends.
    WebViewController::setSharedHandlersMaker([&](const std::shared_ptr<WebViewController>& page) {
        madeFor.push_back(page);
        std::vector<std::shared_ptr<WebBridgeHandler>> handlers;
        for (const char* name : {"network_status", "player_control", "share", "log", "button_sync"})
            handlers.push_back(std::make_shared<Named>(name));
        return handlers;
    });
    servePage("/page/", "<p>x</p>");
    auto page = makePage(serviceUrl("/page/"));
    // Building the view is what calls the maker, so it can be removed straight afterwards and the
    // page keeps its handlers.
    page->view();
    WebViewController::setSharedHandlersMaker({});
    ASSERT_EQ(madeFor.size(), 1u);
    EXPECT_EQ(madeFor[0].lock(), page);
    // The first five names come from the maker; the last four are the page's own and exist without
    // it.
    for (const char* name : {"network_status", "player_control", "share", "log", "button_sync", "refresh",
                             "show_native_ad", "alert", "pageload"})
        EXPECT_TRUE(page->bridge()->handler(name)) << name;
    ASSERT_TRUE(waitForShownText(0));
    auto reply = webViews.engine(0).sendPageMessage(R"({"handlerName": "network_status"})", true);
    EXPECT_EQ(reply->value, (json{{"from", "network_status"}}));
}

TEST_F(WebPageHostTest, pageload_setsTitleNameRefreshAndUserActivity) {
    servePage("/dj-one/", "<p>x</p>");
    auto page = makePage(serviceUrl("/dj-one/"));
    show(page);
    ASSERT_TRUE(waitForShownText(0));
    auto& engine = webViews.engine(0);
    // Taken after the page was shown, so only views added by the messages below are counted.
    int views = pageViews("/dj-one/");

    engine.sendPageMessage(R"({"handlerName": "pageload", "data": {"title": "DJ One", "viewname": "profile"}})", false);
    // With false given, a record has to carry "refresh" as false; one without the field is not
    // counted. The message adds exactly one such view.
    EXPECT_EQ(pageViews("/dj-one/", false), views + 1);
    ASSERT_TRUE(page->userActivity());
    EXPECT_EQ(page->userActivity()->activityType(), "com.quoravel.page");
    EXPECT_EQ(page->userActivity()->title, "DJ One");
    EXPECT_EQ(page->userActivity()->userInfo, (json{{"id", serviceUrl("/dj-one/")}}));
    EXPECT_EQ(page->userActivity()->webpageURL, serviceUrl("/dj-one/"));
    EXPECT_TRUE(page->userActivity()->isCurrent());
    // The message does not mention pulltorefresh, and that leaves the control off.
    EXPECT_FALSE(page->refreshControl()->isEnabled());

    // Empty data: everything cleared, no page view, a new untitled activity.
    auto first = page->userActivity();
    // The string "yes" is not the boolean true, so the refresh control stays off.
    engine.sendPageMessage(R"({"handlerName": "pageload", "data": {"pulltorefresh": "yes"}})", false);
    EXPECT_FALSE(page->title().has_value());
    EXPECT_FALSE(page->name().has_value());
    EXPECT_FALSE(page->refreshControl()->isEnabled());
    EXPECT_EQ(pageViews("/dj-one/"), views + 1);
    EXPECT_NE(page->userActivity(), first);
    EXPECT_FALSE(page->userActivity()->title.has_value());

    // No data, or an array: nothing changes.
    auto second = page->userActivity();
    // Data that is missing or not an object is ignored, while an object without the known keys
    // clears the fields, as above.
    engine.sendPageMessage(R"({"handlerName": "pageload"})", false);
    engine.sendPageMessage(R"({"handlerName": "pageload", "data": [1]})", false);
    EXPECT_EQ(page->userActivity(), second);

    // Covering the page invalidates its activity.
    navigation->pushViewController(std::make_shared<ViewController>(), Animated::No);
    drain();
    EXPECT_FALSE(second->isValid());
}

TEST_F(WebPageHostTest, pullToRefresh_refetches_laterPageViewsCarryRefresh) {
    servePage("/feed/", "<p>x</p>");
    auto page = makePage(serviceUrl("/feed/"));
    show(page);
    ASSERT_TRUE(waitForShownText(0));
    auto& engine = webViews.engine(0);
    // Pull to refresh is off until the page asks for it with a pageload message.
    engine.sendPageMessage(R"({"handlerName": "pageload", "data": {"viewname": "feed", "pulltorefresh": true}})",
                           false);
    EXPECT_TRUE(page->refreshControl()->isEnabled());
    EXPECT_FALSE(page->loadingView());

    std::size_t fetches = server.requestCount();
    test::ui::UiDriver ui(window, loop());
    // Sends the control's own event, which is what a finished pull would report.
    ASSERT_TRUE(ui.sendControlEvent("web_page_refresh", ControlEvent::ValueChanged));
    EXPECT_TRUE(page->refreshing());
    // Waits for the second text in engine 0: a refresh loads into the same web view and makes no
    // new one.
    ASSERT_TRUE(waitForShownText(0, 2));
    EXPECT_EQ(server.requestCount(), fetches + 1);
    EXPECT_FALSE(page->refreshControl()->isRefreshing());

    // Counts only views marked as refreshed. The pageload that follows the refetch must add one of
    // these, even though it has a view name and no title.
    int refreshed = pageViews("/feed/", true);
    engine.sendPageMessage(R"({"handlerName": "pageload", "data": {"viewname": "feed", "pulltorefresh": false}})",
                           false);
    EXPECT_EQ(pageViews("/feed/", true), refreshed + 1);
    EXPECT_FALSE(page->refreshControl()->isEnabled());
}

TEST_F(WebPageHostTest, refreshAlertAndBanner_handlers) {
    servePage("/page/", "<p>x</p>");
    auto page = makePage(serviceUrl("/page/"));
    show(page);
    ASSERT_TRUE(waitForShownText(0));
    auto& engine = webViews.engine(0);

    std::size_t fetches = server.requestCount();
    // The data is not looked at, so 5 is as good as none, and the message gets no answer although
    // it asked for one.
    auto reply = engine.sendPageMessage(R"({"handlerName": "refresh", "data": 5})", true);
    engine.sendPageMessage(R"({"handlerName": "refresh"})", false);
    // Two messages were sent, but at least one further fetch is all that is required here.
    EXPECT_TRUE(waitUntil([&] { return server.requestCount() >= fetches + 1; }));
    EXPECT_FALSE(reply->answered);

    // An alert needs a title that is a string. A number or no title shows nothing, which is
    // checked after the loop has run.
    engine.sendPageMessage(R"({"handlerName": "alert", "data": {"title": 3}})", false);
    engine.sendPageMessage(R"({"handlerName": "alert", "data": {}})", false);
    drain();
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
    auto alertReply = engine.sendPageMessage(R"({"handlerName": "alert", "data": {"title": "Saved"}})", true);
    drain();
    auto alert = dynamic_cast<AlertController*>(navigation->presentedViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "Saved");
    // A title alone is enough: the message stays unset, not empty, and there is a single OK
    // button.
    EXPECT_FALSE(alert->message().has_value());
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0]->title(), "OK");
    EXPECT_FALSE(alertReply->answered);

    auto& banner = page->adView()->adView()->banner();
    EXPECT_TRUE(page->adView()->adView()->isHidden());
    // The banner starts hidden and the page hears nothing about its space until a banner has been
    // answered.
    EXPECT_TRUE(pageCalls(0, "native_ad_padding").empty());
    engine.sendPageMessage(R"({"handlerName": "show_native_ad"})", false);
    engine.sendPageMessage(R"({"handlerName": "show_native_ad", "data": {"x": 1}})", false);
    EXPECT_FALSE(page->adView()->adView()->isHidden());
    // Each show_native_ad message asks for a banner again, with or without data, so two messages
    // make two requests.
    EXPECT_EQ(banner.requests(), 2);
    // Only one of the two requests is answered, so the page is told its padding once.
    ASSERT_TRUE(banner.answerNextRequest());
    auto paddings = pageCalls(0, "native_ad_padding");
    ASSERT_EQ(paddings.size(), 1u);
    EXPECT_EQ(paddings[0].value, WebPageBannerSlot::paddingForWidth(page->view()->bounds().width()));
}

// A page's alert with a title of 200,000 characters and a long body: the
// alert stays in the window with its OK button, which a finger closes.
TEST_F(WebPageHostTest, alertFarTallerThanTheWindow_keepsItsOKInTheWindow_andATapClosesIt) {
    servePage("/page/", "<p>x</p>");
    auto page = makePage(serviceUrl("/page/"));
    show(page);
    ASSERT_TRUE(waitForShownText(0));
    std::string title, body;
    // Whole phrases of 29 characters are added until the length is reached, so the title ends at
    // 6,897 phrases or 200,013 characters.
    while (title.size() < 200000)
        title += "A title that runs on and on. ";
    while (body.size() < 1640)
        body += "A body of the kind a page shows. ";
    webViews.engine(0).sendPageMessage(
        json{{"handlerName", "alert"}, {"data", {{"title", title}, {"body", body}}}}.dump(), false);
    ASSERT_TRUE(waitUntil([&] { return dynamic_cast<AlertController*>(navigation->presentedViewController()); }));
    // Gives the alert's presentation 400 ms to come to rest, so the button is measured at its
    // final place.
    loop().runUntil([] { return false; }, std::chrono::milliseconds(400));
    window->layoutIfNeeded();
    test::ui::UiDriver ui(window, loop());
    auto ok = ui.find("OK");
    ASSERT_TRUE(ok);
    // Converted to the window's coordinates, so that all four edges can be compared with the
    // window's bounds.
    const Rect shown = window->bounds(), button = ok->convertRectTo(ok->bounds(), nullptr);
    EXPECT_TRUE(button.minX() >= shown.minX() && button.minY() >= shown.minY() && button.maxX() <= shown.maxX() &&
                button.maxY() <= shown.maxY())
        << "OK at " << button.y() << " in a window " << shown.height() << " tall";
    // A finger down and up at its centre, through hit testing (this
    // fixture's clock is real, so no timed tap).
    const Point centre = ui.centreOf(*ok);
    // Checked before the touch: a view lying over the button would take the finger instead, and
    // the alert would stay.
    ASSERT_EQ(ui.viewAt(centre), ok.get());
    auto touch = ui.dispatcher().touchDown(centre);
    ASSERT_TRUE(touch);
    ui.dispatcher().touchUp(touch, centre);
    EXPECT_TRUE(waitUntil([&] { return navigation->presentedViewController() == nullptr; }));
}

TEST_F(WebPageHostTest, firstLoadRemovesLoadingView_failedFetchOrNoPageShowsFailureInstead) {
    // A plain-HTTP server reached over https: the TLS handshake fails.
    test::LoopbackServer plain;
    // Speaks HTTP only, so an https address with its port fails before any request is read.
    plain.route("GET", "/tls/", test::LoopbackRoute{.body = "<p>x</p>", .contentType = "text/html"});
    server.route("GET", "/reset/", test::LoopbackRoute{.fault = test::LoopbackRoute::Fault::ResetMidBody});
    // The failing HTML replies call the bridge, so showing one would let an error page act as the
    // service's own page.
    const std::string bridgeScript = "<script>QuoravelBridge.send({handlerName: 'pageload'})</script>";
    server.route("GET", "/missing/",
                 test::LoopbackRoute{.status = 404, .body = "<p>not found</p>" + bridgeScript, .contentType = "text/html"});
    server.route("GET", "/broken/",
                 test::LoopbackRoute{.status = 500, .body = "<p>oops</p>" + bridgeScript, .contentType = "text/html"});
    server.route("GET", "/data/",
                 test::LoopbackRoute{.body = R"({"token": "x"})", .contentType = "application/json"});
    server.route("GET", "/text/", test::LoopbackRoute{.body = "<p>x</p>" + bridgeScript, .contentType = "text/plain"});
    // Leaves the type at the route's default, while the next route sets it to nothing; neither
    // reply may be shown as a page.
    server.route("GET", "/bytes/", test::LoopbackRoute{.body = "<p>x</p>" + bridgeScript});
    server.route("GET", "/typeless/", test::LoopbackRoute{.body = "<p>x</p>", .contentType = ""});
    // The causes fall into four groups: no complete reply, an address that is not for the web, an
    // error status with an HTML body, and a good status with a type other than HTML. All have to
    // end in the same failure view.
    const std::pair<const char*, std::string> cases[] = {
        {"connection reset", serviceUrl("/reset/")},
        {"TLS failure", "https://localhost:" + std::to_string(plain.port()) + "/tls/"},
        {"refused scheme", "file:///etc/passwd"},
        {"script address", "javascript:alert(1)"},
        {"not found", serviceUrl("/missing/")},
        {"server error", serviceUrl("/broken/")},
        {"JSON", serviceUrl("/data/")},
        {"plain text", serviceUrl("/text/")},
        {"bytes", serviceUrl("/bytes/")},
        {"no type", serviceUrl("/typeless/")},
    };
    std::size_t engine = 0;
    for (const auto& [why, url] : cases) {
        SCOPED_TRACE(why);
        auto page = makePage(url);
        page->view();
        // The loading view is there as soon as the view exists, even for a refused address; the
        // failure takes its place only later, once the loop runs.
        ASSERT_TRUE(page->loadingView());
        EXPECT_EQ(page->loadingView()->superview(), page->contentView().get());
        EXPECT_EQ(page->webView()->superview(), page->contentView().get());
        EXPECT_FALSE(page->failureView());
        ASSERT_TRUE(waitUntil([&] { return page->failureView() != nullptr; }));
        EXPECT_FALSE(page->loadingView()) << "no endless spinner";
        EXPECT_EQ(page->failureView()->superview(), page->contentView().get());
        EXPECT_EQ(page->failureView()->messageLabel()->text(), WebPageFailureView::message);
        EXPECT_EQ(page->failureView()->retryButton()->currentTitle(), "Try Again");
        drain();
        // Each case makes one web view, so after the ten cases the index stands at 10, the engine
        // of the good page below.
        EXPECT_TRUE(webViews.engine(engine++).loads().empty()) << "the reply is never shown as the page";
        EXPECT_FALSE(page->loadedContentIsReact());
    }

    // The counterpart to the failures: a good page loses its loading view and gets no failure
    // view.
    servePage("/ok/", "<p>x</p>");
    auto page = makePage(serviceUrl("/ok/"));
    page->view();
    ASSERT_TRUE(waitForShownText(engine));
    EXPECT_FALSE(page->loadingView());
    EXPECT_FALSE(page->failureView());
}

TEST_F(WebPageHostTest, failure_tryAgainLoadsThePage_failedRefreshEndsItsSpinner) {
    // Shared with the route and atomic, since the server may read it from another thread while the
    // test changes it.
    auto failing = std::make_shared<std::atomic<bool>>(true);
    server.route("GET", "/flaky/", [failing](const test::RecordedRequest&) {
        test::LoopbackRoute route;
        route.status = failing->load() ? 503 : 200;
        route.body = failing->load() ? "<p>busy</p>" : "<p>flaky</p>";
        route.contentType = "text/html";
        return route;
    });
    auto page = makePage(serviceUrl("/flaky/"));
    show(page);
    ASSERT_TRUE(waitUntil([&] { return page->failureView() != nullptr; }));
    EXPECT_FALSE(page->loadingView());

    failing->store(false);
    // Taken before the retry, so the count below shows that one tap makes exactly one fetch.
    std::size_t fetches = server.requestCount();
    test::ui::UiDriver ui(window, loop());
    // This fixture runs on a real clock, so no timed tap: a finger on the
    // button's centre lands on it, and the button reports the tap.
    auto retry = ui.find("web_page_retry");
    ASSERT_TRUE(retry);
    EXPECT_EQ(ui.viewAt(ui.centreOf(*retry)), retry.get());
    ASSERT_TRUE(ui.sendControlEvent("web_page_retry", ControlEvent::TouchUpInside));
    // Both views change within the tap: the failure goes and the spinner returns before the new
    // fetch can have ended.
    EXPECT_FALSE(page->failureView());
    ASSERT_TRUE(page->loadingView()) << "the spinner again while it loads";
    ASSERT_TRUE(waitForShownText(0));
    // The first load in this engine is the good text, so the busy reply was never handed to it.
    EXPECT_EQ(webViews.engine(0).loads()[0].html, "<p>flaky</p>");
    EXPECT_EQ(server.requestCount(), fetches + 1);
    EXPECT_FALSE(page->loadingView());
    EXPECT_FALSE(page->failureView());
    EXPECT_EQ(window->viewWithAccessibilityIdentifier("web_page_failure"), nullptr);

    // A pull to refresh that fails ends its indicator and says so.
    webViews.engine(0).sendPageMessage(R"({"handlerName": "pageload", "data": {"pulltorefresh": true}})", false);
    failing->store(true);
    // As a pull does it: the indicator shows, then the control reports.
    page->refreshControl()->beginRefreshing();
    ASSERT_TRUE(ui.sendControlEvent("web_page_refresh", ControlEvent::ValueChanged));
    ASSERT_TRUE(waitUntil([&] { return page->failureView() != nullptr; }));
    EXPECT_FALSE(page->refreshControl()->isRefreshing());
    // The failed refresh hands nothing to the web view, whose only load is still the earlier good
    // page.
    EXPECT_EQ(webViews.engine(0).loads().size(), 1u);
}

TEST_F(WebPageHostTest, pushes_neverReachAForeignPage) {
    servePage("/page/", "<p>x</p>");
    servePage("/theirs/", "<p>theirs</p>");
    server.route("GET", "/hop/", test::LoopbackRoute{.status = 302, .headers = {{"Location", foreignUrl("/theirs/")}}});
    struct Case {
        const char* why;
        std::string url;
        bool navigateAway;
    };
    // The same foreign page is reached in three ways: by its own address, by a redirect during the
    // fetch, and by a navigation in a web view that began on a service page.
    const Case cases[] = {
        {"opened for a foreign address", foreignUrl("/theirs/"), false},
        {"service redirect to a foreign host", serviceUrl("/hop/"), false},
        {"script navigation to a foreign host", serviceUrl("/page/"), true},
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    std::size_t engine = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto page = makePage(c.url);
        // Shown in a window, because player pushes are only made for a visible page.
        show(page);
        ASSERT_TRUE(waitForShownText(engine));
        auto& scripted = webViews.engine(engine++);
        if (c.navigateAway) {
            // Still the service's page: pushes go in.
            center.post(SetwavePlayer::StateDidChangeNotification);
            // One and not two: the push made on appearing came before there was a page to receive
            // it.
            EXPECT_EQ(scripted.pageHandlerCalls().size(), 1u);
            // A navigation of type Other is allowed without asking, so it succeeds although no
            // delegate is set.
            ASSERT_TRUE(scripted.navigate(WebRequest{.url = foreignUrl("/theirs/")}, NavigationType::Other));
            scripted.finishLoad();
        }
        // Both numbers are taken after the foreign page is in place, so the earlier push to the
        // service's page does not count.
        std::size_t before = scripted.pageHandlerCalls().size();
        int pushes = playerInfoPushes;
        center.post(SetwavePlayer::StateDidChangeNotification);
        center.post(SetwaveUpdate::notificationName,
                    std::make_shared<SetwaveUpdate>("/dj-one/night-set/", true, SetwaveUpdate::Action::Favorite));
        // The sender ran, yet the engine saw no new call, so the push was stopped on its way into
        // the page and not for want of a notification.
        EXPECT_GT(playerInfoPushes, pushes) << "the page host did push";
        EXPECT_EQ(scripted.pageHandlerCalls().size(), before) << "the foreign page got it";
    }
}

TEST_F(WebPageHostTest, releasedPage_endsItsObservations_lateFetchIgnored) {
    // The reply is held back for 200 ms, so the page is released while its fetch is still under
    // way.
    server.route("GET", "/slow/", test::LoopbackRoute{.body = "<p>x</p>", .contentType = "text/html",
                                                      .delay = std::chrono::milliseconds(200)});
    auto& center = platform::NotificationCenter::defaultCenter();
    // Other objects may observe the same notification, so the test compares with this number
    // instead of zero.
    std::size_t observers = center.observerCount(SetwaveUpdate::notificationName);
    {
        auto page = makePage(serviceUrl("/slow/"));
        page->view();
        EXPECT_EQ(center.observerCount(SetwaveUpdate::notificationName), observers + 1);
    }
    // The running fetch does not keep the page alive: it is gone at the end of the block.
    EXPECT_TRUE(pages.back().expired());
    EXPECT_EQ(center.observerCount(SetwaveUpdate::notificationName), observers);
    // Posted with the page gone, when its observer must no longer be called.
    center.post(SetwaveUpdate::notificationName,
                std::make_shared<SetwaveUpdate>("/x/", true, SetwaveUpdate::Action::Repost));
    // Twice the reply's delay, so the late reply arrives within the test and finds no page to load
    // into.
    loop().runUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_FALSE(webViews.alive(0));
}

} // namespace
} // namespace quoravel
