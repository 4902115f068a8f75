#include "GallerySupport.h"

#include "shell/ApplicationFixture.h"

#include "bridge/ReactViewController.h"
#include "logging/AppLogger.h"
#include "logging/PreferencesPersister.h"
#include "nativescreens/QVNativeLoginViewController.h"
#include "platform/ui/Color.h"
#include "platform/ui/Label.h"
#include "platform/ui/controllers/AlertController.h"
#include "shell/TransitionContainer.h"
#include "support/RunLoopFixture.h"
#include "support/ScriptedWebViews.h"
#include "support/TempDirectory.h"

namespace quoravel::test {
namespace {

using namespace platform::ui;

// The whole application, headless, in its two stored login states.
class ShellGallery : public ApplicationFixture {
protected:
    // Lets the screen's entry animations end on the real clock.
    void settleFor(double seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        EXPECT_TRUE(waitUntil([&] { return std::chrono::steady_clock::now() >= until; }));
        application->window()->layoutIfNeeded();
    }
};

TEST_F(ShellGallery, rootContainer_loginAndRootPage) {
    QUORAVEL_GALLERY_FOLDER(folder, "shell");
    launch();
    ASSERT_TRUE(waitForView("login_with_email_button"));
    settleFor(1.0);
    gallery::snap(*application->window(), folder, "root_container_login");

    application.reset();
    Application::resetShared();
    AppProperties::setCurrentAccessToken("t");
    launch("https://" + host() + "/dj-one/night-set/");
    ASSERT_TRUE(waitForView("root_page_mini_player"));
    settleFor(0.5);
    gallery::snap(*application->window(), folder, "root_container_root_page");
}

// A web page the root page opens, under the app's bar, as the program shows it.
TEST_F(ShellGallery, webPageBar) {
    QUORAVEL_GALLERY_FOLDER(folder, "shell");
    ScriptedWebViews webViews;
    server.route("GET", "/about/", LoopbackRoute{.body = "<p>About</p>", .contentType = "text/html"});
    AppProperties::setCurrentAccessToken("t");
    launch();
    ASSERT_TRUE(waitForView("root_page"));
    auto* page = dynamic_cast<bridge::ReactViewController*>(shown().get());
    ASSERT_TRUE(page);
    page->showWebPage(*platform::Url::parse("https://" + host() + "/about/"),
                      bridge::ReactViewController::WebPagePlacement::NewNavigation);
    ASSERT_TRUE(waitUntil([&] { return webViews.count() > 0 && !webViews.engine(0).loads().empty(); }));
    if (webViews.engine(0).isLoading())
        webViews.engine(0).finishLoad();
    webViews.engine(0).sendPageMessage(R"({"handlerName": "pageload", "data": {"title": "About Quoravel"}})", false);
    settleFor(1.0);
    gallery::snap(*application->window(), folder, "web_page_bar");
}

// A web page's alert whose title and body are far longer than the window:
// the box in the window, its text cut and scrolling, OK at its foot, as
// shown and after the window shrank.
TEST_F(ShellGallery, webPageAlert_longerThanTheWindow) {
    QUORAVEL_GALLERY_FOLDER(folder, "shell");
    ScriptedWebViews webViews;
    server.route("GET", "/about/", LoopbackRoute{.body = "<p>About</p>", .contentType = "text/html"});
    AppProperties::setCurrentAccessToken("t");
    launch();
    ASSERT_TRUE(waitForView("root_page"));
    auto* page = dynamic_cast<bridge::ReactViewController*>(shown().get());
    ASSERT_TRUE(page);
    page->showWebPage(*platform::Url::parse("https://" + host() + "/about/"),
                      bridge::ReactViewController::WebPagePlacement::NewNavigation);
    ASSERT_TRUE(waitUntil([&] { return webViews.count() > 0 && !webViews.engine(0).loads().empty(); }));
    if (webViews.engine(0).isLoading())
        webViews.engine(0).finishLoad();
    // The page's presentation has ended: an alert comes over a page at rest.
    settleFor(1.0);
    // A short one first, as pages mostly send.
    webViews.engine(0).sendPageMessage(
        R"({"handlerName": "alert", "data": {"title": "Saved", "body": "Your queue was saved."}})", false);
    ASSERT_TRUE(waitForView("alert_box"));
    settleFor(1.0);
    gallery::snap(*application->window(), folder, "web_page_alert");
    auto* alert = dynamic_cast<AlertController*>(Application::shared().topViewController());
    ASSERT_TRUE(alert);
    ASSERT_TRUE(alert->tapAction("OK"));
    settleFor(1.0);

    std::string title, body;
    while (title.size() < 200000)
        title += "Your listening history has moved to a new home on the service. ";
    while (body.size() < 1640)
        body += "Everything you favourited, reposted and queued comes with you, and nothing is lost on the way. ";
    webViews.engine(0).sendPageMessage(
        nlohmann::json{{"handlerName", "alert"}, {"data", {{"title", title}, {"body", body}}}}.dump(), false);
    ASSERT_TRUE(waitForView("alert_box"));
    settleFor(1.0);
    gallery::snap(*application->window(), folder, "web_page_alert_long_text");

    Screen::main().bounds = {0, 0, 320, 480};
    application->window()->setFrame(Screen::main().bounds);
    settleFor(0.2);
    gallery::snap(*application->window(), folder, "web_page_alert_long_text_320x480");
}

// A cross-dissolve from the login screen half-way through, on the virtual clock.
class TransitionGallery : public RunLoopFixture {
protected:
    ~TransitionGallery() override {
        window.reset();
        Application::resetShared();
    }
    TempDirectory home;
    std::shared_ptr<Window> window;
};

TEST_F(TransitionGallery, crossDissolve_halfWay) {
    QUORAVEL_GALLERY_FOLDER(folder, "shell");
    auto login = nativescreens::QVNativeLoginViewController::create();
    login->setLogger(std::make_shared<AppLogger>(30, std::make_shared<PreferencesPersister>(), nullptr));
    auto container = shell::TransitionContainer::create(login);
    window = Window::create({0, 0, 375, 667});
    window->setRootViewController(container);
    window->makeKeyAndVisible();
    advanceSeconds(1.0);
    drain();

    auto page = std::make_shared<ViewController>();
    page->view()->setBackgroundColor(Color::white());
    auto label = Label::create({20, 300, 335, 40});
    label->setText("The root page");
    label->setTextAlignment(TextAlignment::Center);
    page->view()->addSubview(label);
    container->transitionTo(page, ViewTransition::CrossDissolve);
    advanceSeconds(shell::TransitionContainer::swapDuration / 2);
    window->layoutIfNeeded();
    EXPECT_TRUE(container->isSwapping());
    gallery::snap(*window, folder, "transition_cross_dissolve_half_way");
    advanceSeconds(shell::TransitionContainer::swapDuration);
    drain();
    EXPECT_EQ(container->currentViewController(), page);
}

} // namespace
} // namespace quoravel::test
