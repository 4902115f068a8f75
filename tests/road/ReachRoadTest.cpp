/*
 * Drives the running program from its login screen into the account section, the debug tabs, a
 * refused log-in, the mini player and the web pages, and checks the view tree, the drawn pixels
 * and the service's kept queue. The first fixture works on the headless application; the second
 * builds on it and puts the same application's window in a GTK window, whose host also makes the
 * web views. Most tests log in first and go on once a setwave's row has appeared, so the lists are
 * there to tap. What happens after a tap is polled with a deadline while the real loop runs,
 * because service, pages and animations answer in their own time. Geometry is compared in window
 * coordinates, and pictures are drawn at scale 1 so that those coordinates index pixels directly.
 */
#include "road/RoadFixture.h"

#include "bridge/WebViewController.h"
#include "nativescreens/QVNativeLoginViewController.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/TabBarController.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/ui/gtk/WindowHost.h"
#include "platform/services/RemoteNotifications.h"
#include "platform/web/WebKitWebViewEngine.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewHosting.h"
#include "queue/MiniPlayerView.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;

// What the default pages offer beyond playing: the account section, the
// debug row and the service's web pages, reached by tapping through the
// program's own wiring against the real local service.
class ReachRoadTest : public RoadFixture {
protected:
    // Setwave 11 is the catalogue's First Tone. Waiting for its title shows that the lists have
    // come from the service, not just that the login screen has gone.
    void logInToTheRootPage() {
        launch();
        ASSERT_TRUE(waitForView("login_with_email_button"));
        logIn();
        // A fatal assertion returns only from the function it stands in. A failure inside logIn()
        // therefore comes back here as an ordinary return and has to be asked for, as the tests do
        // after calling this helper.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitForView("setwave_title_11")) << pageProblem();
    }

    // Follows the chain of presented controllers from the window's root to its end. With nothing
    // presented it gives the root controller itself, which is how a test can tell that a screen
    // has closed. The pointer is borrowed, so ask again after anything is presented or dismissed.
    platform::ui::ViewController* topPresented() {
        auto* shown = application->window()->rootViewController().get();
        while (shown && shown->presentedViewController())
            shown = shown->presentedViewController();
        return shown;
    }
};

TEST_F(ReachRoadTest, rootPage_namesTheListener_andLogOutLeadsToTheLoginScreen) {
    logInToTheRootPage();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitUntil([&] {
        // The label is looked up afresh on each pass, so one that is added or replaced while the
        // name loads is still found.
        auto name = driver->find<platform::ui::Label>("account_name");
        return name && name->text() == "Test Listener";
    }, 30s)) << "the account section names the listener from the service";
    picture("reach-01-account-and-debug");

    ASSERT_TRUE(realTap("account_log_out"));
    ASSERT_TRUE(waitUntil([&] {
        return dynamic_cast<nativescreens::QVNativeLoginViewController*>(
                   application->rootContainer()->currentViewController().get()) != nullptr;
    }, 20s)) << "the log-out control led to the login screen";
    // Not waited for: by the time the login screen is shown, the access token must already be
    // gone.
    EXPECT_FALSE(AppProperties::currentAccessToken().has_value());
    ASSERT_TRUE(waitForView("login_with_email_button"));
    // Lays the window out first, so the lookup that follows sees the tree after the swap and not a
    // leftover of the old page.
    application->window()->layoutIfNeeded();
    EXPECT_EQ(application->window()->viewWithAccessibilityIdentifier("account_log_out"), nullptr);

    // Logged in again in the same run, the new root page answers its rows.
    logIn();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForView("setwave_title_11")) << pageProblem();
    ASSERT_TRUE(realTap("debug_row"));
    EXPECT_TRUE(waitUntil([&] { return dynamic_cast<platform::ui::TabBarController*>(topPresented()) != nullptr; }, 20s))
        << "the debug row of the page after logging in again presented the debug tabs";
}

TEST_F(ReachRoadTest, rootPage_debugRow_opensTheDebugScreens) {
    logInToTheRootPage();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(realTap("debug_row"));
    ASSERT_TRUE(waitUntil([&] { return dynamic_cast<platform::ui::TabBarController*>(topPresented()) != nullptr; }, 20s))
        << "the debug row presented the debug tabs";
    runFor(600ms);
    // Fetched again after the pause instead of kept from the wait, so the pointer belongs to what
    // is presented now.
    auto* tabs = dynamic_cast<platform::ui::TabBarController*>(topPresented());
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->viewControllers().size(), 3u);
    EXPECT_TRUE(waitForView("cache_inspector_table", 10s)) << "the first tab, the cache inspector, shows";
    picture("reach-02-debug-screens");

    // The dark bar's colour runs up over the status bar's strip above it.
    auto title = driver->find("navigation_bar_title");
    ASSERT_TRUE(title && title->superview());
    // Converting to a null view gives window coordinates. The bar is taken to be whatever view
    // holds the title.
    auto bar = title->superview()->convertRectTo(title->superview()->bounds(), nullptr);
    ASSERT_GT(bar.y(), 0) << "the bar sits under the status bar";
    auto drawn = platform::ui::render::Renderer::render(*application->window(), 1);
    ASSERT_TRUE(drawn);
    // Compares one pixel halfway up the strip with one just inside the bar. For a bar starting at
    // y 20 these are rows 10 and 24, both at x 4, near the left edge. A strip left in another
    // colour makes them differ.
    EXPECT_EQ(drawn->pixel(4, static_cast<int>(bar.y() / 2)), drawn->pixel(4, static_cast<int>(bar.y() + 4)));
}

// A refused log-in's alert hides the form under its box: nothing typed
// shows through it, however faintly.
TEST_F(ReachRoadTest, refusedLogIn_alertBoxHidesTheTypedAddress) {
    launch();
    ASSERT_TRUE(waitForView("login_with_email_button"));
    auto* login = dynamic_cast<nativescreens::QVNativeLoginViewController*>(
        application->rootContainer()->currentViewController().get());
    ASSERT_NE(login, nullptr);
    login->emailLoginButtonPressed();
    // The address is the demo account's and only the password is wrong, so the form is complete
    // and the refusal comes from the service's answer.
    for (auto [identifier, text] : {std::pair{"login_email_field", "tester@quoravel.test"}, {"login_password_field", "wrong"}}) {
        ASSERT_TRUE(waitForView(identifier));
        driver->find<nativescreens::QVTextField>(identifier)->underlyingTextField()->setTextFromInput(text);
    }
    ASSERT_TRUE(driver->sendControlEvent("login_button", platform::ui::ControlEvent::TouchUpInside));
    ASSERT_TRUE(waitForView("alert_box", 20s)) << "the refused log-in was told";
    // Gives the alert time to finish appearing; a box caught halfway could let the form through
    // and fail the pixel count below.
    runFor(600ms);
    picture("reach-06-refused-log-in");

    auto window = application->window();
    auto box = driver->find("alert_box");
    auto field = driver->find("login_email_field");
    ASSERT_TRUE(box && field);
    const auto boxArea = box->convertRectTo(box->bounds(), nullptr);
    const auto under = field->convertRectTo(field->bounds(), nullptr);
    // The pixel count depends on this overlap: if the box lay clear of the field, the loop could
    // run over no rows at all and pass without having looked at anything.
    ASSERT_TRUE(boxArea.intersects(under)) << "the box lies over the typed address";
    auto drawn = platform::ui::render::Renderer::render(*window, 1);
    ASSERT_TRUE(drawn);
    // Across the field's row inside the box, away from what the box holds.
    auto held = [&](double x, double y) {
        // Tells whether a point belongs to something the box itself holds. The negative inset
        // grows each part by 2 points on every side, so the softened edges of text and buttons are
        // left out too: a part from x 40 to 140 covers 38 to 142.
        for (const auto& part : box->subviews())
            if (part->convertRectTo(part->bounds(), nullptr).insetBy(-2, -2).contains({x, y}))
                return true;
        return false;
    };
    // The box's own background, sampled 14 points in from its corner. The loop keeps the same
    // margin, which leaves the box's border and corners out of the comparison.
    const auto plain = drawn->pixel(static_cast<int>(boxArea.x() + 14), static_cast<int>(boxArea.y() + 14));
    int through = 0;
    // Rows run over the part the field and the box share, less the margin. With the field at y 200
    // to 240 and the box at 190 to 330, that is from max(200, 204) = 204 up to min(240, 316) =
    // 240. Columns span the box's whole width inside the margin, not just the field's.
    for (double y = std::max(under.y(), boxArea.y() + 14); y < std::min(under.maxY(), boxArea.maxY() - 14); ++y)
        for (double x = boxArea.x() + 14; x < boxArea.maxX() - 14; ++x)
            if (!held(x, y) && drawn->pixel(static_cast<int>(x), static_cast<int>(y)) != plain)
                ++through;
    // There is no tolerance: a single pixel that differs from the plain background fails, which is
    // what catches a box that is very slightly transparent.
    EXPECT_EQ(through, 0) << "pixels of the form show through the alert's box";
}

// Relative luminance of a colour, for contrast as readers perceive it.
double luminance(const platform::ui::Color& c) {
    // Undoes the sRGB curve for one channel given from 0 to 1: the darkest values lie on a
    // straight line, the others on a power curve.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    // The weights add up to 1, so black gives 0 and white gives 1; green counts most because the
    // eye is most sensitive to it.
    return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue);
}
// The lighter colour goes on top whichever way round the two are passed. Equal colours give 1 and
// white on black gives 1.05 / 0.05 = 21; the added 0.05 also keeps the divisor above zero.
double contrast(const platform::ui::Color& a, const platform::ui::Color& b) {
    double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST_F(ReachRoadTest, emptyMiniPlayer_showsThePlaceholderAndAPlayControlThatCanBeSeen) {
    logInToTheRootPage();
    if (HasFatalFailure())
        return;
    ASSERT_FALSE(player()->setwaveList()->currentItem()) << "nothing is queued for the demo listener";
    auto bar = driver->find<queue::MiniPlayerView>("mini_player");
    ASSERT_TRUE(bar) << "the root page places the mini player";
    application->window()->layoutIfNeeded();
    EXPECT_EQ(bar->artwork(), platform::ui::Image::named("Default Setwave"));
    // An absent title and an empty one are accepted alike, here and for the uploader.
    EXPECT_EQ(bar->title().value_or(""), "");
    EXPECT_EQ(bar->uploader().value_or(""), "");
    picture("reach-03-empty-mini-player");

    // The control over the placeholder stands out from it, as a control a
    // listener can find.
    auto drawn = platform::ui::render::Renderer::render(*bar, 1);
    ASSERT_TRUE(drawn);
    const auto art = bar->artworkView()->frame();
    // Starts from opaque black, so the first lighter pixel replaces it. The search takes the
    // brightest pixel of the artwork's area to be the control's.
    platform::ui::Color brightest{0, 0, 0, 1};
    for (int y = static_cast<int>(art.y()); y < static_cast<int>(art.maxY()); ++y)
        for (int x = static_cast<int>(art.x()); x < static_cast<int>(art.maxX()); ++x)
            if (auto p = drawn->pixel(x, y); luminance(p) > luminance(brightest))
                brightest = p;
    // Two points in from the artwork's corner, away from the control, this stands for the
    // placeholder's colour.
    auto around = drawn->pixel(static_cast<int>(art.x() + 2), static_cast<int>(art.y() + 2));
    // Over a black surround, luminance 0, the brightest pixel needs (L + 0.05) / 0.05 to reach
    // 4.5, so an L of at least 0.175. A lighter surround asks for a correspondingly brighter
    // control.
    EXPECT_GE(contrast(brightest, around), 4.5)
        << "the play control is hard to see over the placeholder";
}

// The same program in a real GTK window with real WebKit pages, as the
// program shows it.
class ReachWindowTest : public ReachRoadTest {
protected:
    void SetUp() override {
        // Comes before the base set-up, so without a display no service process is started.
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
        ReachRoadTest::SetUp();
        if (HasFatalFailure())
            return;
        // The deployment is loaded by the base set-up, so this has to follow it. WebKit makes its
        // own connections and doesn't share the program's HTTP configuration; the certificate is
        // therefore registered for each loopback host before a page is opened.
        const auto& certificate = deployment->loopbackServerCertificate();
        ASSERT_TRUE(certificate);
        for (const auto& host : deployment->loopbackHosts()) {
            auto trusted = platform::web::WebKitWebViewEngine::trustLoopbackCertificate({host, *certificate});
            ASSERT_TRUE(trusted) << trusted.error().text();
        }
    }
    void TearDown() override {
        // As the program ends: the window host first, then the application.
        host.reset();
        // The base drops the driver and the application and then stops the service, so the window
        // host is gone before the window it was made for.
        ReachRoadTest::TearDown();
    }

    // Takes the place of launch(). The order matters: the application creates its window on
    // launching, the host is built around that window, and the program is made active once the
    // host has presented it.
    void show() {
        auto configured = configuration();
        // The factory uses the host at the time a page is opened, not when the configuration is
        // built. The host is still null while the application launches, so no web view may be
        // asked for until this function has set it.
        configured.makeWebView = [this]() -> std::shared_ptr<platform::web::WebView> {
            auto made = platform::web::makeHostedWebView(*host);
            // The factory can return nothing but a web view, so a failure ends the run with its
            // reason.
            if (!made)
                platform::fatalError("a web view could not be made: " + made.error().description);
            return *made;
        };
        application = std::make_unique<shell::ShellApplication>(std::move(configured));
        application->launch();
        driver = std::make_unique<ui::UiDriver>(application->window(), loop());
        auto made = platform::ui::gtk::WindowHost::create(application->window(), {}, glib);
        ASSERT_TRUE(made) << made.error().text();
        host = std::move(*made);
        host->present();
        platform::ui::Application::shared().setState(platform::ui::ApplicationState::Active);
        // Waits for a first frame, so that the tests begin with a window GTK has really drawn.
        ASSERT_TRUE(waitUntil([&] { return host->framesDrawn() > 0; }));
    }

    // Gives null unless the topmost presented controller is a navigation stack with a web page at
    // its end. It can thus be polled while the page is still opening. The pointer is borrowed from
    // that stack.
    bridge::WebViewController* shownWebPage() {
        auto* navigation = dynamic_cast<platform::ui::NavigationController*>(topPresented());
        if (!navigation || navigation->viewControllers().empty())
            return nullptr;
        return dynamic_cast<bridge::WebViewController*>(navigation->viewControllers().back().get());
    }

    // Runs `script` in the page and gives what it evaluates to, as text.
    std::string evaluate(bridge::WebViewController& page, const std::string& script) {
        // Shared with the callback because the answer may arrive after the wait below has given up
        // and this function has returned. An empty optional means no answer yet.
        auto result = std::make_shared<std::optional<std::string>>();
        // A string is given as it is, anything else as its JSON text, so the number 700 becomes
        // "700". A script that fails gives empty text.
        page.webView()->evaluateScript(script, [result](platform::Result<nlohmann::json> value) {
            *result = !value ? std::string() : value->is_string() ? value->get<std::string>() : value->dump();
        });
        waitUntil([&] { return result->has_value(); }, 20s);
        // A timeout also gives empty text, so callers compare with the text they expect and can't
        // tell the two failures apart.
        return result->value_or("");
    }

    // Logged in, the root page with its lists, in the window.
    void showTheRootPage() {
        show();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitForView("login_with_email_button"));
        logIn();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitForView("setwave_title_11")) << pageProblem();
        // The swap from the login screen has ended: a link reaches only the page shown.
        ASSERT_TRUE(waitUntil([&] { return !application->rootContainer()->isSwapping(); }, 10s));
    }

    // Resizes the GTK window, as a person does by its corner; true once the
    // program's window has taken the size.
    bool resizeWindow(int width, int height) {
        // This only requests the size. The window takes it on a later turn of the loop, so both
        // dimensions are polled, and the answer is false if they don't match within ten seconds.
        gtk_window_set_default_size(host->gtkWindow(), width, height);
        return waitUntil([&] {
            auto bounds = application->window()->bounds();
            return bounds.width() == width && bounds.height() == height;
        }, 10s);
    }

    // The root page where laying it out in the window puts it: its view over
    // the whole window, its lists across it, drawn out to the corner.
    void expectRootPageFillsTheWindow(const std::string& when) {
        auto window = application->window();
        window->layoutIfNeeded();
        auto root = window->rootViewController()->view();
        // The page's view must hang directly in the window again, since a presented screen may
        // have taken its place in the meantime.
        EXPECT_EQ(root->superview(), window.get()) << when;
        EXPECT_EQ(root->frame(), window->bounds()) << when;
        auto lists = driver->find("browse_lists");
        ASSERT_TRUE(lists) << when;
        auto listBox = lists->convertRectTo(lists->bounds(), nullptr);
        EXPECT_EQ(listBox.x(), 0) << when;
        EXPECT_EQ(listBox.width(), window->bounds().width()) << when;
        auto drawn = platform::ui::render::Renderer::render(*window, 1);
        ASSERT_TRUE(drawn) << when;
        // Samples just under the top edge of the lists, equally far in from both sides: in a
        // window 900 wide, x 2 and x 897. If the page were still drawn at an older, narrower
        // width, the right-hand pixel would show something else.
        auto inside = listBox.y() + 2;
        auto left = drawn->pixel(2, static_cast<int>(inside));
        auto right = drawn->pixel(static_cast<int>(window->bounds().width()) - 3, static_cast<int>(inside));
        EXPECT_EQ(right, left) << when << ": the page's background runs to the window's right edge";
    }

    // Declared before the host that is created with it. Members are destroyed in reverse order, so
    // the bridge outlives the host.
    platform::ui::gtk::GLibRunLoopBridge glib{loop()};
    std::unique_ptr<platform::ui::gtk::WindowHost> host;
};

// A resize while the debug screens cover the root page reaches the page
// when they close, and the resizes after it too.
TEST_F(ReachWindowTest, resizedUnderTheDebugScreens_rootPageFillsTheWindowAfterThem) {
    showTheRootPage();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(resizeWindow(900, 700));
    expectRootPageFillsTheWindow("before the debug screens");

    ASSERT_TRUE(realTap("debug_row"));
    ASSERT_TRUE(waitForView("cache_inspector_dismiss", 20s)) << "the debug row presented the debug tabs";
    runFor(600ms);
    // The root page is covered at this moment, so it has to pick up the new size either now or
    // when it is shown again.
    ASSERT_TRUE(resizeWindow(1280, 800));
    ASSERT_TRUE(realTap("cache_inspector_dismiss"));
    ASSERT_TRUE(waitUntil([&] { return topPresented() == application->window()->rootViewController().get(); }, 10s))
        << "the debug screens closed";
    runFor(300ms);
    picture("reach-04-root-page-after-a-resize-under-the-debug-screens");
    expectRootPageFillsTheWindow("after closing the debug screens at 1280x800");

    // Both sizes are smaller than the 1280x800 before them, the last one narrow as a phone, so the
    // page has to shrink as well as grow.
    for (auto [width, height] : {std::pair{1000, 780}, {375, 667}}) {
        ASSERT_TRUE(resizeWindow(width, height));
        expectRootPageFillsTheWindow("resized to " + std::to_string(width) + "x" + std::to_string(height));
    }
}

TEST_F(ReachWindowTest, welcomePage_queueButton_queuesTheSetwaveAndThePageStays) {
    showTheRootPage();
    if (HasFatalFailure())
        return;
    // Playing First Tone first gives the queue a current entry, so that queueing another setwave
    // can be told apart from playing it.
    ASSERT_TRUE(realTap("setwave_play_all_11"));
    ASSERT_TRUE(waitUntil([&] { return currentKey() == "/maker/first-tone/"; }, 30s));

    ASSERT_TRUE(realTap("link_welcome"));
    ASSERT_TRUE(waitUntil([&] { return shownWebPage() != nullptr; }, 20s)) << "the welcome page opened";
    auto* page = shownWebPage();
    // The page view exists before its content does; the loading view's removal marks the end of
    // the load.
    ASSERT_TRUE(waitUntil([&] { return !page->loadingView(); }, 30s));
    // The page says it reached the app, and named itself.
    ASSERT_TRUE(waitUntil([&] {
        return evaluate(*page, "document.getElementById('bridge-state').textContent") == "Connected to the app.";
    }, 30s)) << "the page's call to the app was answered";
    EXPECT_EQ(page->title(), std::optional<std::string>("All setwaves"));

    auto queued = [&](const std::string& key) {
        for (const auto& item : player()->setwaveList()->list)
            if (item && item->setwaveKey == key)
                return true;
        return false;
    };
    // Some Noise is setwave 12. Its absence beforehand proves that the button pressed next is what
    // adds it.
    ASSERT_FALSE(queued("/maker/some-noise/"));
    // click() itself evaluates to undefined, so the script ends in a string to have a plain value
    // to hand back.
    evaluate(*page, "document.getElementById('queue-12').click(); 'clicked'");
    ASSERT_TRUE(waitUntil([&] { return queued("/maker/some-noise/"); }, 30s)) << "the Queue button queued the setwave";
    EXPECT_TRUE(waitForView("feedback_added_to_queue", 10s)) << "the listener is told";
    EXPECT_EQ(currentKey(), "/maker/first-tone/") << "queueing does not play";
    // The listener stays on the page to queue more.
    runFor(500ms);
    // Compares controllers, so a second page opened in place of the first would fail too; the path
    // check after it covers the same controller having moved to another address.
    EXPECT_EQ(shownWebPage(), page);
    EXPECT_TRUE(evaluate(*page, "location.pathname").find("/pages/welcome/") != std::string::npos);
    // The order counts: the setwave played comes first, the one queued from the page after it.
    EXPECT_TRUE(waitUntil([&] { return serviceQueue() == std::vector<std::string>{"11", "12"}; }, 30s))
        << "the service keeps the queue";
}

// An open web page follows the window's size, narrower and wider: its widget
// takes the page view's size and the page lays its text out in it.
TEST_F(ReachWindowTest, webPage_followsTheWindowsSize) {
    showTheRootPage();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(resizeWindow(1200, 700));
    ASSERT_TRUE(realTap("link_help"));
    ASSERT_TRUE(waitUntil([&] { return shownWebPage() != nullptr; }, 20s)) << "the help page opened";
    auto* page = shownWebPage();
    ASSERT_TRUE(waitUntil([&] { return !page->loadingView(); }, 30s));
    GtkWidget* widget = host->widgetFor(page->webView().get());
    ASSERT_NE(widget, nullptr);

    // Narrower, back to the starting width, then much narrower, so a size that sticks in either
    // direction is noticed.
    for (int width : {1000, 1200, 700}) {
        ASSERT_TRUE(resizeWindow(width, 700));
        const std::string innerWidth = std::to_string(width);
        // Kept outside the condition so that the failure message can show the last values read.
        std::string pageWidth, textWidth;
        EXPECT_TRUE(waitUntil([&] {
            pageWidth = evaluate(*page, "String(window.innerWidth)");
            // The scroll width exceeds the window's width when content sticks out sideways: text
            // still laid out for 1200 in a page 700 wide would read "1200" here. The view, the
            // widget, the page and its text must all agree in the same pass.
            textWidth = evaluate(*page, "String(document.documentElement.scrollWidth)");
            return page->webView()->bounds().width() == width && gtk_widget_get_width(widget) == width &&
                   pageWidth == innerWidth && textWidth == innerWidth;
        }, 10s)) << "at " << width << " px the page view is " << page->webView()->bounds().width() << " wide, its widget "
                 << gtk_widget_get_width(widget) << ", the page " << pageWidth << " with its text " << textWidth;
    }
    picture("reach-05-web-page-resized");
}

// A push opened while the program is in the background shows the page its
// key names, as the local service serves it on the app-internal host, not
// the failure view.
TEST_F(ReachWindowTest, pushOpenedInTheBackground_showsTheSetwavesPage) {
    showTheRootPage();
    if (HasFatalFailure())
        return;

    // Set before the delivery, so the push reaches a program that is already in the background.
    platform::ui::Application::shared().setState(platform::ui::ApplicationState::Background);
    platform::RemoteNotifications::shared().deliver(
        {{"key", "/maker/first-tone/"}, {"aps", {{"alert", "First Tone is new"}, {"category", "SETWAVE_CATEGORY"}}}});
    ASSERT_TRUE(waitUntil([&] { return shownWebPage() != nullptr; }, 20s)) << "the push opened a page";
    auto* page = shownWebPage();
    ASSERT_TRUE(waitUntil([&] { return !page->loadingView(); }, 30s));
    // Asked once the load has ended and again at the end, so a failure view that replaces the page
    // later is caught as well.
    ASSERT_FALSE(page->failureView()) << "the failure view was shown";
    ASSERT_TRUE(waitUntil([&] { return page->title() == std::optional<std::string>("First Tone"); }, 30s))
        << "the setwave's page named itself";
    // Read from the page's own document, which shows that the setwave's content was served and not
    // merely that a title was set.
    EXPECT_EQ(evaluate(*page, "document.getElementById('name').textContent"), "First Tone");
    EXPECT_FALSE(page->failureView());
}

} // namespace
} // namespace quoravel::test
