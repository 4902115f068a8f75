#include "platform/ui/BackdropLayer.h"
#include "platform/ui/Color.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/animation/Animation.h"
#include "platform/ui/animation/Animator.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/input/TouchDispatcher.h"
#include "platform/ui/scroll/ScrollView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/ui/gtk/WindowHost.h"
#include "platform/ui/text/TextField.h"
#include "platform/ui/controllers/AlertController.h"
#include "platform/ui/controllers/AlertView.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewHosting.h"
#include "views/FeedbackView.h"

#include "support/gtk/XDamageWatch.h"
#include "support/gtk/XTestPointer.h"
#include "support/gtk/XWindowClose.h"
#include "support/gtk/XWindowPicture.h"
#include "support/RunLoopFixture.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>

using namespace quoravel;
using namespace quoravel::platform::ui;
using namespace std::chrono_literals;
using gtk::WindowHost;

namespace {

// A real GTK window on the virtual X display.
class WindowHostFixture : public test::RealRunLoopFixture {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
        Screen::resetMain();
        root = Window::create({0, 0, 375, 667});
        root->setBackgroundColor(Color::white());
        root->makeKeyAndVisible();
        auto created = WindowHost::create(root, {}, glib);
        ASSERT_TRUE(created) << created.error().text();
        host = std::move(*created);
        host->present();
        ASSERT_TRUE(waitUntil([&] { return host->framesDrawn() > 0; }));
    }
    void TearDown() override {
        host.reset();
        loop().runUntil([] { return false; }, 30ms);
        // The shared application keeps the window made key, and with it
        // every controller shown in it, for the tests after this one.
        Application::resetShared();
        Screen::resetMain();
    }

    gtk::GLibRunLoopBridge glib{loop()};
    std::shared_ptr<Window> root;
    std::unique_ptr<WindowHost> host;
};

} // namespace

TEST_F(WindowHostFixture, windowSize_becomesScreenAndRootFrame_orientationFollowsAspect) {
    EXPECT_EQ(Screen::main().bounds.width(), 375);
    EXPECT_EQ(Screen::main().bounds.height(), 667);
    EXPECT_EQ(root->frame().width(), 375);
    EXPECT_GE(Screen::main().scale, 1);
    std::vector<InterfaceOrientation> turns;
    host->setOrientationHandler([&](InterfaceOrientation o) { turns.push_back(o); });
    gtk_window_set_default_size(host->gtkWindow(), 667, 375);
    gtk_widget_queue_resize(GTK_WIDGET(host->gtkWindow()));
    ASSERT_TRUE(waitUntil([&] { return !turns.empty(); }));
    EXPECT_EQ(turns.back(), InterfaceOrientation::LandscapeLeft);
    EXPECT_EQ(Screen::main().orientation, InterfaceOrientation::LandscapeLeft);
    EXPECT_GT(root->frame().width(), root->frame().height());
}

TEST_F(WindowHostFixture, idleWindow_drawsNoFrames_workOnLoopRedraws) {
    loop().runUntil([] { return false; }, 100ms);
    std::size_t idle = host->framesDrawn();
    std::size_t requestsBefore = host->redrawRequests();
    loop().runUntil([] { return false; }, 200ms);
    EXPECT_EQ(host->framesDrawn(), idle);
    EXPECT_EQ(host->redrawRequests(), requestsBefore);
    bool ran = false;
    loop().post([&] {
        ran = true;
        root->setBackgroundColor(Color::black());
    });
    EXPECT_TRUE(waitUntil([&] { return ran; }));
    EXPECT_GT(host->redrawRequests(), requestsBefore);
    EXPECT_TRUE(waitUntil([&] { return host->framesDrawn() > idle; }));
}

TEST_F(WindowHostFixture, textField_entryKeptInStepBothWays_focusFollowsFirstResponder) {
    auto field = TextField::create({20, 100, 200, 40});
    field->setPlaceholder("E-mail");
    field->setKeyboardKind(KeyboardKind::EmailAddress);
    field->setAutocapitalization(AutocapitalizationKind::None);
    field->setAutocorrection(AutocorrectionKind::No);
    field->setReturnKeyKind(ReturnKeyKind::Done);
    root->addSubview(field);
    host->attachTextField(field);
    GtkWidget* entry = host->widgetFor(field.get());
    ASSERT_TRUE(entry);
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(entry)), "E-mail");
    EXPECT_EQ(gtk_entry_get_input_purpose(GTK_ENTRY(entry)), GTK_INPUT_PURPOSE_EMAIL);
    EXPECT_TRUE(gtk_entry_get_input_hints(GTK_ENTRY(entry)) & GTK_INPUT_HINT_NO_SPELLCHECK);
    EXPECT_FALSE(gtk_entry_get_input_hints(GTK_ENTRY(entry)) & GTK_INPUT_HINT_UPPERCASE_SENTENCES);

    gtk_editable_set_text(GTK_EDITABLE(entry), "me@example.com");
    EXPECT_EQ(field->text(), "me@example.com");
    field->setText("other@example.com");
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "other@example.com");
    field->setSecureTextEntry(true);
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(entry)));

    ASSERT_TRUE(waitUntil([&] { return gtk_widget_get_mapped(entry); }));
    auto focusInEntry = [&] {
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(host->gtkWindow()));
        return focus && (focus == entry || gtk_widget_is_ancestor(focus, entry));
    };
    field->becomeFirstResponder();
    EXPECT_TRUE(focusInEntry());
    field->resignFirstResponder();
    EXPECT_FALSE(focusInEntry());
    // Focus given on screen makes the field first responder.
    gtk_widget_grab_focus(entry);
    EXPECT_TRUE(field->isFirstResponder());
    field->resignFirstResponder();
}

TEST_F(WindowHostFixture, overlay_clippedToClippingAncestor_hiddenWithIt) {
    auto box = View::create({100, 100, 100, 100});
    box->setClipsToBounds(true);
    root->addSubview(box);
    auto inner = View::create({50, 50, 200, 200}); // only its top left 50×50 shows
    box->addSubview(inner);
    GtkWidget* label = gtk_label_new("x");
    host->attachWidget(inner, label);
    GtkWidget* clip = gtk_widget_get_parent(label);
    int w = 0, h = 0;
    gtk_widget_get_size_request(clip, &w, &h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 50);
    gtk_widget_get_size_request(label, &w, &h);
    EXPECT_EQ(w, 200);
    box->setHidden(true);
    host->syncOverlays();
    EXPECT_FALSE(gtk_widget_get_visible(clip));
    inner.reset();
    box->removeFromSuperview();
    box.reset();
    host->syncOverlays();
    EXPECT_EQ(host->widgetFor(nullptr), nullptr);
}

TEST_F(WindowHostFixture, pointerAndTouchInput_becomeTouchesOfTheViewsUnderThem) {
    auto button = Button::create(ButtonType::Custom, {20, 20, 100, 44});
    int upInside = 0, cancelled = 0;
    button->addTarget([&](Control&) { ++upInside; }, ControlEvent::TouchUpInside);
    button->addTarget([&](Control&) { ++cancelled; }, ControlEvent::TouchCancel);
    root->addSubview(button);
    auto scroll = std::make_shared<ScrollView>(Rect{0, 200, 375, 400});
    scroll->setContentSize({375, 4000});
    root->addSubview(scroll);
    root->layoutIfNeeded();
    std::vector<gtk::PointerPhase> observed;
    host->setPointerHandler([&](const gtk::PointerEvent& e) { observed.push_back(e.phase); });

    // The primary button: a press and release on the button is a tap.
    host->handlePointer({gtk::PointerPhase::Began, {60, 40}, 0});
    EXPECT_EQ(host->dispatcher().activeTouchCount(), 1u);
    EXPECT_TRUE(button->isHighlighted());
    host->handlePointer({gtk::PointerPhase::Ended, {60, 40}, 0});
    EXPECT_EQ(upInside, 1);
    EXPECT_EQ(host->dispatcher().activeTouchCount(), 0u);
    EXPECT_EQ(observed.size(), 2u);

    // A press that went down beside the button stays with what it hit:
    // lifting over the button taps nothing.
    host->handlePointer({gtk::PointerPhase::Began, {300, 100}, 0});
    host->handlePointer({gtk::PointerPhase::Moved, {60, 40}, 0});
    host->handlePointer({gtk::PointerPhase::Ended, {60, 40}, 0});
    EXPECT_EQ(upInside, 1);
    EXPECT_EQ(host->dispatcher().activeTouchCount(), 0u);
    // Moves and lifts of a finger that never went down are dropped.
    host->handlePointer({gtk::PointerPhase::Moved, {60, 40}, 9});
    host->handlePointer({gtk::PointerPhase::Ended, {60, 40}, 9});
    EXPECT_EQ(upInside, 1);

    // A touch sequence dragging over the scroll view scrolls it.
    const std::uintptr_t finger = 7;
    host->handlePointer({gtk::PointerPhase::Began, {180, 500}, finger});
    for (int i = 1; i <= 10; ++i)
        host->handlePointer({gtk::PointerPhase::Moved, {180, 500.0 - 20 * i}, finger});
    EXPECT_TRUE(scroll->isDragging());
    EXPECT_GT(scroll->contentOffset().y, 100);
    host->handlePointer({gtk::PointerPhase::Cancelled, {180, 300}, finger});
    EXPECT_FALSE(scroll->isDragging());
    EXPECT_EQ(host->dispatcher().activeTouchCount(), 0u);

    // A touch the system takes away cancels the control's tracking.
    host->handlePointer({gtk::PointerPhase::Began, {60, 40}, 3});
    host->cancelTouches();
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(button->isHighlighted());
    EXPECT_EQ(upInside, 1);
}

TEST_F(WindowHostFixture, realClickOnTheDisplay_tapsTheButtonUnderIt) {
    auto button = Button::create(ButtonType::Custom, {20, 20, 100, 44});
    int upInside = 0;
    button->addTarget([&](Control&) { ++upInside; }, ControlEvent::TouchUpInside);
    root->addSubview(button);
    std::vector<gtk::PointerPhase> observed;
    host->setPointerHandler([&](const gtk::PointerEvent& e) { observed.push_back(e.phase); });
    GtkWidget* area = gtk_widget_get_first_child(gtk_window_get_child(host->gtkWindow()));
    ASSERT_TRUE(area);
    ASSERT_TRUE(waitUntil([&] { return gtk_widget_get_mapped(area); }));
    if (!test::xtestClick(area, 70, 42))
        GTEST_SKIP() << "no X11 display with the XTEST extension, or another window covers ours";
    ASSERT_TRUE(waitUntil([&] { return upInside == 1; }));
    EXPECT_EQ(observed, (std::vector<gtk::PointerPhase>{gtk::PointerPhase::Began, gtk::PointerPhase::Ended}));
    EXPECT_EQ(host->dispatcher().activeTouchCount(), 0u);
}

TEST_F(WindowHostFixture, wheel_scrollsTheScrollViewUnderThePointer) {
    auto upper = std::make_shared<ScrollView>(Rect{0, 0, 375, 300});
    upper->setContentSize({375, 1000});
    auto lower = std::make_shared<ScrollView>(Rect{0, 300, 375, 300});
    lower->setContentSize({375, 1000});
    root->addSubview(upper);
    root->addSubview(lower);
    root->layoutIfNeeded();
    Point seen{};
    host->setScrollHandler([&](Point, Point delta) { seen = delta; });
    EXPECT_TRUE(host->handleScroll({100, 400}, {0, 80}));
    EXPECT_EQ(lower->contentOffset().y, 80);
    EXPECT_EQ(upper->contentOffset().y, 0);
    EXPECT_EQ(seen.y, 80);
    // Sideways there is nothing to scroll; below both, nothing is there.
    EXPECT_FALSE(host->handleScroll({100, 100}, {40, 0}));
    EXPECT_FALSE(host->handleScroll({100, 640}, {0, 40}));
    EXPECT_EQ(upper->contentOffset().y, 0);
}

TEST_F(WindowHostFixture, windowClosedMidAnimation_touchesCancelled_shutsDownCleanly) {
    auto button = Button::create(ButtonType::Custom, {20, 20, 100, 44});
    int cancelled = 0;
    button->addTarget([&](Control&) { ++cancelled; }, ControlEvent::TouchCancel);
    root->addSubview(button);
    auto scroll = std::make_shared<ScrollView>(Rect{0, 200, 375, 400});
    scroll->setContentSize({375, 4000});
    root->addSubview(scroll);
    root->layoutIfNeeded();
    const std::size_t idle = Animator::shared().activityCount();
    std::optional<bool> finished;
    auto fading = View::create({200, 20, 100, 44});
    root->addSubview(fading);
    View::animate(5.0, [&] { fading->setAlpha(0.2); }, [&](bool done) { finished = done; });
    scroll->setContentOffset({0, 3000}, Animated::Yes);
    host->handlePointer({gtk::PointerPhase::Began, {60, 40}, 0});
    ASSERT_GT(Animator::shared().activityCount(), idle);
    ASSERT_TRUE(waitUntil([&] { return scroll->contentOffset().y > 0; }));

    gtk_window_destroy(host->gtkWindow());
    EXPECT_FALSE(host->isOpen());
    EXPECT_EQ(cancelled, 1);
    host.reset();
    // The model lives on without its window and winds down on its own.
    scroll->removeFromSuperview();
    scroll.reset();
    fading->layer().removeAllAnimations();
    ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
    EXPECT_FALSE(*finished);
    EXPECT_EQ(Animator::shared().activityCount(), idle);
}

// Another X client destroys the window outright, as `xdotool windowclose`
// does: GTK by itself ends the process there, on the X errors for requests
// still on their way to the gone window, or, where none were (its GL
// renderer under a window manager), on an assertion as it takes down the
// surface it reads was destroyed. Either way the host tells its close
// handler while the window still stands, lets the window go, and the
// process carries on: a new window on the same display draws. So too when
// the window destroyed is GDK's hidden leader of the process's windows
// (with the GL renderer, the same assertion): the window it leads ends as
// closed. Last, as the leader is gone for the rest of the process.
TEST_F(WindowHostFixture, windowDestroyedByAnotherClient_endsAsAClose_andTheProcessCarriesOn) {
    struct Case {
        const char* name;
        int (*destroy)(pid_t);
    };
    for (const Case& c : {Case{"destroyed (errors for the gone window come first)", test::xDestroyWindowsOf},
                          Case{"told of it before any error", test::xTellWindowsDestroyedOf},
                          Case{"its hidden leader destroyed", test::xDestroyLeaderWindowOf}}) {
        SCOPED_TRACE(c.name);
        int closes = 0;
        bool openWhenTold = false;
        host->setCloseHandler([&] {
            ++closes;
            openWhenTold = host->isOpen();
        });
        ASSERT_EQ(c.destroy(::getpid()), 1) << "the fixture's window, by this process's X client";
        ASSERT_TRUE(waitUntil([&] { return !host->isOpen(); }));
        EXPECT_EQ(closes, 1);
        EXPECT_TRUE(openWhenTold);
        // Frames asked for on their way to the gone window change nothing.
        root->setBackgroundColor(Color::black());
        loop().runUntil([] { return false; }, 200ms);
        host.reset();

        auto created = WindowHost::create(root, {}, glib);
        ASSERT_TRUE(created) << created.error().text();
        host = std::move(*created);
        host->present();
        EXPECT_TRUE(waitUntil([&] { return host->framesDrawn() > 0; }));
        EXPECT_TRUE(host->isOpen());
    }
}

TEST_F(WindowHostFixture, opener_isTheProgramsOne_refusesLocalThings_andLeavesWithTheHost) {
    auto& opener = platform::SystemOpener::shared();
    EXPECT_EQ(&host->opener(), &opener);
    std::size_t before = opener.requests().size();
    EXPECT_FALSE(opener.openUrl("file:///etc/passwd"));
    EXPECT_FALSE(opener.openUrl("javascript:alert(1)"));
    ASSERT_EQ(opener.requests().size(), before + 2);
    EXPECT_EQ(opener.requests()[before].outcome, platform::SystemOpener::Outcome::Refused);
    // Without the window nothing is handed to the desktop, only recorded.
    host.reset();
    EXPECT_TRUE(opener.openUrl("mailto:help@quoravel.com?subject=Hi"));
    ASSERT_EQ(opener.requests().size(), before + 3);
    EXPECT_EQ(opener.requests()[before + 2].kind, platform::SystemOpener::Kind::Mail);
    EXPECT_EQ(opener.requests()[before + 2].outcome, platform::SystemOpener::Outcome::Recorded);
    opener.reset();
}

namespace {
// A spinner's turning: half a turn every 0.6 s, cumulative, for 10000 passes.
void turn(View& view) {
    auto rotation = BasicAnimation::create("transform.rotation.z");
    rotation->toValue = 3.14159265358979;
    rotation->duration = 0.6;
    rotation->cumulative = true;
    rotation->repeatCount = 10000;
    view.layer().addAnimation(rotation, "rotationAnimation");
}
} // namespace

TEST_F(WindowHostFixture, stillWindow_hiddenSpinnersAndLoopWork_drawNothing_aShownSpinnerDrawsEachFrame) {
    // Turning from creation at alpha 0, as the app's older spinners do, and
    // one inside a hidden view.
    auto spinner = View::create({20, 20, 20, 20});
    spinner->setBackgroundColor(Color::black());
    spinner->setAlpha(0);
    root->addSubview(spinner);
    turn(*spinner);
    auto hiddenBox = View::create({100, 100, 50, 50});
    hiddenBox->setHidden(true);
    root->addSubview(hiddenBox);
    auto inHidden = View::create({0, 0, 20, 20});
    hiddenBox->addSubview(inHidden);
    turn(*inHidden);
    // Work on the loop that changes nothing shown: a timer, posts, a change
    // to a view outside the window.
    auto offWindow = View::create({0, 0, 10, 10});
    int fired = 0;
    auto timer = loop().scheduleTimer(10ms, platform::Repeats::Yes, [&] {
        ++fired;
        offWindow->setBackgroundColor(fired % 2 ? Color::black() : Color::white());
        loop().post([] {});
    });
    loop().runUntil([] { return false; }, 100ms); // what was added is drawn
    const std::size_t drawn = host->framesDrawn();
    const std::size_t asked = host->redrawRequests();
    loop().runUntil([] { return false; }, 300ms);
    EXPECT_GT(fired, 10);
    EXPECT_EQ(host->framesDrawn(), drawn);
    EXPECT_EQ(host->redrawRequests(), asked);
    timer.invalidate();

    spinner->setAlpha(1);
    EXPECT_TRUE(waitUntil([&] { return host->framesDrawn() >= drawn + 5; })) << "a shown spinner is drawn as it turns";
    spinner->setAlpha(0);
    loop().runUntil([] { return false; }, 100ms);
    const std::size_t settled = host->framesDrawn();
    loop().runUntil([] { return false; }, 200ms);
    EXPECT_EQ(host->framesDrawn(), settled) << "hidden again: no more frames";
}

namespace {
// The host on a loop whose clock only the test moves.
class VirtualClockHostFixture : public test::RunLoopFixture {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
        Screen::resetMain();
        root = Window::create({0, 0, 375, 667});
        root->makeKeyAndVisible();
        auto created = WindowHost::create(root, {}, glib);
        ASSERT_TRUE(created) << created.error().text();
        host = std::move(*created);
    }
    void TearDown() override {
        host.reset();
        Application::resetShared();
        Screen::resetMain();
    }

    gtk::GLibRunLoopBridge glib{loop()};
    std::shared_ptr<Window> root;
    std::unique_ptr<WindowHost> host;
};

// Tests that read back what the X server shows, or what it was sent: another
// program's window mapped over this one (tests run side by side on one
// display, without a window manager, all at the origin) would show in the
// picture or send an exposure's repaint. They run on a display of their own.
class ScreenReadingHostFixture : public VirtualClockHostFixture {};
} // namespace

TEST_F(VirtualClockHostFixture, textFields_getTheirEntryAsTheyEnterTheWindow_withoutATimer) {
    auto early = TextField::create({20, 20, 200, 40});
    root->addSubview(early);
    EXPECT_TRUE(host->widgetFor(early.get())) << "at once, before the clock moves";

    // A screen built off the window, then put in: each field in it, however deep.
    auto screen = View::create({0, 0, 375, 667});
    auto form = View::create({0, 100, 375, 300});
    auto email = TextField::create({20, 20, 300, 40});
    auto password = TextField::create({20, 80, 300, 40});
    form->addSubview(email);
    form->addSubview(password);
    screen->addSubview(form);
    EXPECT_FALSE(host->widgetFor(email.get())) << "not in the window yet";
    root->addSubview(screen);
    GtkWidget* emailEntry = host->widgetFor(email.get());
    EXPECT_TRUE(emailEntry);
    EXPECT_TRUE(host->widgetFor(password.get()));
    EXPECT_FALSE(loop().nextTimerTime()) << "nothing polls for fields";

    // Out and in again, or attached by hand as well: still the one entry.
    screen->removeFromSuperview();
    root->addSubview(screen);
    host->attachTextField(email);
    EXPECT_EQ(host->widgetFor(email.get()), emailEntry);
    email->setText("me@example.com");
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(emailEntry)), "me@example.com");
}

namespace {
// Runs GLib (GTK's frame clock) until `done`, or fails after a real deadline.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Wakes the iteration when GTK has nothing due sooner.
        GSource* guard = g_timeout_source_new(5);
        g_source_set_callback(guard, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(guard, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(guard);
        g_source_unref(guard);
    }
    return true;
}

// Pixels of the two pictures that differ by more than a rounding step.
int differingPixels(cairo_surface_t* shown, const Image& rendered) {
    cairo_surface_flush(shown);
    const int width = cairo_image_surface_get_width(shown), height = cairo_image_surface_get_height(shown);
    const int stride = cairo_image_surface_get_stride(shown);
    const unsigned char* data = cairo_image_surface_get_data(shown);
    int differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto px = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
            const double a = ((px >> 24) & 0xff) / 255.0;
            auto channel = [&](int shift) { return a > 0 ? ((px >> shift) & 0xff) / 255.0 / a : 0.0; };
            const Color c = rendered.pixel(x, y);
            if (std::abs(channel(16) - c.red) > 0.02 || std::abs(channel(8) - c.green) > 0.02 ||
                std::abs(channel(0) - c.blue) > 0.02 || std::abs(a - c.alpha) > 0.02)
                ++differing;
        }
    return differing;
}
// Pixels that the X server shows in the window other than the host's
// picture (opaque there); -1 when the two differ in size or the screen's
// picture cannot be read.
int differingOnScreen(WindowHost& host) {
    const auto screen = test::xWindowPicture(GTK_WIDGET(host.gtkWindow()));
    cairo_surface_t* shown = host.picture();
    cairo_surface_flush(shown);
    const int width = cairo_image_surface_get_width(shown), height = cairo_image_surface_get_height(shown);
    if (screen.width != width || screen.height != height)
        return -1;
    const int stride = cairo_image_surface_get_stride(shown);
    const unsigned char* data = cairo_image_surface_get_data(shown);
    int differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto ours = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
            const auto theirs = screen.at(x, y);
            for (int shift : {0, 8, 16})
                if (std::abs(int((ours >> shift) & 0xff) - int((theirs >> shift) & 0xff)) > 2) {
                    ++differing;
                    break;
                }
        }
    return differing;
}
} // namespace

TEST_F(VirtualClockHostFixture, turningSpinner_repaintsOnlyAroundIt_andTheWindowShowsWhatAWholeRenderShows) {
    root->setBackgroundColor(Color::white());
    // A card with a shadow, a spinner turning over its corner and a blur
    // over part of both: repainting in parts must not show seams.
    auto card = View::create({30, 30, 120, 120});
    card->setBackgroundColor(Color(0.8, 0.85, 0.9));
    card->layer().setCornerRadius(10);
    card->layer().setShadowOpacity(0.6);
    card->layer().setShadowRadius(8);
    card->layer().setShadowOffset({0, 3});
    root->addSubview(card);
    auto spinner = View::create({140, 140, 24, 24});
    spinner->setBackgroundColor(Color(0.9, 0.1, 0.1));
    auto mark = View::create({0, 0, 12, 6});
    mark->setBackgroundColor(Color::black());
    spinner->addSubview(mark);
    root->addSubview(spinner);
    turn(*spinner);
    auto blur = BackdropLayer::create();
    blur->setFrame({150, 120, 100, 50});
    blur->setBlurRadius(6);
    blur->setTint(Color(1, 1, 1, 0.3));
    root->layer().addSublayer(blur);
    host->present();
    ASSERT_TRUE(pumpUntil([&] { return host->framesDrawn() >= 2 && host->picture(); }));

    for (int step = 1; step <= 6; ++step) {
        SCOPED_TRACE(step);
        advance(std::chrono::milliseconds(70));
        const std::size_t before = host->framesDrawn();
        ASSERT_TRUE(pumpUntil([&] { return host->framesDrawn() >= before + 2; }));
        const double whole = root->bounds().width() * root->bounds().height();
        EXPECT_LT(host->lastDrawnArea(), whole / 5) << "only around the spinner (and the blur over it)";
        auto rendered = render::Renderer::render(*root, cairo_image_surface_get_width(host->picture()) /
                                                           root->bounds().width());
        ASSERT_TRUE(rendered);
        EXPECT_EQ(differingPixels(host->picture(), *rendered), 0);
    }
    spinner->layer().removeAllAnimations();
}

namespace {
std::shared_ptr<const Image> solidPicture(double r, double g, double b, int width, int height) {
    std::vector<std::uint8_t> px;
    for (int i = 0; i < width * height; ++i)
        px.insert(px.end(), {std::uint8_t(r * 255), std::uint8_t(g * 255), std::uint8_t(b * 255), 255});
    return Image::fromBitmap(*platform::Image::fromRgba(width, height, std::move(px)), 1);
}
} // namespace

// An alert over a form: its see-through backdrop covers the fields, and
// their entries (GTK widgets over the window's picture) would shine through
// undimmed, a field's text over the alert's box. Under it the entries hide
// and the fields draw their own text, dimmed with the rest; once it goes,
// the entries show the text again and the fields draw none of it.
TEST_F(ScreenReadingHostFixture, entriesUnderAModalsBackdrop_hide_andTheirFieldsDrawTheText) {
    root->setBackgroundColor(Color::white());
    auto email = TextField::create({20, 100, 300, 40});
    email->setText("demo@quoravel.test");
    auto password = TextField::create({20, 160, 300, 40});
    password->setText("listen-locally");
    password->setSecureTextEntry(true);
    root->addSubview(email);
    root->addSubview(password);
    host->attachTextField(email);
    host->attachTextField(password);
    host->present();
    ASSERT_TRUE(pumpUntil([&] { return host->framesDrawn() >= 1 && host->picture(); }));
    auto entryShown = [&](const TextField& field) {
        return gtk_widget_get_visible(gtk_widget_get_parent(host->widgetFor(&field)));
    };
    auto windowShowsWholeRender = [&] {
        const std::size_t before = host->framesDrawn();
        host->syncOverlays();
        if (!pumpUntil([&] { return host->framesDrawn() > before; }))
            return -1;
        auto rendered = render::Renderer::render(*root, cairo_image_surface_get_width(host->picture()) /
                                                           root->bounds().width());
        return rendered ? differingPixels(host->picture(), *rendered) : -1;
    };
    EXPECT_TRUE(entryShown(*email) && entryShown(*password));
    EXPECT_TRUE(email->isMirroredOnScreen() && password->isMirroredOnScreen());

    auto backdrop = View::create({0, 0, 375, 667});
    backdrop->setBackgroundColor(Color::black(0.4));
    auto box = View::create({50, 80, 270, 120});
    box->setBackgroundColor(Color::white(0.97));
    backdrop->addSubview(box);
    // As a presentation places it: inside a container of no colour.
    auto container = View::create({0, 0, 375, 667});
    container->addSubview(backdrop);
    root->addSubview(container);
    EXPECT_EQ(windowShowsWholeRender(), 0) << "the fields' own text is in the picture";
    EXPECT_FALSE(entryShown(*email));
    EXPECT_FALSE(entryShown(*password));
    EXPECT_FALSE(email->isMirroredOnScreen() || password->isMirroredOnScreen());

    container->removeFromSuperview();
    EXPECT_EQ(windowShowsWholeRender(), 0) << "the fields' text is left to the entries again";
    EXPECT_TRUE(entryShown(*email) && entryShown(*password));
    EXPECT_TRUE(email->isMirroredOnScreen() && password->isMirroredOnScreen());
}

TEST_F(ScreenReadingHostFixture, steppedPictureMovesAndText_repaintOnlyTheirTiles_andTheWindowShowsWhatAWholeRenderShows) {
    root->setBackgroundColor(Color::white());
    auto card = View::create({20, 200, 120, 80});
    card->setBackgroundColor(Color(0.2, 0.4, 0.6));
    card->layer().setCornerRadius(12);
    root->addSubview(card);
    // The size of the player's "playing" bars, stepping ten times a second.
    auto bars = ImageView::create(Rect{50, 30, 8, 5});
    bars->setAnimationImages({solidPicture(1, 0, 0, 8, 5), solidPicture(0, 1, 0, 8, 5), solidPicture(0, 0, 1, 8, 5)});
    bars->setAnimationDuration(0.3);
    card->addSubview(bars);
    // A card with a shadow and a clipped strip of content.
    auto shadowed = View::create({200, 330, 90, 60});
    shadowed->setBackgroundColor(Color(0.9, 0.7, 0.2));
    shadowed->layer().setShadowOpacity(0.5);
    shadowed->layer().setShadowRadius(6);
    shadowed->layer().setShadowOffset({0, 4});
    auto strip = View::create({10, 10, 40, 30});
    strip->setBackgroundColor(Color(0.1, 0.5, 0.2));
    shadowed->addSubview(strip);
    root->addSubview(shadowed);
    // A clock whose line is taller than its box, as a tight label's can be.
    auto label = std::make_shared<Label>(Rect{40, 500, 40, 10});
    label->setText("0:38");
    root->addSubview(label);
    bars->startAnimating();
    host->present();
    ASSERT_TRUE(pumpUntil([&] { return host->framesDrawn() >= 1 && host->picture(); }));
    ASSERT_TRUE(pumpUntil([&] { return !Animator::shared().isAnimating(); }));
    const std::size_t tiles = host->tileCount();
    ASSERT_GT(tiles, 20u);
    // What reaches the X server: a renderer that draws the whole window for
    // every frame (GTK's GL one on a software rasteriser) sends all of it.
    test::XDamageWatch damage(GTK_WIDGET(host->gtkWindow()));
    const double wholeWindow = root->bounds().width() * root->bounds().height() * Screen::main().scale * Screen::main().scale;

    // Between its steps nothing is drawn, however long GTK's frame clock runs.
    const std::size_t still = host->framesDrawn();
    pumpUntil([] { return false; }, 150ms);
    EXPECT_EQ(host->framesDrawn(), still);
    EXPECT_FALSE(Animator::shared().isAnimating()) << "a stepped picture asks for no frames of the display's pace";

    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        const std::size_t before = host->framesDrawn();
        advance(std::chrono::milliseconds(100));
        ASSERT_TRUE(pumpUntil([&] { return host->framesDrawn() > before; }));
        pumpUntil([] { return false; }, 50ms);
        EXPECT_EQ(host->framesDrawn(), before + 1) << "one frame for one step";
        EXPECT_LT(host->lastDrawnArea(), 20.0 * 20.0) << "only the picture, with its antialiasing margin";
        EXPECT_LE(host->lastTilesReplaced(), 4u) << "GTK gets new tiles only where the picture is";
        if (damage.watching()) {
            const double sent = damage.takeDamagedArea();
            EXPECT_GT(sent, 0) << "the step reached the screen";
            EXPECT_LE(sent, wholeWindow / 10) << "only the tiles around the picture reach the screen";
            EXPECT_EQ(differingOnScreen(*host), 0) << "the screen shows the host's picture";
        }
        auto rendered = render::Renderer::render(*root, cairo_image_surface_get_width(host->picture()) /
                                                           root->bounds().width());
        ASSERT_TRUE(rendered);
        EXPECT_EQ(differingPixels(host->picture(), *rendered), 0);
    }
    bars->stopAnimating();
    // A move or a change of size repaints where the view was and is now.
    struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"a move", [&] { card->setFrame({30, 210, 120, 80}); }},
        {"a move by its centre", [&] { card->setCenter({100, 260}); }},
        {"a label's new text", [&] { label->setText("0:39"); }},
        {"a new size", [&] { card->setFrame({30, 210, 120, 100}); }},
        {"a new size of a view with a shadow", [&] { shadowed->setFrame({200, 330, 110, 40}); }},
        {"a new origin of its bounds (a scroll)", [&] { shadowed->setBounds({0, 12, 110, 40}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = host->framesDrawn();
        c.change();
        ASSERT_TRUE(pumpUntil([&] { return host->framesDrawn() > before; }));
        EXPECT_LT(host->lastTilesReplaced(), tiles / 4);
        if (damage.watching()) {
            damage.takeDamagedArea(); // GTK's drawing done
            EXPECT_EQ(differingOnScreen(*host), 0) << "the screen shows the host's picture";
        }
        auto rendered = render::Renderer::render(*root, cairo_image_surface_get_width(host->picture()) /
                                                           root->bounds().width());
        ASSERT_TRUE(rendered);
        EXPECT_EQ(differingPixels(host->picture(), *rendered), 0);
    }
}

TEST_F(WindowHostFixture, overlayCoveredByAnOpaqueViewAbove_isHidden_soAClickReachesTheButtonOnIt) {
    // A page whose content is a GTK widget, and over it the view that says
    // the page failed, with its button: the widget must not take the click.
    auto page = View::create({0, 0, 375, 667});
    root->addSubview(page);
    auto content = View::create({0, 0, 375, 667});
    page->addSubview(content);
    int widgetClicks = 0;
    GtkWidget* widget = gtk_button_new_with_label("page");
    g_signal_connect(widget, "clicked", G_CALLBACK(+[](GtkButton*, gpointer clicks) { ++*static_cast<int*>(clicks); }),
                     &widgetClicks);
    host->attachWidget(content, widget);
    GtkWidget* clip = gtk_widget_get_parent(widget);
    host->syncOverlays();
    EXPECT_TRUE(gtk_widget_get_visible(clip)) << "nothing over it yet";

    auto failure = View::create({0, 0, 375, 667});
    failure->setBackgroundColor(Color(0.95, 0.95, 0.95));
    auto retry = Button::create(ButtonType::Custom, {100, 300, 160, 44});
    int retries = 0;
    retry->addTarget([&](Control&) { ++retries; }, ControlEvent::TouchUpInside);
    failure->addSubview(retry);
    page->addSubview(failure);
    ASSERT_TRUE(waitUntil([&] { return !gtk_widget_get_visible(clip); })) << "hidden once the failure view covers it";

    GtkWidget* area = gtk_widget_get_first_child(gtk_window_get_child(host->gtkWindow()));
    ASSERT_TRUE(waitUntil([&] { return gtk_widget_get_mapped(area); }));
    if (!test::xtestClick(area, 180, 322))
        GTEST_SKIP() << "no X11 display with the XTEST extension, or another window covers ours";
    ASSERT_TRUE(waitUntil([&] { return retries == 1; })) << "the click reaches the button";
    EXPECT_EQ(widgetClicks, 0);

    // What does not hide all of it, or lets it show through, leaves it shown.
    struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"a smaller cover", [&] { failure->setFrame({0, 100, 375, 400}); }},
        {"a see-through colour", [&] { failure->setBackgroundColor(Color(1, 1, 1, 0.5)); }},
        {"no colour", [&] { failure->setBackgroundColor(std::nullopt); }},
        {"half faded", [&] { failure->setAlpha(0.5); }},
        {"hidden", [&] { failure->setHidden(true); }},
        {"taken away", [&] { failure->removeFromSuperview(); }},
    };
    for (const auto& c : cases) {
        failure->setFrame({0, 0, 375, 667});
        failure->setBackgroundColor(Color(0.95, 0.95, 0.95));
        failure->setAlpha(1);
        failure->setHidden(false);
        if (!failure->superview())
            page->addSubview(failure);
        host->syncOverlays();
        EXPECT_FALSE(gtk_widget_get_visible(clip)) << c.name;
        c.change();
        host->syncOverlays();
        EXPECT_TRUE(gtk_widget_get_visible(clip)) << c.name;
    }
}

namespace {
// What the X server shows at a point of the host's window (window points).
std::uint32_t shownAt(WindowHost& host, Point at) {
    const auto picture = test::xWindowPicture(GTK_WIDGET(host.gtkWindow()));
    if (picture.empty())
        return 0xff000000; // no colour a pixel can have
    const double scale = Screen::main().scale;
    return picture.at(static_cast<int>(at.x * scale), static_cast<int>(at.y * scale));
}
bool pixelNear(std::uint32_t pixel, std::uint32_t colour, int tolerance = 12) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((pixel >> shift) & 0xff) - int((colour >> shift) & 0xff)) > tolerance)
            return false;
    return (pixel >> 24) == 0;
}
} // namespace

// A web page is a real WebKit widget that GTK draws over the window's
// picture. The toast and the alert raised over it are drawn above it, as
// the X server shows; a click beside the toast still reaches the page, and
// the alert's button takes its click while the alert keeps the page's.
TEST_F(ScreenReadingHostFixture, toastAndAlertOverAWebPage_showAboveIt_andTheClicksGoWhereTheyShow) {
    constexpr std::uint32_t pageColour = 0x1f8a70;
    root->setBackgroundColor(Color::white());
    auto screen = std::make_shared<ViewController>();
    root->setRootViewController(screen);
    auto made = platform::web::makeHostedWebView(*host, root->bounds());
    ASSERT_TRUE(made) << made.error().text();
    auto page = *made;
    page->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    screen->view()->addSubview(page);
    page->loadHtml("<html><body style='margin:0; height:100vh; background:#1f8a70'"
                   " onclick=\"document.title = 'clicked ' + event.clientX + ',' + event.clientY\"></body></html>",
                   "https://localhost/");
    host->present();
    const Point centre{187, 333}, beside{40, 600};
    ASSERT_TRUE(pumpUntil([&] { return pixelNear(shownAt(*host, centre), pageColour); }, 30000ms)) << "the page shows";
    if (test::xWindowPicture(GTK_WIDGET(host->gtkWindow())).empty())
        GTEST_SKIP() << "the display is not X11";

    views::FeedbackView::display("Added To Queue", Image::named("Feedback Queue"), "feedback_added_to_queue");
    advance(500ms); // faded in
    ASSERT_TRUE(pumpUntil([&] { return !pixelNear(shownAt(*host, centre), pageColour, 40); }, 30000ms))
        << "the toast shows over the page: " << std::hex << shownAt(*host, centre);
    const std::uint32_t toast = shownAt(*host, centre);
    EXPECT_LT(toast & 0xff, 0x70) << "a dark square";
    EXPECT_TRUE(pixelNear(shownAt(*host, beside), pageColour)) << "the page shows around it";
    // A click beside the toast is the page's.
    GtkWidget* area = gtk_widget_get_first_child(gtk_window_get_child(host->gtkWindow()));
    std::vector<gtk::PointerEvent> ours;
    host->setPointerHandler([&](const gtk::PointerEvent& e) { ours.push_back(e); });
    if (!test::xtestClick(area, beside.x, beside.y))
        GTEST_SKIP() << "no X11 display with the XTEST extension, or another window covers ours";
    EXPECT_TRUE(pumpUntil([&] { return page->title() == "clicked 40,600"; }, 30000ms)) << page->title();
    EXPECT_TRUE(ours.empty()) << "the window's views did not take it";
    advance(3s); // the toast has gone
    ASSERT_TRUE(pumpUntil([&] { return pixelNear(shownAt(*host, centre), pageColour); }, 30000ms))
        << "the page again where it was";

    platform::ui::AlertView alert("Saved", "Your queue was saved.");
    std::optional<int> dismissed;
    alert.setOnDismiss([&](int index) { dismissed = index; });
    ASSERT_TRUE(alert.show());
    advance(500ms); // dissolved in
    ASSERT_TRUE(pumpUntil([&] { return !pixelNear(shownAt(*host, beside), pageColour, 20); }, 30000ms))
        << "the alert dims the page: " << std::hex << shownAt(*host, beside);
    EXPECT_TRUE(pixelNear(shownAt(*host, beside), 0x135343, 16))
        << "the page dimmed: " << std::hex << shownAt(*host, beside);
    auto button = root->viewWithAccessibilityIdentifier("OK");
    ASSERT_TRUE(button);
    const Rect ok = button->convertRectTo(button->bounds(), nullptr);
    // Shown and still, it costs no frames.
    const std::size_t still = host->framesDrawn();
    pumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(host->framesDrawn(), still);
    EXPECT_GT(shownAt(*host, {ok.midX(), ok.maxY() - 4}) & 0xff, 0xe0) << "the alert's light box";
    // Beside the box the click is the alert's backdrop's, not the page's.
    ASSERT_TRUE(test::xtestClick(area, beside.x, beside.y));
    ASSERT_TRUE(pumpUntil([&] { return ours.size() >= 2; }, 30000ms)) << "the window's views took it";
    ASSERT_TRUE(test::xtestClick(area, ok.midX(), ok.midY()));
    ASSERT_TRUE(pumpUntil([&] { return ours.size() >= 4; }, 30000ms));
    advance(500ms);
    EXPECT_TRUE(pumpUntil([&] { return dismissed.has_value(); }, 30000ms)) << "OK closed the alert";
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return pixelNear(shownAt(*host, beside), pageColour); }, 30000ms))
        << "the page undimmed";
    EXPECT_EQ(page->title(), "clicked 40,600") << "the page had only the first click";
    host->setPointerHandler({});
}

// Escape and Return answer the alert shown, as far as its actions say what
// they mean: Escape its cancel action, either key the only action it has
// unless that one destroys something. An alert keeps both keys from the
// screen beneath; with none shown they go on to the widgets.
TEST_F(VirtualClockHostFixture, keys_answerTheAlertShown_asItsActionsAllow) {
    auto screen = std::make_shared<ViewController>();
    root->setRootViewController(screen);
    EXPECT_FALSE(host->handleKey(KeyInput::Escape)) << "no alert: the key is the focused widget's";
    EXPECT_FALSE(host->handleKey(KeyInput::Return));
    struct Action {
        std::string title;
        AlertActionStyle style;
    };
    struct Case {
        const char* name;
        AlertControllerStyle style;
        std::vector<Action> actions;
        KeyInput key;
        std::optional<std::string> chosen;
    };
    constexpr auto box = AlertControllerStyle::Alert, sheet = AlertControllerStyle::ActionSheet;
    constexpr auto plain = AlertActionStyle::Default, cancel = AlertActionStyle::Cancel;
    constexpr auto destructive = AlertActionStyle::Destructive;
    const Case cases[] = {
        {"a page's alert, Escape", box, {{"OK", cancel}}, KeyInput::Escape, "OK"},
        {"a page's alert, Return", box, {{"OK", cancel}}, KeyInput::Return, "OK"},
        {"one plain button, Escape", box, {{"OK", plain}}, KeyInput::Escape, "OK"},
        {"one plain button, Return", box, {{"OK", plain}}, KeyInput::Return, "OK"},
        {"a question, Escape", box, {{"Yes", plain}, {"No", cancel}}, KeyInput::Escape, "No"},
        {"a question, Return", box, {{"Yes", plain}, {"No", cancel}}, KeyInput::Return, std::nullopt},
        {"one destructive button, Escape", box, {{"Delete", destructive}}, KeyInput::Escape, std::nullopt},
        {"one destructive button, Return", box, {{"Delete", destructive}}, KeyInput::Return, std::nullopt},
        {"a sheet, Escape", sheet, {{"Cancel", cancel}, {"Share", plain}}, KeyInput::Escape, "Cancel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto alert = AlertController::create("Title", "Message", c.style);
        std::optional<std::string> chosen;
        for (const auto& action : c.actions)
            alert->addAction(
                AlertAction::create(action.title, action.style, [&](AlertAction& a) { chosen = a.title(); }));
        screen->present(alert, Animated::Yes);
        advance(400ms);
        drain();
        EXPECT_TRUE(host->handleKey(c.key)) << "the alert keeps the key";
        advance(400ms);
        drain();
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(screen->presentedViewController() == nullptr, c.chosen.has_value());
        if (screen->presentedViewController()) {
            screen->dismiss(Animated::No);
            drain();
        }
    }
}

// The key as a person presses it: through the X server to GTK's window.
TEST_F(WindowHostFixture, realKeyOnTheDisplay_escapeClosesTheAlert) {
    auto screen = std::make_shared<ViewController>();
    root->setRootViewController(screen);
    platform::ui::AlertView alert("Saved", "Your queue was saved.");
    std::optional<int> dismissed;
    alert.setOnDismiss([&](int index) { dismissed = index; });
    ASSERT_TRUE(alert.show());
    ASSERT_TRUE(waitUntil([&] { return !alert.controller()->view()->layer().animationBlocksInteraction(); }));
    ASSERT_TRUE(waitUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(host->gtkWindow())); }));
    if (!test::xtestKey(GTK_WIDGET(host->gtkWindow()), "Escape"))
        GTEST_SKIP() << "no X11 display with the XTEST extension";
    ASSERT_TRUE(waitUntil([&] { return dismissed.has_value(); })) << "Escape closed the alert";
    EXPECT_EQ(*dismissed, 0);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}
