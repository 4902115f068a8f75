#include "GallerySupport.h"

#include "bridge_web/PageHostFixture.h"

#include "bridge/WebBrowserViewController.h"
#include "platform/ui/controllers/NavigationBar.h"
#include "views/HexColor.h"

namespace quoravel::test {
using namespace ::quoravel::bridge;
namespace {

using namespace platform::ui;

// The web page host and the in-app browser over the scripted web view (which
// draws no page content): the loading view, the page with its title and a
// received banner, and the browser's bars.
class WebGallery : public PageHostFixture {
protected:
    void settle(double seconds) { loop().runUntil([] { return false; }, platform::seconds(seconds)); }
};

TEST_F(WebGallery, webPageHostAndInAppBrowser) {
    QUORAVEL_GALLERY_FOLDER(folder, "bridge");
    server.route("GET", "/dj-one/night-set/",
                 LoopbackRoute{.body = "<p>x</p>", .contentType = "text/html", .delay = std::chrono::milliseconds(400)});
    auto page = makePage(serviceUrl("/dj-one/night-set/"));
    show(page);
    settle(0.25);
    gallery::snap(*window, folder, "web-page-loading");

    ASSERT_TRUE(waitForShownText(0));
    webViews.engine(0).sendPageMessage(
        R"({"handlerName": "pageload", "data": {"title": "Night Set", "viewname": "setwave"}})", false);
    webViews.engine(0).sendPageMessage(R"({"handlerName": "show_native_ad"})", false);
    page->adView()->adView()->banner().answerNextRequest();
    settle(0.4);
    gallery::snap(*window, folder, "web-page-banner");

    // A second page on the stack: the back button beside the minimise button,
    // under the app's dark bar (which the shell's appearance gives every bar).
    navigation->navigationBar().setBarTintColor(views::HexColor::literal("#34495e"));
    navigation->navigationBar().setTranslucent(false);
    servePage("/dj-one/", "<p>x</p>");
    auto second = makePage(serviceUrl("/dj-one/"));
    navigation->pushViewController(second, Animated::No);
    ASSERT_TRUE(waitForShownText(1));
    settle(0.4);
    gallery::snap(*window, folder, "web-page-second-on-stack");
    navigation->popViewController(Animated::No);
    settle(0.4);

    auto browser = WebBrowserViewController::create("https://example.org/story");
    page->present(browser, Animated::No);
    webViews.engine(2).setScriptResult(nlohmann::json("An outside story"));
    webViews.engine(2).finishLoad("An outside story");
    settle(0.4);
    gallery::snap(*window, folder, "in-app-browser");
}

} // namespace
} // namespace quoravel::test
