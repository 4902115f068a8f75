/*
 * Checks how touches find a view and how gesture recognisers and controls then compete for them.
 * Tests build a small view tree in a window, attach recognisers whose actions record states or
 * counts in local variables, and send touches through the driver. Hit testing picks the view under
 * the finger, and recognisers on that view and its ancestors may then claim the touch, subject to
 * controls and delegates. Velocities, double taps and long presses depend on time, so moves are
 * spaced by durations and pauses are made with advance() on the run loop the driver shares.
 */
#include "platform/ui/ImageView.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/input/GestureRecognizerDelegate.h"
#include "platform/ui/input/LongPressGestureRecognizer.h"
#include "platform/ui/input/PanGestureRecognizer.h"
#include "platform/ui/input/SwipeGestureRecognizer.h"
#include "platform/ui/input/TapGestureRecognizer.h"
#include "support/RunLoopFixture.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>

namespace quoravel::platform::ui {
namespace {

using test::ui::UiDriver;

class InputTest : public test::RunLoopFixture {
protected:
    InputTest() {
        window = Window::create({0, 0, 320, 568});
        driver = std::make_unique<UiDriver>(window, loop());
    }
    // The frame is in the coordinates of the parent, or of the window when no parent is given.
    // Views added later lie on top of their earlier siblings, so the order of calls decides which
    // one a touch meets first.
    std::shared_ptr<View> addView(const Rect& frame, const std::string& id, View* parent = nullptr) {
        auto v = View::create(frame);
        v->setAccessibilityIdentifier(id);
        (parent ? parent : window.get())->addSubview(v);
        return v;
    }
    std::shared_ptr<Window> window;
    std::unique_ptr<UiDriver> driver;
};

// --- Hit testing ------------------------------------------------------------------

TEST_F(InputTest, hitTest_nonInteractiveImageViewOnTop_tapReachesViewBelow) {
    auto below = addView({0, 0, 320, 200}, "below");
    int taps = 0;
    below->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; }));
    // Nothing here turns interaction off, so the test relies on an image view ignoring touches by
    // default. It covers the same area as the view below and lies above it.
    auto artwork = ImageView::create(Rect{0, 0, 320, 200});
    artwork->setAccessibilityIdentifier("artwork");
    window->addSubview(artwork);

    EXPECT_EQ(driver->viewAt({160, 100}), below.get());
    // The artwork is looked up only to find where to tap; the touch itself goes through hit
    // testing and lands on the view below.
    ASSERT_TRUE(driver->tap("artwork"));
    EXPECT_EQ(taps, 1);
}

TEST_F(InputTest, hitTest_overlayThatTakesNoTouches_passesTouchToViewBelow) {
    struct Case {
        const char* name;
        bool hidden;
        double alpha;
        bool interactive;
        bool overlayTakesTouch;
    } cases[] = {
        {"hidden", true, 1, true, false},
        {"nearly transparent", false, 0.009, true, false},
        {"non-interactive", false, 1, false, false},
        {"faint but visible", false, 0.02, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = Window::create({0, 0, 320, 568});
        auto below = View::create({0, 0, 100, 100});
        root->addSubview(below);
        auto overlay = View::create({0, 0, 100, 100});
        // The child covers 10 to 30 both ways, so the point (15, 15) falls on it. It keeps its
        // default settings, which shows that a hidden, transparent or non-interactive overlay
        // shuts out its whole subtree. When the overlay does take touches, the hit is this deepest
        // child and not the overlay.
        overlay->addSubview(View::create({10, 10, 20, 20}));
        overlay->setHidden(c.hidden);
        overlay->setAlpha(c.alpha);
        overlay->setUserInteractionEnabled(c.interactive);
        root->addSubview(overlay);
        View* hit = root->hitTest({15, 15});
        if (c.overlayTakesTouch)
            EXPECT_EQ(hit, overlay->subviews().front().get());
        else
            EXPECT_EQ(hit, below.get());
    }
}

// --- Controls against recognisers ---------------------------------------------------

TEST_F(InputTest, control_underTouch_beatsSingleTapRecognizerOnAncestor) {
    auto bar = addView({0, 468, 320, 100}, "bar");
    int barTaps = 0, buttonTaps = 0;
    bar->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++barTaps; }));
    // The frame is relative to the bar, so in the window the button spans 10 to 54 across and 478
    // to 522 down.
    auto button = Button::create(ButtonType::Custom, {10, 10, 44, 44});
    button->setAccessibilityIdentifier("play_button");
    button->addTarget([&](Control&) { ++buttonTaps; }, ControlEvent::TouchUpInside);
    bar->addSubview(button);

    ASSERT_TRUE(driver->tap("play_button"));
    EXPECT_EQ(buttonTaps, 1);
    EXPECT_EQ(barTaps, 0);

    // Inside the bar but to the right of the button, which shows that the bar's recogniser works
    // and lost the first tap only to the button.
    ASSERT_TRUE(driver->tapAt({200, 518}));
    EXPECT_EQ(barTaps, 1);
    EXPECT_EQ(buttonTaps, 1);
}

TEST_F(InputTest, control_disabled_sendsNothingAndTheAncestorsTapFires) {
    auto bar = addView({0, 468, 320, 100}, "bar");
    int barTaps = 0, buttonTaps = 0;
    bar->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++barTaps; }));
    auto button = Button::create(ButtonType::Custom, {10, 10, 44, 44});
    button->setAccessibilityIdentifier("play_button");
    // Listening to every event makes the zero below cover touch down and cancel as well, not just
    // a completed tap.
    button->addTarget([&](Control&) { ++buttonTaps; }, ControlEvent::AllEvents);
    button->setEnabled(false);
    bar->addSubview(button);

    ASSERT_TRUE(driver->tap("play_button"));
    EXPECT_EQ(buttonTaps, 0);
    EXPECT_EQ(barTaps, 1);
}

// --- Pan ------------------------------------------------------------------------------

TEST_F(InputTest, pan_steadyDrag_givesTranslationAndVelocityInPointsPerSecond) {
    auto view = addView({0, 0, 320, 568}, "surface");
    auto scaled = addView({0, 0, 100, 100}, "scaled", view.get());
    // One unit in this view covers two points of its parent, so 1000 points per second there must
    // read as 500 here. The drag starts at y 300, outside this view, which serves only as a
    // coordinate space.
    scaled->setTransform(AffineTransform::scale(2, 2));
    auto pan = std::make_shared<PanGestureRecognizer>();
    std::vector<GestureRecognizerState> states;
    Point endTranslation, endVelocity, endVelocityScaled, endLocation;
    pan->addTarget([&](GestureRecognizer& r) {
        auto& p = static_cast<PanGestureRecognizer&>(r);
        states.push_back(p.state());
        // Read inside the action, while the gesture is still ending: by the time drag() returns,
        // the recogniser has gone back to Possible.
        if (p.state() == GestureRecognizerState::Ended) {
            endTranslation = p.translationInView(view.get());
            endVelocity = p.velocityInView(view.get());
            endVelocityScaled = p.velocityInView(scaled.get());
            endLocation = p.locationInView(view.get());
        }
    });
    view->addGestureRecognizer(pan);

    // 200 points right in 0.2 s, ten moves of 20 ms: 1000 points per second.
    ASSERT_TRUE(driver->drag({50, 300}, {250, 300}, 1000));

    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), GestureRecognizerState::Began);
    EXPECT_EQ(states[1], GestureRecognizerState::Changed);
    EXPECT_EQ(states.back(), GestureRecognizerState::Ended);
    EXPECT_DOUBLE_EQ(endTranslation.x, 200);
    EXPECT_DOUBLE_EQ(endTranslation.y, 0);
    EXPECT_NEAR(endVelocity.x, 1000, 1e-6);
    EXPECT_NEAR(endVelocity.y, 0, 1e-9);
    EXPECT_NEAR(endVelocityScaled.x, 500, 1e-6);
    EXPECT_DOUBLE_EQ(endLocation.x, 250);
    EXPECT_EQ(pan->state(), GestureRecognizerState::Possible);
}

TEST_F(InputTest, pan_translationResetInEveryChange_reportsOnlyTheLastStep) {
    auto view = addView({0, 0, 320, 568}, "surface");
    auto pan = std::make_shared<PanGestureRecognizer>();
    std::vector<double> steps;
    pan->addTarget([&](GestureRecognizer& r) {
        auto& p = static_cast<PanGestureRecognizer&>(r);
        steps.push_back(p.translationInView(view.get()).y);
        // Resetting makes the next translation count from the current finger position. The finger
        // goes from 100 to 115, 120 and 140, giving 15, 5 and 20, then 0 for the lift, which adds
        // no travel. Without the reset the values would add up to 15, 20, 40 and 40.
        p.setTranslation({0, 0}, view.get());
    });
    view->addGestureRecognizer(pan);
    ASSERT_TRUE(driver->pan({100, 100}, {{{100, 115}, UiDriver::frame},
                                         {{100, 120}, UiDriver::frame},
                                         {{100, 140}, UiDriver::frame}}));
    EXPECT_EQ(steps, (std::vector<double>{15, 5, 20, 0}));
}

TEST_F(InputTest, pan_fingerStopsBeforeLift_hasNoVelocityLeft) {
    auto view = addView({0, 0, 320, 568}, "surface");
    auto pan = std::make_shared<PanGestureRecognizer>();
    // Starts at a value that is not zero, so the checks below fail if the action never sees the
    // end of the pan.
    Point velocity{1, 1};
    pan->addTarget([&](GestureRecognizer& r) {
        if (r.state() == GestureRecognizerState::Ended)
            velocity = static_cast<PanGestureRecognizer&>(r).velocityInView(view.get());
    });
    view->addGestureRecognizer(pan);
    ASSERT_TRUE(driver->pan({100, 100}, {{{100, 150}, UiDriver::frame}, {{100, 200}, UiDriver::frame}}, false));
    // The finger rests for 300 ms without a move. The quick steps before it are then too old to
    // count, so a drag that stops before the lift carries no speed into whatever follows.
    advance(std::chrono::milliseconds(300));
    driver->lift();
    EXPECT_EQ(velocity.x, 0);
    EXPECT_EQ(velocity.y, 0);
}

// Moves further apart than the velocity window (a main loop held up on a
// busy machine) once gave a drag under way no velocity at all, and the queue
// row's swipe, which begins only for a mostly sideways velocity, never began.
TEST_F(InputTest, pan_movesFurtherApartThanTheWindow_keepTheLastStepsVelocity) {
    auto view = addView({0, 0, 320, 568}, "surface");
    auto pan = std::make_shared<PanGestureRecognizer>();
    std::vector<Point> velocities;
    pan->addTarget([&](GestureRecognizer& r) {
        velocities.push_back(static_cast<PanGestureRecognizer&>(r).velocityInView(view.get()));
    });
    view->addGestureRecognizer(pan);
    const auto held = std::chrono::milliseconds(250);
    // Each step goes 30 points left in 250 ms, and -30 / 0.25 gives -120 points per second. Unlike
    // a finger that rests before the lift, a move that has just arrived must report the speed of
    // its own step.
    ASSERT_TRUE(driver->pan({200, 100}, {{{170, 100}, held}, {{140, 100}, held}}, false));
    ASSERT_FALSE(velocities.empty());
    EXPECT_NEAR(velocities.back().x, -120, 1e-6);
    EXPECT_EQ(velocities.back().y, 0);
    // Lifted only after the checks, because the end of the pan calls the action again and would
    // add another velocity to the list.
    driver->lift();
}

// --- Tap, swipe, long press -----------------------------------------------------------

TEST_F(InputTest, tap_doubleTapRecognizer_needsTwoTapsInTime) {
    auto view = addView({0, 0, 320, 568}, "artwork");
    auto doubleTap = std::make_shared<TapGestureRecognizer>();
    doubleTap->setNumberOfTapsRequired(2);
    int recognised = 0;
    doubleTap->addTarget([&](GestureRecognizer& r) {
        EXPECT_EQ(r.state(), GestureRecognizerStateRecognized);
        ++recognised;
    });
    view->addGestureRecognizer(doubleTap);

    ASSERT_TRUE(driver->tapAt({100, 100}));
    // A second is too long a gap for a double tap, so the single tap before it must come to
    // nothing.
    advance(std::chrono::seconds(1));
    EXPECT_EQ(recognised, 0);
    ASSERT_TRUE(driver->tapAt({100, 100}, 2));
    EXPECT_EQ(recognised, 1);
}

TEST_F(InputTest, swipe_direction_recognisesOnlyAllowedDirections) {
    auto view = addView({0, 0, 320, 568}, "surface");
    auto swipe = std::make_shared<SwipeGestureRecognizer>();
    // The directions are flags and can be combined; recognizedDirection() then tells which of the
    // allowed ones the stroke took.
    swipe->setDirection(SwipeDirection::Left | SwipeDirection::Up);
    std::vector<SwipeDirection> seen;
    swipe->addTarget([&](GestureRecognizer& r) {
        seen.push_back(static_cast<SwipeGestureRecognizer&>(r).recognizedDirection());
    });
    view->addGestureRecognizer(swipe);

    // Left, right, then up, each 150 points in 0.1 s. The stroke to the right is as fast as the
    // others and is left out for its direction alone.
    driver->drag({250, 300}, {100, 300}, 1500);
    driver->drag({100, 300}, {250, 300}, 1500);
    driver->drag({160, 400}, {160, 250}, 1500);
    // Too slow: the stroke takes longer than a swipe may.
    driver->drag({250, 300}, {100, 300}, 100);
    EXPECT_EQ(seen, (std::vector<SwipeDirection>{SwipeDirection::Left, SwipeDirection::Up}));
}

TEST_F(InputTest, longPress_beginsAtItsDurationOnTheClock_andEndsAtLift) {
    auto view = addView({0, 0, 320, 568}, "surface");
    auto press = std::make_shared<LongPressGestureRecognizer>();
    std::vector<GestureRecognizerState> states;
    press->addTarget([&](GestureRecognizer& r) { states.push_back(r.state()); });
    view->addGestureRecognizer(press);

    // Down and up are sent separately through the dispatcher so that the clock can be moved
    // between them. The id ties the later touchUp to this touch.
    auto id = driver->dispatcher().touchDown({100, 100});
    advance(std::chrono::milliseconds(499));
    EXPECT_TRUE(states.empty());
    // The 500th millisecond starts the press with the finger still and no new touch event, so a
    // timer on the run loop has to drive it.
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(states, std::vector{GestureRecognizerState::Began});
    driver->dispatcher().touchUp(id, {100, 100});
    EXPECT_EQ(states, (std::vector{GestureRecognizerState::Began, GestureRecognizerState::Ended}));

    // A short press is no long press.
    states.clear();
    ASSERT_TRUE(driver->tapAt({100, 100}));
    // Waits well past 500 ms, so a timer left running after the early lift would show up as a
    // state in the list.
    advance(std::chrono::seconds(1));
    EXPECT_TRUE(states.empty());
}

// --- Several recognisers ----------------------------------------------------------------

TEST_F(InputTest, severalRecognizersOnOneView_eachTakesItsOwnGesture) {
    auto view = addView({0, 0, 320, 568}, "surface");
    int taps = 0, pans = 0;
    view->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; }));
    view->addGestureRecognizer(std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& r) {
        // A pan calls its action for each state, so only Began is counted to get one per gesture.
        // The tap must not begin a pan, and the 200-point drag must not count as a tap.
        if (r.state() == GestureRecognizerState::Began)
            ++pans;
    }));
    ASSERT_TRUE(driver->tapAt({100, 100}));
    ASSERT_TRUE(driver->drag({100, 100}, {100, 300}, 800));
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(pans, 1);
}

// Gives the same answer for whichever pair of recognisers it is asked about, so one flag switches
// the whole test between exclusive and simultaneous pans.
struct Simultaneous : GestureRecognizerDelegate {
    bool allow = false;
    bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) override {
        return allow;
    }
};

TEST_F(InputTest, nestedPans_runTogetherOnlyWhenADelegateAllows) {
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow);
        // Each pass gets its own window and driver, so no recogniser or touch from the first pass
        // can affect the counts of the second.
        auto root = Window::create({0, 0, 320, 568});
        UiDriver d(root, loop());
        auto outer = View::create({0, 0, 320, 568});
        auto inner = View::create({0, 0, 320, 300});
        root->addSubview(outer);
        outer->addSubview(inner);
        int outerBegan = 0, innerBegan = 0;
        auto outerPan = std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& r) {
            outerBegan += r.state() == GestureRecognizerState::Began;
        });
        auto innerPan = std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& r) {
            innerBegan += r.state() == GestureRecognizerState::Began;
        });
        auto delegate = std::make_shared<Simultaneous>();
        delegate->allow = allow;
        // Only the outer pan has a delegate, so one side's consent is enough for both to run.
        // Without it the inner pan, nearer to the touch, wins and the outer one does not begin.
        outerPan->setDelegate(delegate);
        outer->addGestureRecognizer(outerPan);
        inner->addGestureRecognizer(innerPan);
        ASSERT_TRUE(d.drag({100, 100}, {100, 250}, 800));
        EXPECT_EQ(innerBegan, 1);
        EXPECT_EQ(outerBegan, allow ? 1 : 0);
    }
}

// Lets a pan begin only when it moves more sideways than up or down. Equal speeds are refused, and
// so is a velocity of zero, since 0 > 0 is false; the velocity must therefore be known by the time
// this is asked. The cast requires that it is set as delegate on pan recognisers only.
struct Refuse : GestureRecognizerDelegate {
    bool gestureRecognizerShouldBegin(GestureRecognizer& r) override {
        auto& pan = static_cast<PanGestureRecognizer&>(r);
        Point v = pan.velocityInView(r.view().get());
        return std::abs(v.x) > std::abs(v.y);
    }
};

TEST_F(InputTest, pan_delegateRefusesVerticalDrag_failsAndGivesWayToOuterPan) {
    auto outer = addView({0, 0, 320, 568}, "outer");
    auto row = addView({0, 100, 320, 70}, "row", outer.get());
    int rowBegan = 0, outerBegan = 0;
    auto rowPan = std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& r) {
        rowBegan += r.state() == GestureRecognizerState::Began;
    });
    auto refuse = std::make_shared<Refuse>();
    rowPan->setDelegate(refuse);
    row->addGestureRecognizer(rowPan);
    outer->addGestureRecognizer(std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& r) {
        outerBegan += r.state() == GestureRecognizerState::Began;
    }));
    // Starts inside the row, which spans 100 to 170, and moves 200 points straight down. The row's
    // pan is asked first and refused, and that refusal must free the touch for the outer pan
    // instead of using it up.
    ASSERT_TRUE(driver->drag({160, 130}, {160, 330}, 800));
    EXPECT_EQ(rowBegan, 0);
    EXPECT_EQ(outerBegan, 1);
    // The same distance sideways passes the delegate's check, so now the row's pan takes the touch
    // and the outer count stays at one.
    ASSERT_TRUE(driver->drag({260, 130}, {60, 130}, 800));
    EXPECT_EQ(rowBegan, 1);
    EXPECT_EQ(outerBegan, 1);
}

// --- Bad input ---------------------------------------------------------------------------

TEST_F(InputTest, recognizerWhoseViewIsGone_doesNothingAndDoesNotCrash) {
    auto view = addView({0, 0, 320, 568}, "card");
    auto pan = std::make_shared<PanGestureRecognizer>();
    int actions = 0;
    pan->addTarget([&](GestureRecognizer&) { ++actions; });
    view->addGestureRecognizer(pan);

    // The view goes away in the middle of the drag.
    ASSERT_TRUE(driver->pan({100, 100}, {{{100, 130}, UiDriver::frame}}, false));
    int before = actions;
    // The 30-point move has already begun the pan, so the view disappears under a recogniser that
    // is active and not merely waiting.
    EXPECT_GE(before, 1);
    view->removeFromSuperview();
    // The window's reference went with the line above and this drops the test's own. The test
    // still holds the recogniser, which does not keep its view alive, so its view() turns null.
    view.reset();
    driver->moveHeld({100, 200});
    driver->lift();
    // Neither the later move nor the lift reaches the action, and no cancelled state is reported
    // to it either.
    EXPECT_EQ(actions, before);
    EXPECT_EQ(pan->view(), nullptr);
    // With no view to measure in, the queries must still be callable and answer zero.
    EXPECT_EQ(pan->locationInView(nullptr).x, 0);
    EXPECT_EQ(pan->translationInView(nullptr).y, 0);
    EXPECT_EQ(pan->velocityInView(nullptr).y, 0);

    // Later touches where the view was reach the window, not the recogniser.
    ASSERT_TRUE(driver->drag({100, 100}, {100, 300}, 800));
    EXPECT_EQ(actions, before);
}

TEST_F(InputTest, recognizer_disabled_takesNoTouches) {
    auto view = addView({0, 0, 320, 568}, "surface");
    int taps = 0;
    auto tap = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; });
    // Disabled before it is attached, then enabled again in place: the flag takes effect at the
    // next touch, without adding the recogniser to the view a second time.
    tap->setEnabled(false);
    view->addGestureRecognizer(tap);
    ASSERT_TRUE(driver->tapAt({10, 10}));
    EXPECT_EQ(taps, 0);
    tap->setEnabled(true);
    ASSERT_TRUE(driver->tapAt({10, 10}));
    EXPECT_EQ(taps, 1);
}

} // namespace
} // namespace quoravel::platform::ui
