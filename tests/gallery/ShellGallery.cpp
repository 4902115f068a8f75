/*
 * Saves pictures of the application's outer shell in the folder "shell": login, root page, web
 * pages, alerts and the cross-dissolve between screens. ShellGallery launches the whole
 * application against a loopback server and waits on the real clock for named views to appear.
 * TransitionGallery builds just a window and a container and steps a virtual clock, so it can stop
 * in the middle of an animation. Routes, the stored token and configuration changes have to be in
 * place before launch, and a relaunch first drops the old application and its shared state.
 */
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
        // The condition depends on time alone, so waitUntil does nothing but let the application
        // run until the deadline. A steady clock keeps the wait right even if the system time is
        // changed.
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

    // The old application goes before the shared instance it used is reset, and the token is
    // stored before the second launch, which is then expected to reach the root page instead of
    // login.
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
    // Set up before launch, so that the web view opened later is a scripted one the test can drive
    // as engine 0.
    ScriptedWebViews webViews;
    server.route("GET", "/about/", LoopbackRoute{.body = "<p>About</p>", .contentType = "text/html"});
    AppProperties::setCurrentAccessToken("t");
    launch();
    ASSERT_TRUE(waitForView("root_page"));
    // A borrowed pointer: the running application owns the page, and the cast gives null if
    // something other than this controller is shown.
    auto* page = dynamic_cast<bridge::ReactViewController*>(shown().get());
    ASSERT_TRUE(page);
    page->showWebPage(*platform::Url::parse("https://" + host() + "/about/"),
                      bridge::ReactViewController::WebPagePlacement::NewNavigation);
    // The count is tested first, because engine 0 does not exist until the page has made its web
    // view.
    ASSERT_TRUE(waitUntil([&] { return webViews.count() > 0 && !webViews.engine(0).loads().empty(); }));
    if (webViews.engine(0).isLoading())
        webViews.engine(0).finishLoad();
    // The page reports its title by message, and the test sends that message itself once the load
    // has ended.
    webViews.engine(0).sendPageMessage(R"({"handlerName": "pageload", "data": {"title": "About Quoravel"}})", false);
    settleFor(1.0);
    gallery::snap(*application->window(), folder, "web_page_bar");
}

// The shipped page bundle's root page as the program shows it: with its
// lists, with titles and names far too long for a row, without a service
// to reach, and stopped by its memory budget.
TEST_F(ShellGallery, defaultRootPage_normalLongTextErrorAndStopped) {
    QUORAVEL_GALLERY_FOLDER(folder, "shell");
    // Kept in the fixture and applied at the launches that follow. The budget is 96 * 1048576 =
    // 100663296 bytes, the same 96 MB that the error text further down names.
    adjustConfiguration = [](shell::ShellConfiguration& settings) {
        settings.scriptRuntime.bundlePath.reset();
        settings.scriptRuntime.memoryBudget = std::size_t{96} << 20;
    };
    // Serves the three answers the root page needs: a list with one container, the container's
    // three items, and the listener's account. Called again for each shot, it puts new answers on
    // the same paths.
    auto lists = [&](const std::string& title, const std::string& name) {
        server.route("GET", "/carplay-app/",
                     jsonRoute(nlohmann::json::array({{{"container", true}, {"url", "carplay-app/all/"}, {"key", "/all/"},
                                                       {"title", "Everything " + title}, {"subtitle", "All of it " + name}}})));
        nlohmann::json items = nlohmann::json::array();
        // The ids end in 13, so waiting for "setwave_title_13" means waiting for the last row and
        // not just the first.
        for (int id : {11, 12, 13})
            items.push_back({{"playable", true}, {"id", id}, {"key", "/maker/tone-" + std::to_string(id) + "/"},
                             {"title", "Tone " + std::to_string(id) + " " + title}, {"subtitle", "Tone Maker " + name},
                             {"stream_info", {{"hls_url", "x"}}}});
        server.route("GET", "/carplay-app/all/", jsonRoute(items));
        server.route("GET", "/me/", jsonRoute({{"name", "Ann Listener " + name}}));
    };
    std::string longWords;
    // Seven characters a turn: the loop stops after 28572 turns at 200004 characters.
    while (longWords.size() < 200000)
        longWords += "and on ";
    // One picture to take: the texts to serve, whether the service can be reached, and the view
    // whose appearance shows that the state has arrived.
    struct Shot {
        const char* name;
        std::string title, userName;
        bool reachable;
        const char* waitFor;
    };
    // The unreachable shot comes last, and its application stays alive after the loop; the stopped
    // picture is then taken from that same page.
    const Shot shots[] = {
        {"default_root_page", "", "", true, "setwave_title_13"},
        {"default_root_page_long_text", longWords, longWords.substr(0, 50000), true, "setwave_title_13"},
        {"default_root_page_unreachable", "", "", false, "root_retry"},
    };
    AppProperties::setCurrentAccessToken("t");
    for (const auto& shot : shots) {
        SCOPED_TRACE(shot.name);
        application.reset();
        Application::resetShared();
        lists(shot.title, shot.userName);
        // The hosts are changed before launch, so the very first request already goes to the
        // chosen address.
        pointHostsAt(shot.reachable ? host() : "localhost:1");
        launch();
        ASSERT_TRUE(waitForView(shot.waitFor));
        // The account name arrives apart from the rows, so the picture waits until the placeholder
        // text has been replaced. Without a service it would never change, hence the condition.
        if (shot.reachable)
            ASSERT_TRUE(waitUntil([&] {
                auto name = std::dynamic_pointer_cast<Label>(application->window()->viewWithAccessibilityIdentifier("account_name"));
                return name && name->text() != "your account";
            }));
        settleFor(0.5);
        gallery::snap(*application->window(), folder, shot.name);
    }

    // Stopped by its budget: the page's error, Try Again and the mini player.
    auto* page = dynamic_cast<bridge::ReactViewController*>(shown().get());
    ASSERT_TRUE(page);
    // Hands the page the error directly, so the stopped state is shown without a script really
    // having to use up the memory.
    page->rootView()->scriptDidFail(platform::ScriptError{platform::ScriptError::Kind::MemoryBudget,
                                                          "the page used more than its 96 MB of memory and was stopped"});
    ASSERT_TRUE(waitForView("script-error-retry"));
    settleFor(0.2);
    gallery::snap(*application->window(), folder, "default_root_page_stopped");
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
    // The short alert is closed and given a second to leave before the next is sent; otherwise the
    // wait for "alert_box" below could be met by the old box.
    auto* alert = dynamic_cast<AlertController*>(Application::shared().topViewController());
    ASSERT_TRUE(alert);
    ASSERT_TRUE(alert->tapAction("OK"));
    settleFor(1.0);

    std::string title, body;
    // 63 characters a turn, so 3175 turns give a title of 200025. The body grows by 95 a turn and
    // stops after 18 turns at 1710.
    while (title.size() < 200000)
        title += "Your listening history has moved to a new home on the service. ";
    while (body.size() < 1640)
        body += "Everything you favourited, reposted and queued comes with you, and nothing is lost on the way. ";
    // Built as JSON and then dumped, so quoting and escaping of the long texts are left to the
    // library.
    webViews.engine(0).sendPageMessage(
        nlohmann::json{{"handlerName", "alert"}, {"data", {{"title", title}, {"body", body}}}}.dump(), false);
    ASSERT_TRUE(waitForView("alert_box"));
    settleFor(1.0);
    gallery::snap(*application->window(), folder, "web_page_alert_long_text");

    // Shrinks the screen and the window while the alert is still up, so the box has to lay itself
    // out again instead of being opened at the small size.
    Screen::main().bounds = {0, 0, 320, 480};
    application->window()->setFrame(Screen::main().bounds);
    settleFor(0.2);
    gallery::snap(*application->window(), folder, "web_page_alert_long_text_320x480");
}

// A cross-dissolve from the login screen half-way through, on the virtual clock.
class TransitionGallery : public RunLoopFixture {
protected:
    // Lets go of the window before resetting the shared application; as a plain member it would be
    // destroyed only after this body had run.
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
    // Lets the login screen finish appearing, so that nothing but the cross-dissolve is moving
    // when the picture is taken.
    advanceSeconds(1.0);
    drain();

    auto page = std::make_shared<ViewController>();
    page->view()->setBackgroundColor(Color::white());
    auto label = Label::create({20, 300, 335, 40});
    label->setText("The root page");
    label->setTextAlignment(TextAlignment::Center);
    page->view()->addSubview(label);
    container->transitionTo(page, ViewTransition::CrossDissolve);
    // Half the duration leaves both screens partly visible. The full duration added after the
    // picture makes one and a half in total, well past the end, so the container must by then have
    // the new page as its current one.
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
