#include "platform/ui/Color.h"
#include "platform/ui/animation/Animator.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/input/TouchDispatcher.h"
#include "platform/ui/scroll/ScrollView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/ui/gtk/WindowHost.h"
#include "platform/ui/text/TextField.h"

#include "support/gtk/XTestPointer.h"
#include "support/RunLoopFixture.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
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
