#include "ApplicationFixture.h"

#include "playback/SetwaveList.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "platform/ui/controllers/NavigationController.h"
#include "bridge/WebViewController.h"
#include "player/FullPlayerViewController.h"
#include "platform/ui/Label.h"
#include "records/StreamInfo.h"
#include "support/ScriptedWebViews.h"

#include "platform/services/SystemOpener.h"
#include "platform/ui/controllers/ActivityViewController.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/ui/gtk/WindowHost.h"
#include "views/FeedbackView.h"
#include "views/OpenFailureFeedback.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace quoravel::test {
namespace {

using platform::ui::ViewController;

// The program with its own page bundle: the root page with its mini player,
// the full player opened from the bar, and the pages the full player asks
// for (its menu's View Profile, a tap on its uploader), which the root page
// opens as in-app web pages over the scripted web engine. Real clock.
class FullPlayerPathsTest : public ApplicationFixture {
protected:
    FullPlayerPathsTest() {
        server.route("GET", "/dj/one/", jsonRoute(clientSampleSetwave("/dj/one/", "https://" + host() + "/img")));
        server.route("POST", "/player/queue/update/", jsonRoute({{"last_modified", 2}}));
        server.route("GET", "/player/next/", jsonRoute({{"up_next", false}}));
    }

    // The program's own bundle, not the test bundle.
    void launchWithTheProgramsPages() {
        auto configuration = ApplicationFixture::configuration();
        configuration.scriptRuntime.bundlePath.reset();
        AppProperties::setCurrentAccessToken("t");
        application = std::make_unique<shell::ShellApplication>(std::move(configuration));
        application->launch();
        driver = std::make_unique<ui::UiDriver>(application->window(), loop());
    }

    // Launched, with the root page drawn again once its lists have come
    // (here: the service has none), its mini player with it.
    bool launchToTheRootPagesLists() {
        launchWithTheProgramsPages();
        return waitForView("root_page") && waitUntil([&] {
                   auto& window = *application->window();
                   return window.viewWithAccessibilityIdentifier("browse_lists") ||
                          window.viewWithAccessibilityIdentifier("root_error");
               });
    }

    ViewController* presented() const { return application->rootContainer()->presentedViewController(); }
    // No transition under way on what the root container presents.
    bool settled() const {
        auto* shown = presented();
        return !shown || (!shown->isBeingPresented() && !shown->isBeingDismissed() &&
                          (!shown->presentedViewController() ||
                           (!shown->presentedViewController()->isBeingPresented() &&
                            !shown->presentedViewController()->isBeingDismissed())));
    }

    // A finger's tap on the real clock: down at the view's centre, a moment,
    // up, through the window's hit testing.
    bool tap(const std::string& identifier) {
        if (!waitForView(identifier) || !waitUntil([&] { return settled(); }))
            return false;
        // Nothing under it still moving (a cross-dissolve takes no touches).
        std::shared_ptr<platform::ui::View> view;
        const bool still = waitUntil([&] {
            application->window()->layoutIfNeeded();
            view = driver->find(identifier);
            if (!view)
                return false;
            for (auto* v = view.get(); v; v = v->superview())
                if (v->layer().animationBlocksInteraction())
                    return false;
            return true;
        });
        if (!still)
            return false;
        const auto point = driver->centreOf(*view);
        auto& dispatcher = driver->dispatcher();
        auto id = dispatcher.touchDown(point);
        if (!id)
            return false;
        const auto up = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        waitUntil([&] { return std::chrono::steady_clock::now() >= up; });
        dispatcher.touchUp(id, point);
        return true;
    }

    // Opens the full player from the root page's mini player over a current entry.
    bool openFullPlayer() {
        if (!waitForView("mini_player_title")) {
            ADD_FAILURE() << "no mini player";
            return false;
        }
        auto player = application->container().required<SetwavePlayer>();
        if (!player->currentSetwaveListItem())
            player->setwaveList()->insertAsCurrentItem(SetwaveListItem::make(
                StreamInfo(std::nullopt, platform::Url::parse("https://" + host() + "/audio/one.mp3")), "1",
                "/dj/one/"));
        // The bar shows the entry before a tap on it opens the player.
        if (!waitUntil([&] {
                auto title = driver->find<platform::ui::Label>("mini_player_title");
                return title && !title->text().empty();
            })) {
            ADD_FAILURE() << "the mini player shows no entry";
            return false;
        }
        if (!tap("mini_player_title")) {
            ADD_FAILURE() << "no tap on the mini player";
            return false;
        }
        const bool opened =
            waitUntil([&] { return dynamic_cast<player::FullPlayerViewController*>(presented()) && settled(); });
        if (!opened)
            ADD_FAILURE() << "shown over the root: " << (presented() ? typeid(*presented()).name() : "nothing");
        return opened;
    }

    // The in-app web page the root page opened for `path`, on screen.
    bool webPageShows(const std::string& path) {
        const std::string wanted = "https://" + host() + path;
        std::string shown = "nothing";
        const bool found = waitUntil([&] {
            application->window()->layoutIfNeeded();
            auto* navigation = dynamic_cast<platform::ui::NavigationController*>(presented());
            auto* page = navigation ? dynamic_cast<bridge::WebViewController*>(navigation->topViewController()) : nullptr;
            if (!page)
                return false;
            shown = page->url();
            return page->url() == wanted && page->view()->window() && settled();
        });
        if (!found)
            ADD_FAILURE() << "wanted the page " << wanted << "; shown: " << shown;
        return found;
    }
};

TEST_F(FullPlayerPathsTest, viewProfileAndUploaderTap_closeThePlayerAndTheRootPageOpensThePage) {
    ScriptedWebViews webViews;
    ASSERT_TRUE(launchToTheRootPagesLists());
    struct Case {
        const char* name;
        std::vector<std::string> taps;
        std::string path;
    };
    const Case cases[] = {
        {"menu, View Profile", {"full_player_menu_button", "player_menu_profile"}, "/dj-one/"},
        {"uploader", {"full_player_uploader_label"}, "/dj/one/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(openFullPlayer());
        ASSERT_TRUE(waitForView("full_player_uploader_label"));
        ASSERT_TRUE(waitUntil([&] {
            auto label = driver->find<platform::ui::Label>("full_player_uploader_label");
            return label && !label->text().empty();
        })) << "the record came";
        for (const auto& identifier : c.taps)
            ASSERT_TRUE(tap(identifier)) << identifier;
        EXPECT_TRUE(webPageShows(c.path)) << "the page is on screen";
        EXPECT_FALSE(dynamic_cast<player::FullPlayerViewController*>(presented())) << "the player has gone";

        // Closed again, for the next case.
        ASSERT_TRUE(waitUntil([&] { return settled(); }));
        application->rootContainer()->dismiss(platform::ui::Animated::No);
        ASSERT_TRUE(waitUntil([&] { return !presented(); }));
    }
}

// View Profile reaching the presenter while the player is already going
// (its close button was tapped): the page opens once that dismissal ends,
// not at once, when the root would refuse to present it.
TEST_F(FullPlayerPathsTest, pathAskedForWhileThePlayerIsAlreadyClosing_opensOnceItHasGone) {
    ScriptedWebViews webViews;
    ASSERT_TRUE(launchToTheRootPagesLists());
    ASSERT_TRUE(openFullPlayer());
    auto fullPlayer = std::dynamic_pointer_cast<player::FullPlayerViewController>(presented()->shared_from_this());
    ASSERT_TRUE(fullPlayer);
    ASSERT_TRUE(tap("full_player_close_button"));
    ASSERT_TRUE(fullPlayer->isBeingDismissed());
    auto delegate = fullPlayer->delegate().lock();
    ASSERT_TRUE(delegate);
    delegate->fullPlayerViewControllerRequestToDisplayPath(*fullPlayer, "/dj-one/");
    EXPECT_TRUE(webPageShows("/dj-one/"));
    EXPECT_FALSE(dynamic_cast<player::FullPlayerViewController*>(presented())) << "the player has gone";
}

// "Open in Browser" in the player's share sheet, on a desktop with no web
// browser: the program's window hands the link to the desktop, which finds
// no program for it; the app says so in its own toast, and no dialog of
// GTK's own comes up beside the window.
TEST_F(FullPlayerPathsTest, shareSheetsOpenInBrowser_withNoBrowser_saysSoInTheAppsOwnToast) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    if (GAppInfo* browser = g_app_info_get_default_for_uri_scheme("https")) {
        const std::string name = g_app_info_get_name(browser);
        g_object_unref(browser);
        GTEST_SKIP() << "a web browser is installed here (" << name << "): the link would open in it";
    }
    ScriptedWebViews webViews;
    ASSERT_TRUE(launchToTheRootPagesLists());
    platform::ui::gtk::GLibRunLoopBridge glib(loop());
    auto host = platform::ui::gtk::WindowHost::create(application->window(), {}, glib);
    ASSERT_TRUE(host) << host.error().text();
    (*host)->present();
    ASSERT_TRUE(openFullPlayer());
    ASSERT_TRUE(tap("full_player_menu_button"));
    ASSERT_TRUE(tap("player_menu_share"));
    ASSERT_TRUE(tap(platform::ui::ActivityViewController::openInBrowserActivity));

    auto toastShown = [&] {
        auto toast = views::FeedbackView::currentFeedbackView();
        return toast && toast->window() == application->window().get() && !toast->isHidden() &&
               toast->titleLabel()->accessibilityIdentifier() == views::OpenFailureFeedback::noBrowserIdentifier;
    };
    EXPECT_TRUE(waitUntil(toastShown)) << "the app's own toast";
    if (auto toast = views::FeedbackView::currentFeedbackView()) {
        EXPECT_EQ(toast->titleLabel()->text(), views::OpenFailureFeedback::noBrowserText);
    }
    const auto requests = platform::SystemOpener::shared().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().kind, platform::SystemOpener::Kind::WebPage);
    EXPECT_EQ(requests.back().url, "https://www.example.test/dj/one/");
    EXPECT_EQ(requests.back().outcome, platform::SystemOpener::Outcome::Failed);

    // The program's window is the only one on the display.
    GListModel* toplevels = gtk_window_get_toplevels();
    std::vector<std::string> others;
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
        if (window != GTK_WIDGET((*host)->gtkWindow()) && gtk_widget_get_visible(window)) {
            const char* title = gtk_window_get_title(GTK_WINDOW(window));
            others.push_back(std::string(G_OBJECT_TYPE_NAME(window)) + " \"" + (title ? title : "") + "\"");
        }
        g_object_unref(window);
    }
    EXPECT_TRUE(others.empty()) << others.front();
    views::FeedbackView::killCurrentFeedbackView();
    host->reset();
}

} // namespace
} // namespace quoravel::test
