/*
 * Drives web pages end to end: messages between a page and the player, links put to a runtime page
 * for a decision, the hand-over of a web page to a runtime page, the limit on the page stack,
 * failed loads and pages without a delegate. One set of factories builds both kinds of page. The
 * tests serve paths, open web pages, mostly from a runtime page shown in the window, and act as
 * the page through web view engines numbered in the order they are made. Transitions and queued
 * work move on when a test steps time, drains or waits, so those calls must come before the checks
 * that depend on them.
 */
#include "BridgeTestSupport.h"
#include "PlaybackBridgeFixture.h"
#include "support/ServicePagesFixture.h"

#include "bridge/PageStack.h"
#include "bridge/ReactHandlerRegistrar.h"
#include "bridge/ReactViewController.h"
#include "bridge/UIHelper.h"
#include "bridge/WebBrowserViewController.h"
#include "bridge/WebPages.h"
#include "bridge/WebViewController.h"
#include "logging/AppLogger.h"
#include "records/DataUpdate.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/services/SystemOpener.h"
#include "platform/script/ScriptRootView.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/ActivityViewController.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/controllers/NavigationController.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace quoravel::test {
namespace {

using bridge::ReactViewController;
using bridge::WebPages;
using bridge::WebViewController;
using platform::ui::Animated;
using platform::ui::NavigationController;
using platform::ui::ViewController;
using platform::web::NavigationType;
using platform::web::WebRequest;

// The two kinds of page as the shell wires them: runtime pages on the test
// bundle's bridge, web pages over the scripted web view fetched from the
// loopback service, the player over the stepped media backend. A runtime
// page shown in a key window opens the web pages.
class WebPagesTest : public ServicePagesFixture<PlaybackBridgeFixture> {
protected:
    // The opener is shared by the whole process, so requests left by an earlier test are cleared
    // before anything here can count them. The registrar is made before the factories because the
    // callback given to them hands it to each runtime page it builds.
    WebPagesTest() {
        platform::SystemOpener::shared().reset();
        registrar = std::make_shared<bridge::ReactHandlerRegistrar>(page.sharedBridge(), player,
                                                                    bridge::ReactHandlerRegistrar::Factories{});
        factories = WebPages::make(player, [this](const std::string& module, std::optional<json> properties,
                                                  bridge::WebViewControllerFactory webPages) {
            auto made = std::make_shared<ReactViewController>(
                module, std::move(properties), page.sharedBridge(), registrar, player, std::move(webPages),
                [this](const platform::Url& url) {
                    outsideBrowsers.push_back(url.absoluteString());
                    return std::make_shared<ViewController>();
                });
            // Recorded in the order made, so a test can tell that a hand-over built a page and
            // pick it by index. The list also owns the pages, which therefore outlive being taken
            // off a stack.
            runtimePages.push_back(made);
            return made;
        });
        window->makeKeyAndVisible();
    }
    // The window goes first, so no page is on screen while the rest is taken down. The second of
    // stepped time and the drain let running animations and queued callbacks finish while the
    // fixture's members still exist, since members are destroyed after this body. The opener is
    // reset last to clear anything that late work may have asked of it.
    ~WebPagesTest() override {
        window.reset();
        platform::ui::Application::resetShared();
        advanceSeconds(1);
        drain();
        platform::SystemOpener::shared().reset();
    }

    // A runtime page made through the factories, the window's root, rendered.
    std::shared_ptr<ReactViewController> showRuntimePage() {
        auto host = factories.runtimePages("Caller", std::nullopt);
        window->setRootViewController(host);
        // Waits for rendered content and not just for the view, so the runtime page is up before a
        // test asks it about links. A timeout is recorded as a failure but the host is still
        // returned.
        EXPECT_TRUE(waitUntil([&] { return host->rootView() && host->rootView()->hasContent(); }));
        return host;
    }
    // The runtime page opens a web page for `path`, as its "link" handler
    // does; the stack presented for it.
    NavigationController* openWebPage(ReactViewController& host, const std::string& path) {
        // The half second lets the presentation finish. The result is null when what the host
        // presents is not a navigation controller, so callers assert on it before use; the pointer
        // does not own the stack, which lives as long as it stays presented.
        host.showWebPage(*platform::Url::parse(serviceUrl(path)), ReactViewController::WebPagePlacement::NewNavigation);
        advanceSeconds(0.5);
        return dynamic_cast<NavigationController*>(host.presentedViewController());
    }

    // Declared before the members built from it: the constructor takes the shared bridge from this
    // recorder for both the registrar and the runtime pages.
    PageRecorder page{*this};
    std::shared_ptr<bridge::ReactHandlerRegistrar> registrar;
    WebPages::Factories factories;
    std::vector<std::shared_ptr<ReactViewController>> runtimePages;
    std::vector<std::string> outsideBrowsers;
    std::shared_ptr<platform::ui::Window> window = platform::ui::Window::create({0, 0, 375, 667});
};

// Follows one web page through its life on screen: the player info pushed to it, the messages it
// sends to the shared handlers, and the silence once another page covers it. The steps build on
// each other, so their order matters.
TEST_F(WebPagesTest, webPage_pushedPlayerInfoWhileVisible_sharedHandlersAnswer) {
    servePage("/set/", "<p>set</p>");
    auto host = showRuntimePage();
    auto* navigation = openWebPage(*host, "/set/");
    ASSERT_TRUE(navigation);
    auto web = std::dynamic_pointer_cast<WebViewController>(navigation->viewControllers().at(0));
    ASSERT_TRUE(web);
    EXPECT_EQ(web->webViewControllerDelegate(), host) << "links go to the runtime page that opened it";
    EXPECT_EQ(web->setwavePlayer(), player);
    ASSERT_TRUE(waitForShownText(0));
    auto& engine = webViews.engine(0);

    // The push on appearing came before the page was there to take it;
    // the next player change brings the empty info, since nothing plays.
    EXPECT_TRUE(pageCalls(0, "player_control").empty());
    platform::NotificationCenter::defaultCenter().post(SetwavePlayer::StateDidChangeNotification);
    auto pushes = pageCalls(0, "player_control");
    // Exactly one push shows that the earlier one, sent before the page could take it, was dropped
    // and not kept for later delivery.
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].value, bridge::UIHelper::emptyPlayerInfo());

    // The page starts a setwave through its own "player_control"; the
    // player's changes reach the page with the entry's info.
    engine.sendPageMessage(json{{"handlerName", "player_control"},
                                {"data",
                                 {{"type", "play"},
                                  {"stream_info", streamInfoJson("http://127.0.0.1/night.wav")},
                                  {"id", "77"},
                                  {"url", "/dj/long/"}}}}
                               .dump(),
                           false);
    // Taking the last push is valid because one has already been asserted above. That one is the
    // empty info, so the wait goes on until a push reports the player as shown.
    ASSERT_TRUE(waitUntil([&] {
        auto now = pageCalls(0, "player_control");
        return now.back().value.value("shown", false);
    }));
    auto shown = pageCalls(0, "player_control").back().value;
    EXPECT_EQ(shown["url"], "/dj/long/");
    EXPECT_EQ(shown["audio_length"], 5400);
    auto info = engine.sendPageMessage(R"({"handlerName": "player_control", "data": {"type": "info"}})", true);
    ASSERT_TRUE(waitUntil([&] { return info->answered; }));
    EXPECT_EQ((*info->value)["url"], "/dj/long/");

    // The other shared handlers answer or act.
    auto network = engine.sendPageMessage(R"({"handlerName": "network_status"})", true);
    // Checked with no wait in between, so this handler has to answer before the send returns,
    // unlike the player info above, which is waited for.
    ASSERT_TRUE(network->answered);
    EXPECT_TRUE(network->value->is_string());

    std::vector<std::string> updates;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        DataUpdate::notificationName, nullptr, [&](const platform::Notification& n) {
            if (auto* update = n.objectAs<DataUpdate>())
                updates.push_back(update->jsonObject().dump());
        });
    engine.sendPageMessage(R"({"handlerName": "button_sync", "data": {"url": "/dj/long/", "action": "favorite",
                              "active": true}})",
                           false);
    // One message gives one update, posted before the send returns, as no time is stepped in
    // between.
    EXPECT_EQ(updates.size(), 1u);

    // Counts only log records carrying this test's marker, starting from zero at each call. The
    // total is returned straight after the request, so the logger has to run the callback before
    // it returns.
    std::size_t logs = 0;
    auto countLogs = [&] {
        logs = 0;
        AppLogger::sharedInstance()->requestLogs([&](const json& records) {
            for (const auto& r : records)
                if (r.value("type", "") == "log" && r.value("marker", "") == "web-pages-wiring")
                    ++logs;
        });
        return logs;
    };
    // The logger is a shared instance and may already hold matching records, so the check is for
    // one more than before and not for a total of one.
    std::size_t logsBefore = countLogs();
    engine.sendPageMessage(R"({"handlerName": "log", "data": {"marker": "web-pages-wiring"}})", false);
    EXPECT_EQ(countLogs(), logsBefore + 1);

    engine.sendPageMessage(R"({"handlerName": "share", "data": {"ref": "r", "anchor": {"x": 1, "y": 2},
                              "url": "https://example.org/set/"}})",
                           false);
    advanceSeconds(0.5);
    EXPECT_TRUE(dynamic_cast<platform::ui::ActivityViewController*>(navigation->presentedViewController()))
        << "the share sheet over the web page";
    // The share sheet is closed without animation and drained, so the push that follows starts
    // from a stack with nothing presented over it.
    navigation->dismiss(Animated::No);
    drain();

    // Covered by another page: the player's changes no longer reach it.
    navigation->pushViewController(std::make_shared<ViewController>(), Animated::No);
    drain();
    // Counted after the drain, so a push queued while the page was being covered cannot be
    // mistaken for one caused by the notifications below. The half second after them gives a
    // delayed push time to show up.
    std::size_t before = pageCalls(0, "player_control").size();
    platform::NotificationCenter::defaultCenter().post(SetwavePlayer::StateDidChangeNotification, player.get());
    platform::NotificationCenter::defaultCenter().post(SetwavePlayer::DidProgressNotification, player.get());
    advanceSeconds(0.5);
    EXPECT_EQ(pageCalls(0, "player_control").size(), before);
}

// Each case opens a fresh web page from the same runtime page, clicks a link on it and lets the
// runtime page's answer choose the route: close the web pages, push another one, open the in-app
// browser, or do nothing.
TEST_F(WebPagesTest, linkOnWebPage_routedByTheRuntimePagesAnswer) {
    servePage("/start/", "<p>start</p>");
    servePage("/next/", "<p>next</p>");
    auto host = showRuntimePage();
    struct Case {
        const char* name;
        json answer;
        std::string link;
    };
    // "success" is looked at first: when it is true the link is done with. When it is false,
    // "internal" chooses between a web page on the same stack and the browser. With neither key
    // present the link goes nowhere.
    const Case cases[] = {
        {"handled by the runtime page", {{"data", {{"success", true}}}}, "/setwave/"},
        {"a web page in the app", {{"data", {{"success", false}, {"internal", true}}}}, "/next/"},
        {"outside", {{"data", {{"success", false}, {"internal", false}}}}, "/elsewhere/"},
        {"no answer", {{"data", json::object()}}, "/nothing/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page.setPageAnswer([answer = c.answer](const json&) { return answer; });
        // Engines are numbered from zero as they are made, so the count before opening is the
        // index of the engine the new page will get: 0 in the first case, higher in the later
        // ones.
        std::size_t engine = webViews.count();
        auto* navigation = openWebPage(*host, "/start/");
        ASSERT_TRUE(navigation);
        ASSERT_TRUE(waitForShownText(engine));
        std::size_t linked = page.pushes("link").size();
        std::size_t opened = platform::SystemOpener::shared().requests().size();
        EXPECT_FALSE(
            webViews.engine(engine).navigate(WebRequest{.url = serviceUrl(c.link)}, NavigationType::LinkClicked))
            << "a clicked link never loads in place";
        // The question to the runtime page, its answer and the transition that follows all have to
        // run before the checks below.
        page.settle();
        page.settle();
        advanceSeconds(0.5);
        auto asked = page.pushes("link");
        // The recorder keeps the pushes of earlier cases too, so the number is compared with the
        // one taken just before the click.
        ASSERT_EQ(asked.size(), linked + 1) << "the runtime page was asked";
        EXPECT_EQ(asked.back()["data"], (json{{"url", serviceUrl(c.link)}}));
        std::string which = c.name;
        if (which == "handled by the runtime page") {
            // The stack is already closed here, which is why this case skips the dismissal at the
            // end of the loop.
            EXPECT_EQ(host->presentedViewController(), nullptr) << "the web pages close over the runtime page";
            continue;
        }
        ASSERT_EQ(host->presentedViewController(), navigation);
        if (which == "a web page in the app") {
            ASSERT_EQ(navigation->viewControllers().size(), 2u);
            auto next = std::dynamic_pointer_cast<WebViewController>(navigation->viewControllers()[1]);
            ASSERT_TRUE(next);
            EXPECT_EQ(next->url(), serviceUrl("/next/"));
            EXPECT_EQ(next->webViewControllerDelegate(), host);
            // The linked page has a web view of its own, made right after the one for the start
            // page, hence the next index.
            ASSERT_TRUE(waitForShownText(++engine));
            EXPECT_EQ(webViews.engine(engine).loads()[0].html, "<p>next</p>");
        } else if (which == "outside") {
            // The app's own browser over the web page; nothing leaves the app.
            auto browser = dynamic_cast<WebBrowserViewController*>(navigation->presentedViewController());
            ASSERT_TRUE(browser);
            EXPECT_EQ(browser->innerPage()->url(), serviceUrl("/elsewhere/"));
            EXPECT_EQ(platform::SystemOpener::shared().requests().size(), opened);
            EXPECT_EQ(navigation->viewControllers().size(), 1u);
        } else {
            EXPECT_EQ(navigation->viewControllers().size(), 1u);
            EXPECT_EQ(platform::SystemOpener::shared().requests().size(), opened);
        }
        // Without this the next case would find the stack still presented, and its start page
        // would land on top of the old pages instead of in a new stack of one.
        host->dismiss(Animated::No);
        drain();
    }
}

// The stack goes from start, to start and the handed-over page, to those two with the runtime page
// on top. Pushing a further web page then leaves start, the runtime page and the new page.
TEST_F(WebPagesTest, handOver_runtimePageFromTheFactory_handedOverPageDroppedWhenTheNextWebPageAppears) {
    servePage("/start/", "<p>start</p>");
    // The response header marks this reply as a hand-over; the body names the module to show and
    // the properties to give it.
    servePage("/hand/", R"({"module_name": "Caller", "properties": {"title": "Profile"}})",
              {{"X-Use-React-Component", ""}});
    servePage("/after/", "<p>after</p>");
    auto host = showRuntimePage();
    page.setPageAnswer([](const json&) { return json{{"data", {{"success", false}, {"internal", true}}}}; });
    auto* navigation = openWebPage(*host, "/start/");
    ASSERT_TRUE(navigation);
    ASSERT_TRUE(waitForShownText(0));
    auto start = navigation->viewControllers().at(0);

    // A link to a page the service hands over to a runtime page.
    webViews.engine(0).navigate(WebRequest{.url = serviceUrl("/hand/")}, NavigationType::LinkClicked);
    page.settle();
    page.settle();
    // The page that opened the first web page is entry 0, so the one made for the hand-over is
    // entry 1.
    ASSERT_TRUE(waitUntil([&] { return runtimePages.size() == 2; }));
    auto profile = runtimePages[1];
    EXPECT_EQ(profile->moduleName(), "Caller");
    EXPECT_EQ(profile->properties().value("title", ""), "Profile");
    // Web page pushed, it appears, then the runtime page is pushed over it.
    for (int step = 0; step < 10 && navigation->topViewController() != profile.get(); ++step)
        advanceSeconds(0.5);
    // The loop stops as soon as the runtime page is on top, which can be in the middle of its
    // push. This extra half second lets the push end, as the test goes on to push another page and
    // needs a stack at rest.
    advanceSeconds(0.5);
    ASSERT_EQ(navigation->topViewController(), profile.get());
    ASSERT_FALSE(navigation->isTransitioning());
    ASSERT_EQ(navigation->viewControllers().size(), 3u);
    auto handed = std::dynamic_pointer_cast<WebViewController>(navigation->viewControllers()[1]);
    ASSERT_TRUE(handed);
    EXPECT_TRUE(handed->loadedContentIsReact());
    EXPECT_EQ(webViews.engine(1).loads().at(0).html, "");

    // The runtime page's own web page factory makes pages it classifies links for.
    auto after = factories.webPagesForRuntimePages(*platform::Url::parse(serviceUrl("/after/")), profile);
    // The runtime page passed to the factory becomes the new page's delegate, so links clicked
    // there are put to that page and not to the first one.
    auto afterPage = std::dynamic_pointer_cast<WebViewController>(after);
    ASSERT_TRUE(afterPage);
    EXPECT_EQ(afterPage->webViewControllerDelegate(), profile);
    navigation->pushViewController(after, Animated::Yes);
    advanceSeconds(0.5);
    EXPECT_EQ(navigation->viewControllers(),
              (std::vector<std::shared_ptr<ViewController>>{start, profile, after}))
        << "the handed-over page is gone; back leads to the runtime page";
    // The test still holds the dropped page, so its being gone from the list is not enough: it
    // must also have been detached from its parent.
    EXPECT_EQ(handed->parentViewController(), nullptr);
}

// Links opened one after another, clicked on the page on top or handed over
// from outside, keep a few pages: the oldest above the first page go, and
// their web views with them; a link to the address on top opens nothing
// new. Clicked faster than the stack can move, only the last one waits.
TEST_F(WebPagesTest, links_keepAFewPages_theOldestAboveTheFirstGo_theAddressOnTopIsNotOpenedAgain) {
    constexpr std::size_t depth = bridge::PageStack::maximumDepth;
    servePage("/start/", "<p>start</p>");
    // Six more links than the stack may hold, so that pages have to be dropped. The thirty further
    // paths served below are for the hurried clicks at the end.
    const std::size_t links = depth + 6;
    for (std::size_t i = 0; i < links + 30; ++i)
        servePage("/p" + std::to_string(i) + "/", "<p>" + std::to_string(i) + "</p>");
    auto host = showRuntimePage();
    page.setPageAnswer([](const json&) { return json{{"data", {{"success", false}, {"internal", true}}}}; });
    auto* navigation = openWebPage(*host, "/start/");
    ASSERT_TRUE(navigation);
    ASSERT_TRUE(waitForShownText(0));
    const auto first = navigation->viewControllers().front();
    auto topUrl = [&] {
        auto* top = dynamic_cast<WebViewController*>(navigation->topViewController());
        return top ? top->url() : std::string();
    };
    // A link clicked on the page of the `engine`-th web view.
    auto clickOn = [&](std::size_t engine, const std::string& path) {
        // Steps no time, so a transition started by the click is still under way on return. The
        // hurried clicks below rely on this; the slower loop steps time itself.
        webViews.engine(engine).navigate(WebRequest{.url = serviceUrl(path)}, NavigationType::LinkClicked);
        page.settle();
        page.settle();
    };
    // On the newest page, which is the one on top.
    auto click = [&](const std::string& path) { clickOn(webViews.count() - 1, path); };

    std::vector<std::size_t> opened; // each page's web view
    for (std::size_t i = 0; i < links; ++i) {
        SCOPED_TRACE(i);
        const std::string path = "/p" + std::to_string(i) + "/";
        std::size_t engine = webViews.count();
        // Clicks and links from outside take turns, as both have to end up on the same stack and
        // obey the same limit, even though the second kind asks for a new navigation.
        if (i % 2 == 0)
            click(path);
        else
            host->showWebPage(*platform::Url::parse(serviceUrl(path)), ReactViewController::WebPagePlacement::NewNavigation);
        advanceSeconds(0.5);
        ASSERT_EQ(host->presentedViewController(), navigation) << "onto the same stack";
        ASSERT_EQ(topUrl(), serviceUrl(path));
        opened.push_back(engine);
        ASSERT_TRUE(waitForShownText(engine));
        EXPECT_LE(navigation->viewControllers().size(), depth);
        EXPECT_EQ(navigation->viewControllers().front(), first) << "the first page stays";
    }
    ASSERT_EQ(navigation->viewControllers().size(), depth);
    // Dropped pages may still be held by queued work, so that is run before asking which web views
    // are alive.
    drain();
    EXPECT_TRUE(webViews.alive(0));
    // The stack holds the first page and the last depth - 1 links. With depth + 6 links the
    // condition comes down to i >= 7: links 0 to 6 are gone and the rest are alive.
    for (std::size_t i = 0; i < links; ++i)
        EXPECT_EQ(webViews.alive(opened[i]), i + depth - 1 >= links) << "page " << i;

    // The address on top again, clicked or handed over: nothing new.
    const std::string last = "/p" + std::to_string(links - 1) + "/";
    // The count of web views shows that no page was even built for the repeated address, which the
    // stack's size alone would not prove.
    const std::size_t made = webViews.count();
    auto top = navigation->viewControllers().back();
    click(last);
    host->showWebPage(*platform::Url::parse(serviceUrl(last)), ReactViewController::WebPagePlacement::NewNavigation);
    advanceSeconds(0.5);
    EXPECT_EQ(webViews.count(), made);
    EXPECT_EQ(navigation->viewControllers().back(), top);
    EXPECT_EQ(navigation->viewControllers().size(), depth);

    // Thirty links clicked while the stack is still moving: each page made
    // for one is let go when a later one takes its place in the wait.
    std::vector<std::size_t> hurried;
    for (std::size_t i = links; i < links + 30; ++i) {
        hurried.push_back(webViews.count());
        // All thirty clicks are made on the page that was on top before the rush. Each makes its
        // page and web view at once, though the stack cannot take it yet.
        clickOn(opened.back(), "/p" + std::to_string(i) + "/");
        ASSERT_EQ(webViews.count(), hurried.back() + 1);
    }
    // Lets the push under way finish and the waiting page follow it; the checks then expect the
    // last link clicked on top.
    advanceSeconds(1);
    drain();
    EXPECT_EQ(topUrl(), serviceUrl("/p" + std::to_string(links + 29) + "/"));
    EXPECT_EQ(navigation->viewControllers().size(), depth);
    EXPECT_EQ(navigation->viewControllers().front(), first);
    std::size_t kept = 0;
    for (std::size_t engine : hurried)
        kept += webViews.alive(engine);
    EXPECT_LE(kept, 2u) << "the page on top, and one shown on the way";
}

// A page that could not be loaded says so in full, however narrow it is:
// the message wraps inside the view rather than being cut to one line.
TEST_F(WebPagesTest, failedPage_itsMessageWrapsInsideTheView) {
    // The widths go from roomy to very narrow, each in a window of its own, with a page made by
    // the plain factory for a path that is not served.
    for (double width : {375.0, 180.0, 120.0}) {
        SCOPED_TRACE(width);
        std::size_t engine = webViews.count();
        auto web = factories.webPages(*platform::Url::parse(serviceUrl("/not-served/")));
        auto narrow = platform::ui::Window::create({0, 0, width, 480});
        narrow->setRootViewController(NavigationController::create(web));
        narrow->makeKeyAndVisible();
        ASSERT_TRUE(waitUntil([&] { return web->failureView() != nullptr; }));
        ASSERT_GT(webViews.count(), engine);
        // Frames are read only after the page has settled and a layout pass has been forced;
        // earlier they might not be final.
        advanceSeconds(0.5);
        narrow->layoutIfNeeded();
        auto failure = web->failureView();
        ASSERT_GT(failure->bounds().width(), 0);
        const auto& label = failure->messageLabel();
        const auto frame = label->frame();
        EXPECT_GE(frame.x(), 0);
        EXPECT_LE(frame.x() + frame.width(), failure->bounds().width());
        // Lays the message out again at the label's width and compares it with the label's frame.
        // Were the label too low for all the lines, the text would come out taller than the frame.
        // The half point allows for rounding.
        auto text = label->layoutText(frame.width(), 0);
        EXPECT_LE(text.size().width, frame.width() + 0.5);
        EXPECT_LE(text.size().height, frame.height() + 0.5) << text.lineCount() << " lines, cut";
        // At 180 and 120 the message has to break into at least two lines. At 375 it may fit on
        // one, so nothing is asked there.
        if (width < 200) {
            EXPECT_GE(text.lineCount(), 2);
        }
        auto button = failure->retryButton()->frame();
        EXPECT_LE(frame.y() + frame.height(), button.y()) << "the message stays above the button";
        narrow.reset();
        drain();
    }
}

// With no delegate there is nobody to ask about a link, so the click is refused and ends there:
// the stack keeps its one page, the system opener gets no request and no second web view is made.
TEST_F(WebPagesTest, webPageWithoutDelegate_clickedLinksOpenNothing) {
    servePage("/deep/", "<p>deep</p>");
    auto web = factories.webPages(*platform::Url::parse(serviceUrl("/deep/")));
    ASSERT_TRUE(web);
    EXPECT_FALSE(web->webViewControllerDelegate());
    window->setRootViewController(NavigationController::create(web));
    ASSERT_TRUE(waitForShownText(0));
    EXPECT_FALSE(webViews.engine(0).navigate(WebRequest{.url = serviceUrl("/other/")}, NavigationType::LinkClicked));
    advanceSeconds(0.5);
    EXPECT_EQ(web->navigationController()->viewControllers().size(), 1u);
    EXPECT_TRUE(platform::SystemOpener::shared().requests().empty());
    EXPECT_EQ(webViews.count(), 1u);
}

} // namespace
} // namespace quoravel::test
