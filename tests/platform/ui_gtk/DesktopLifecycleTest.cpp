/*
 * Drives a real GTK window and checks that focus, visibility and low-memory signals reach the
 * application's delegate as life cycle calls. The fixture wires a window host, a DesktopLifecycle
 * watching its GTK window and the shared Application to a recording delegate, all on a real run
 * loop bridged to GLib. Since GTK reports changes later, the tests wait for a state and then
 * compare the recorded calls. The mapping from window flags to state is also tested by itself,
 * without a display.
 */
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Color.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/controllers/ApplicationDelegate.h"
#include "platform/ui/gtk/DesktopLifecycle.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/ui/gtk/WindowHost.h"

#include "support/RunLoopFixture.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace quoravel;
using namespace quoravel::platform::ui;
using namespace std::chrono_literals;
using gtk::DesktopLifecycle;
using gtk::WindowHost;

namespace {

// What the application told its delegate, in order.
class RecordingDelegate : public ApplicationDelegate {
public:
    void applicationDidBecomeActive(Application&) override { calls.push_back("did become active"); }
    void applicationWillResignActive(Application&) override { calls.push_back("will resign active"); }
    void applicationDidEnterBackground(Application&) override { calls.push_back("did enter background"); }
    void applicationWillEnterForeground(Application&) override { calls.push_back("will enter foreground"); }
    void applicationDidReceiveMemoryWarning(Application&) override { calls.push_back("memory warning"); }
    std::vector<std::string> calls;
};

// The host's real GTK window on the virtual X display, followed by the
// desktop life cycle into the shared application.
class DesktopLifecycleTest : public test::RealRunLoopFixture {
protected:
    void SetUp() override {
        // A skip leaves SetUp here, but TearDown still runs, so it has to cope with a host and a
        // lifecycle that were not created.
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
        // The screen and the application are shared by the whole process. They are reset here and
        // again in TearDown so that no test starts from another's state or delegate.
        Screen::resetMain();
        Application::resetShared();
        Application::shared().setDelegate(delegate);
        root = Window::create({0, 0, 375, 667});
        root->setBackgroundColor(Color::white());
        root->makeKeyAndVisible();
        auto created = WindowHost::create(root, {}, glib);
        ASSERT_TRUE(created) << created.error().text();
        host = std::move(*created);
        // Created before the window is presented, so the lifecycle is already there when the
        // window is first shown and focused.
        lifecycle = std::make_unique<DesktopLifecycle>(host->gtkWindow(), Application::shared());
        host->present();
        // A drawn frame proves that the window is really up; the tests' focus and visibility
        // changes start from there.
        ASSERT_TRUE(waitUntil([&] { return host->framesDrawn() > 0; }));
    }
    void TearDown() override {
        // The lifecycle was built on the host's GTK window, so it goes before the host does.
        lifecycle.reset();
        // Set only if a test stopped between opening its second window and closing it.
        if (other)
            gtk_window_destroy(other);
        host.reset();
        // The condition stays false, so the loop runs for the full 30 ms and handles what closing
        // the windows has queued before the shared objects are reset.
        loop().runUntil([] { return false; }, 30ms);
        Application::resetShared();
        Screen::resetMain();
    }
    bool reaches(ApplicationState state) {
        return waitUntil([&] { return Application::shared().state() == state; });
    }

    // Declared before the host, which is created with it: members are destroyed in reverse order,
    // so the bridge outlives the host even without the reset in TearDown.
    gtk::GLibRunLoopBridge glib{loop()};
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<Window> root;
    std::unique_ptr<WindowHost> host;
    std::unique_ptr<DesktopLifecycle> lifecycle;
    GtkWindow* other = nullptr;
};

} // namespace

TEST(DesktopLifecycleMapping, focusShowingAndMinimising_giveTheState) {
    struct Case {
        bool focused, shown, minimised;
        ApplicationState state;
    };
    // Focus matters only for a window that is shown and not minimised, where it separates Active
    // from Inactive. A minimised or hidden window is in the background even if it counts as
    // focused.
    const Case cases[] = {
        {true, true, false, ApplicationState::Active},      {false, true, false, ApplicationState::Inactive},
        {true, true, true, ApplicationState::Background},   {false, true, true, ApplicationState::Background},
        {true, false, false, ApplicationState::Background}, {false, false, false, ApplicationState::Background},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopLifecycle::stateFor(c.focused, c.shown, c.minimised), c.state)
            << c.focused << c.shown << c.minimised;
}

TEST_F(DesktopLifecycleTest, focusedWindow_isActive_anotherWindowsFocus_makesItInactive_andBack) {
    ASSERT_TRUE(reaches(ApplicationState::Active)) << "the shown window has the focus";
    EXPECT_EQ(delegate->calls.back(), "did become active");
    delegate->calls.clear();

    other = GTK_WINDOW(gtk_window_new());
    gtk_window_present(other);
    ASSERT_TRUE(reaches(ApplicationState::Inactive));
    EXPECT_EQ(delegate->calls.back(), "will resign active");

    // The pointer is cleared as the window is destroyed, so TearDown won't destroy it a second
    // time if a later check fails.
    gtk_window_destroy(std::exchange(other, nullptr));
    gtk_window_present(host->gtkWindow());
    ASSERT_TRUE(reaches(ApplicationState::Active));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"will resign active", "did become active"}));
}

TEST_F(DesktopLifecycleTest, hiddenWindow_goesToTheBackground_showingItAgain_comesToTheForeground) {
    ASSERT_TRUE(reaches(ApplicationState::Active));
    delegate->calls.clear();
    gtk_widget_set_visible(GTK_WIDGET(host->gtkWindow()), FALSE);
    ASSERT_TRUE(reaches(ApplicationState::Background));
    // The whole list is compared, not just its end: going to the background must pass through
    // resigning active, and must do so once.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"will resign active", "did enter background"}));

    host->present();
    ASSERT_TRUE(reaches(ApplicationState::Active));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"will resign active", "did enter background",
                                                         "will enter foreground", "did become active"}));
}

TEST_F(DesktopLifecycleTest, lowMemoryWarning_ofTheSystemsMonitor_becomesAMemoryWarning) {
    ASSERT_TRUE(lifecycle->memoryMonitor());
    int posted = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        Application::didReceiveMemoryWarningNotification, nullptr, [&](const platform::Notification&) { ++posted; });
    // Emits the signal by hand on the lifecycle's own monitor, so the test needs no real shortage
    // of memory. The warning must arrive both as a notification and as a delegate call.
    g_signal_emit_by_name(lifecycle->memoryMonitor(), "low-memory-warning", G_MEMORY_MONITOR_WARNING_LEVEL_LOW);
    ASSERT_TRUE(waitUntil([&] { return posted == 1; }));
    EXPECT_EQ(delegate->calls.back(), "memory warning");

    // Once the lifecycle is gone, the monitor's warnings reach nobody.
    GMemoryMonitor* monitor = G_MEMORY_MONITOR(g_object_ref(lifecycle->memoryMonitor()));
    lifecycle.reset();
    g_signal_emit_by_name(monitor, "low-memory-warning", G_MEMORY_MONITOR_WARNING_LEVEL_CRITICAL);
    // Runs the loop for 50 ms so that a warning delivered late would still be counted before the
    // check.
    loop().runUntil([] { return false; }, 50ms);
    EXPECT_EQ(posted, 1);
    g_object_unref(monitor);
}
