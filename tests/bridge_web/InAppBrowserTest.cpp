/*
 * Drives the in-app browser over scripted web engines, where a load ends only when the test calls
 * finishLoad and a script returns whatever the test set beforehand. All tests but the last go
 * through presentBrowser, which presents the browser from a root controller in a key window. They
 * then act through toolbar taps or the inner page, and read the outcome from the engine's recorded
 * loads and address and from the inner page's title. The title comes from a script, so its result
 * has to be set before finishLoad and the loop drained before the title is read.
 */
#include "support/ScriptedWebViews.h"

#include "bridge/WebBrowserViewController.h"

#include "platform/ui/Window.h"
#include "platform/ui/controllers/Toolbar.h"
#include "platform/ui/controls/BarButtonItem.h"
#include "support/RunLoopFixture.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>

namespace quoravel {
using namespace ::quoravel::bridge;
namespace {

using namespace platform::ui;
using platform::web::NavigationType;
using platform::web::WebRequest;

class InAppBrowserTest : public test::RunLoopFixture {
protected:
    // A window whose root presents the browser, as a page host does.
    std::shared_ptr<WebBrowserViewController> presentBrowser(const std::string& url) {
        // Window and root are fixture members, so they outlive this call; the test itself holds
        // only the browser.
        window = Window::create(Screen::main().bounds);
        root = std::make_shared<ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        auto browser = WebBrowserViewController::create(url);
        root->present(browser, Animated::Yes);
        // The presentation is animated, so time moves on before the browser is handed back and a
        // test taps its buttons.
        advanceSeconds(0.5);
        return browser;
    }

    test::ScriptedWebViews webViews;
    std::shared_ptr<Window> window;
    std::shared_ptr<ViewController> root;
};

TEST_F(InAppBrowserTest, opening_showsToolbarButtonsAndPlainRequest_titleAfterLoad) {
    auto browser = presentBrowser("https://example.org/story");
    ASSERT_EQ(root->presentedViewController(), browser.get());
    EXPECT_FALSE(browser->isToolbarHidden());
    auto page = browser->innerPage();
    ASSERT_TRUE(page);
    ASSERT_EQ(browser->viewControllers().size(), 1u);

    auto& engine = webViews.engine();
    // Exactly one load: presenting the browser starts the request, with no further call from the
    // test.
    ASSERT_EQ(engine.loads().size(), 1u);
    const WebRequest& request = engine.loads()[0].request;
    EXPECT_EQ(request.url, "https://example.org/story");
    // The request carries the address and no added headers, and the engine has no bridge, unlike
    // the service pages of the page host.
    EXPECT_TRUE(request.headers.empty());
    EXPECT_EQ(request.timeout, platform::seconds(60));
    EXPECT_FALSE(engine.bridgeEnabled());

    ASSERT_TRUE(page->navigationItem().rightBarButtonItem());
    EXPECT_EQ(page->navigationItem().rightBarButtonItem()->accessibilityIdentifier(), "browser_close");
    const auto& items = page->toolbarItems();
    // Positions matter here: buttons sit at 0, 2 and 4 with spacers at 1 and 3, so the image loop
    // below visits only the even ones.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0]->accessibilityIdentifier(), "browser_back");
    EXPECT_EQ(items[1]->systemItem(), BarButtonSystemItem::FixedSpace);
    EXPECT_EQ(items[1]->width(), 20);
    EXPECT_EQ(items[2]->accessibilityIdentifier(), "browser_forward");
    EXPECT_EQ(items[3]->systemItem(), BarButtonSystemItem::FlexibleSpace);
    EXPECT_EQ(items[4]->accessibilityIdentifier(), "browser_refresh");
    for (std::size_t i : {0u, 2u, 4u})
        EXPECT_TRUE(items[i]->image()) << i;

    // Unset is not the same as empty: before the first load ends there is no title at all.
    EXPECT_FALSE(page->title().has_value());
    engine.setScriptResult(nlohmann::json("A story"));
    engine.finishLoad("A story");
    drain();
    EXPECT_EQ(page->title(), "A story");
    EXPECT_EQ(engine.evaluatedScripts().back(), "document.title");
}

TEST_F(InAppBrowserTest, pageWithoutTitle_titleEmpty_failedScriptClearsTitle) {
    auto browser = presentBrowser("https://example.org/");
    auto page = browser->innerPage();
    auto& engine = webViews.engine();
    // An empty result is still a result, so the title becomes an empty string and not unset.
    engine.setScriptResult(nlohmann::json(""));
    engine.finishLoad();
    drain();
    EXPECT_EQ(page->title(), "");
    // The error replaces the scripted result, so the reload's title script fails and the title
    // goes from empty to unset.
    engine.setScriptResult(std::unexpected(platform::Error("Script", 1, "gone")));
    page->refreshButtonPressed();
    engine.finishLoad();
    drain();
    EXPECT_FALSE(page->title().has_value());
}

TEST_F(InAppBrowserTest, backForwardRefresh_tappedInToolbar_moveTheWebView) {
    auto browser = presentBrowser("https://example.org/one");
    auto& engine = webViews.engine();
    engine.finishLoad("one");
    drain();
    test::ui::UiDriver ui(window, loop());

    // Back with no page behind: nothing starts.
    ASSERT_TRUE(ui.tap("browser_back"));
    drain();
    EXPECT_FALSE(engine.isLoading());
    EXPECT_EQ(engine.url(), "https://example.org/one");

    // A link clicked inside stays in the browser.
    EXPECT_TRUE(engine.navigate(WebRequest{.url = "https://example.org/two"}, NavigationType::LinkClicked));
    engine.finishLoad("two");
    drain();
    EXPECT_EQ(engine.url(), "https://example.org/two");

    // The history now holds one and two. Each move through it is a load of its own, so each needs
    // its finishLoad before the address is read.
    ASSERT_TRUE(ui.tap("browser_back"));
    engine.finishLoad("one");
    drain();
    EXPECT_EQ(engine.url(), "https://example.org/one");
    ASSERT_TRUE(ui.tap("browser_forward"));
    engine.finishLoad("two");
    drain();
    EXPECT_EQ(engine.url(), "https://example.org/two");

    // Counted just before the refresh, so the later + 1 shows that one reload asks for the title
    // exactly once.
    std::size_t scripts = engine.evaluatedScripts().size();
    engine.setScriptResult(nlohmann::json("two again"));
    ASSERT_TRUE(ui.tap("browser_refresh"));
    // Has to be read before finishLoad, which ends the load.
    EXPECT_TRUE(engine.isLoading());
    engine.finishLoad("two again");
    drain();
    EXPECT_EQ(engine.evaluatedScripts().size(), scripts + 1);
    EXPECT_EQ(browser->innerPage()->title(), "two again");
}

TEST_F(InAppBrowserTest, closeButton_dismissesBrowser) {
    auto browser = presentBrowser("https://example.org/");
    test::ui::UiDriver ui(window, loop());
    ASSERT_TRUE(ui.tap("browser_close"));
    advanceSeconds(0.5);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(InAppBrowserTest, nonWebAddress_loadsNothing) {
    // A script address, a local file, an app scheme and text without a scheme.
    for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "quoravel://app/x", "not a url"}) {
        auto browser = WebBrowserViewController::create(url);
        // Nothing is presented here; the inner page's view is asked for directly, and the engine
        // made last, at count() - 1, is taken as the one for this address.
        browser->innerPage()->view();
        EXPECT_TRUE(webViews.engine(webViews.count() - 1).loads().empty()) << url;
    }
}

} // namespace
} // namespace quoravel
