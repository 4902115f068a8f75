#include "GallerySupport.h"

#include "bridge_web/PageHostFixture.h"

#include "bridge/WebBrowserViewController.h"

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

    auto browser = WebBrowserViewController::create("https://example.org/story");
    page->present(browser, Animated::No);
    webViews.engine(1).setScriptResult(nlohmann::json("An outside story"));
    webViews.engine(1).finishLoad("An outside story");
    settle(0.4);
    gallery::snap(*window, folder, "in-app-browser");
}

} // namespace
} // namespace quoravel::test
