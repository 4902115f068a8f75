#include "road/RoadFixture.h"

#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/ui/gtk/WindowHost.h"
#include "support/gtk/XTestPointer.h"

#include <gtk/gtk.h>

namespace quoravel::test {
namespace {

// The same program in a real GTK window on the (virtual) X display, with
// clicks made by the X server's pointer, as a person's would come.
class WindowRoadTest : public RoadFixture {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
        RoadFixture::SetUp();
    }
    void TearDown() override {
        host.reset();
        RoadFixture::TearDown();
    }

    // The application as the program shows it: launched, then its key
    // window in a GTK window, brought to the front.
    void show() {
        launch();
        auto made = platform::ui::gtk::WindowHost::create(application->window(), {}, glib);
        ASSERT_TRUE(made) << made.error().text();
        host = std::move(*made);
        host->present();
        platform::ui::Application::shared().setState(platform::ui::ApplicationState::Active);
        host->setNeedsDisplay();
        host->setPointerHandler([this](const platform::ui::gtk::PointerEvent&) { ++pointerEvents; });
        area = gtk_widget_get_first_child(gtk_window_get_child(host->gtkWindow()));
        ASSERT_NE(area, nullptr);
        ASSERT_TRUE(waitUntil([&] { return gtk_widget_get_mapped(area) && host->framesDrawn() > 0; }));
    }

    // The centre of the view once a tap there would land on it (as a person
    // waits for a button to settle before pressing it), in the window's space.
    std::optional<platform::ui::Point> tappableCentre(const std::string& identifier) {
        std::optional<platform::ui::Point> found;
        waitUntil([&] {
            auto window = application->window();
            window->layoutIfNeeded();
            auto view = window->viewWithAccessibilityIdentifier(identifier);
            if (!view)
                return false;
            auto centre = view->convertPointTo({view->bounds().size.width / 2, view->bounds().size.height / 2}, nullptr);
            // The view itself, a part of it, or the view that handles its
            // touches (a page's elements are pressed through the page's view),
            // not something over it.
            auto* hit = window->hitTest(centre);
            if (!hit || !(hit == view.get() || hit->isDescendantOf(view.get()) || view->isDescendantOf(hit)))
                return false;
            // Nor while it is on a screen still dissolving in, which takes no
            // touch (the lists may come before the swap from the login
            // screen has ended).
            for (auto* v = view.get(); v; v = v->superview())
                if (v->layer().animationBlocksInteraction())
                    return false;
            found = centre;
            return true;
        });
        return found;
    }

    // A click at the centre of the view through the X server; false when the
    // display takes no synthetic pointer or another window covers ours.
    bool click(platform::ui::Point centre) { return xtestClick(area, centre.x, centre.y); }

    platform::ui::gtk::GLibRunLoopBridge glib{loop()};
    std::unique_ptr<platform::ui::gtk::WindowHost> host;
    GtkWidget* area = nullptr;
    int pointerEvents = 0;
};

TEST_F(WindowRoadTest, inTheWindow_logInAndPlay_miniPlayerNamesTheSetwave) {
    show();
    if (HasFatalFailure())
        return;
    auto emailButton = tappableCentre("login_with_email_button");
    ASSERT_TRUE(emailButton) << "the e-mail login button can be tapped";
    if (!click(*emailButton))
        GTEST_SKIP() << "no X11 display with the XTEST extension, or another window covers ours";
    for (auto [identifier, text] :
         {std::pair{"login_email_field", "tester@quoravel.test"}, {"login_password_field", "right-password"}}) {
        ASSERT_TRUE(waitForView(identifier)) << "the click opened the e-mail form";
        driver->find<nativescreens::QVTextField>(identifier)->underlyingTextField()->setTextFromInput(text);
    }
    runFor(std::chrono::milliseconds(300));
    auto loginButton = tappableCentre("login_button");
    ASSERT_TRUE(loginButton) << "the login button can be tapped";
    ASSERT_TRUE(click(*loginButton));

    bool listed = waitForView("setwave_title_11");
    picture("window-01-root-page");
    ASSERT_TRUE(listed) << "the root page shows the lists: " << pageProblem() << "; pointer events " << pointerEvents
                        << (AppProperties::currentAccessToken() ? ", logged in" : ", not logged in");
    auto row = tappableCentre("setwave_title_11");
    ASSERT_TRUE(row) << "the row can be tapped";
    ASSERT_TRUE(click(*row));
    ASSERT_TRUE(waitUntil([&] { return currentKey() == "/maker/first-tone/"; }, std::chrono::seconds(30)))
        << "the click on the row played it";
    ASSERT_TRUE(waitUntil([&] { return miniPlayerShows("First Tone"); }, std::chrono::seconds(30)))
        << "the mini player names the playing setwave";
    ASSERT_TRUE(waitUntil([&] { return media()->currentTime().value_or(0) > 1; }, std::chrono::seconds(60)))
        << "the setwave plays";
    picture("window-02-playing");
}

} // namespace
} // namespace quoravel::test
