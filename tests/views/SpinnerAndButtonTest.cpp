/*
 * Steps spinners, the loading view and the play/pause button through simulated seconds, and checks
 * both the values set on the views and what their layers present at that moment. The spinner cases
 * keep two things apart: rotation, which goes on once added, and alpha, which decides whether it
 * is seen. The button cases share a fixture that builds a root view and a button, then assign
 * states and advance time around the 0.8 s buffering delay. Taps go through a UiDriver and are
 * recorded by a small delegate.
 */
#include "platform/ui/Window.h"
#include "platform/ui/animation/Animation.h"
#include "platform/ui/animation/Animator.h"
#include "platform/ui/animation/LayerAnimationSet.h"
#include "support/RunLoopFixture.h"
#include "support/ui/UiDriver.h"
#include "views/ActivityIndicator.h"
#include "views/LoadingView.h"
#include "views/PlayPauseButton.h"
#include "views/QVActivityIndicator.h"
#include "views/SpinnerRotation.h"

#include <gtest/gtest.h>

#include <numbers>

namespace quoravel::views {
namespace {

using namespace platform::ui;

using SpinnerTest = test::RunLoopFixture;

TEST_F(SpinnerTest, qvIndicator_turnsFromCreation_invisibly) {
    auto spinner = QVActivityIndicator::create(0);
    EXPECT_EQ(spinner->alpha(), 0);
    EXPECT_TRUE(spinner->image());
    EXPECT_EQ(spinner->frame().size.width, 20);
    // Looked up by the literal string, not by SpinnerRotation::key, so a renamed key fails here
    // even when the constant changes with it.
    auto rotation = std::dynamic_pointer_cast<const BasicAnimation>(spinner->layer().animationForKey("rotationAnimation"));
    ASSERT_TRUE(rotation);
    EXPECT_EQ(rotation->keyPath, "transform.rotation.z");
    EXPECT_TRUE(rotation->cumulative);
    EXPECT_EQ(rotation->repeatCount, 10000);
    EXPECT_DOUBLE_EQ(rotation->duration, 0.6);
    // Cumulative: after two passes the layer has turned a whole turn, not back to zero.
    advanceSeconds(1.2 + 0.3);
    // For a rotation matrix a is the cosine and b the sine, so atan2(b, a) gives the angle within
    // one turn. Here 1.5 s is 2.5 passes of half a turn, 450 degrees, which wraps to 90. The
    // absolute value accepts either direction, and 0.2 rad allows about 0.04 s of drift.
    const double angle = std::atan2(spinner->layer().presentation().transform.b,
                                    spinner->layer().presentation().transform.a);
    EXPECT_NEAR(std::abs(angle), std::numbers::pi / 2, 0.2);
}

TEST_F(SpinnerTest, qvIndicator_unknownTypes_haveNoImageButStillFadeAndTurn) {
    for (int type : {4, -1, 99}) {
        auto spinner = QVActivityIndicator::create(type);
        EXPECT_FALSE(spinner->image()) << type;
        EXPECT_TRUE(spinner->layer().animationForKey(SpinnerRotation::key)) << type;
        spinner->startAnimating();
        advanceSeconds(0.25);
        // Compared exactly, so the fade-in must have ended within the 0.25 s, not merely come
        // close.
        EXPECT_EQ(spinner->layer().presentation().opacity, 1) << type;
    }
}

TEST_F(SpinnerTest, stopRightAfterStart_fadesBackAndKeepsTurning) {
    auto spinner = ActivityIndicator::create(Image::named("Spinner Dark"));
    // Unlike QVActivityIndicator, this one gets its rotation from startAnimating, not from
    // creation.
    EXPECT_FALSE(spinner->layer().animationForKey(SpinnerRotation::key));
    spinner->startAnimating();
    // Starts are not counted: after two of them a single stop must still hide the spinner.
    spinner->startAnimating();
    advanceSeconds(0.05);
    spinner->stopAnimating();
    advanceSeconds(0.25);
    EXPECT_EQ(spinner->alpha(), 0);
    // The alpha above is the value set; this is the value drawn. A leftover fade-in could keep the
    // layer visible while alpha already reads 0.
    EXPECT_EQ(spinner->layer().presentation().opacity, 0);
    EXPECT_TRUE(spinner->layer().animationForKey(SpinnerRotation::key));
}

TEST_F(SpinnerTest, loadingView_greyAtOnce_spinnerHiddenUntilStarted) {
    auto view = LoadingView::create(Rect{0, 0, 200, 300});
    ASSERT_TRUE(view->backgroundColor());
    EXPECT_NEAR(view->backgroundColor()->red, 0xF2 / 255.0, 1e-9);
    view->layoutIfNeeded();
    // Half of 200 by 300; the position is read after the forced layout, which the test asks for
    // first.
    EXPECT_EQ(view->activityIndicator()->center(), (Point{100, 150}));
    EXPECT_EQ(view->activityIndicator()->alpha(), 0);
    // A second passes without a start, to show that no delay reveals the spinner by itself.
    advanceSeconds(1);
    EXPECT_EQ(view->activityIndicator()->alpha(), 0);
}

TEST_F(SpinnerTest, inAWindow_turnsUnseenForFree_drawnOnlyWhileShownOrFading) {
    // The animator is shared by the process, so work left over from elsewhere would spoil the
    // later checks; the test stops here if there is any.
    ASSERT_FALSE(Animator::shared().isAnimating());
    auto window = Window::create({0, 0, 320, 480});
    auto spinner = QVActivityIndicator::create(3);
    auto button = PlayPauseButton::create(Image::named("Full Player Play Icon"), Image::named("Full Player Pause Icon"), 3);
    window->addSubview(spinner);
    window->addSubview(button);
    // At rest: both spinners turn, transparent, and nothing asks for frames.
    EXPECT_TRUE(spinner->layer().animationSet().isRunning(SpinnerRotation::key));
    EXPECT_TRUE(button->activityIndicator()->layer().animationSet().isRunning(SpinnerRotation::key));
    EXPECT_FALSE(Animator::shared().isAnimating());
    advanceSeconds(10);
    EXPECT_FALSE(Animator::shared().isAnimating());

    spinner->startAnimating();
    EXPECT_TRUE(Animator::shared().isAnimating());
    advanceSeconds(1);
    EXPECT_TRUE(Animator::shared().isAnimating()) << "shown, it turns on screen";
    spinner->stopAnimating();
    // At 0.1 s the fade-out is still under way; the next 0.15 s bring the total to 0.25 s, by
    // which it must be over and frames no longer asked for.
    advanceSeconds(0.1);
    EXPECT_TRUE(Animator::shared().isAnimating()) << "still fading out";
    advanceSeconds(0.15);
    EXPECT_FALSE(Animator::shared().isAnimating());
    EXPECT_TRUE(spinner->layer().animationSet().isRunning(SpinnerRotation::key)) << "it keeps turning, unseen";
}

// Stores the state the button reports at the moment of the tap, so a test can check both the
// number of taps and that state.
class Owner : public PlayPauseButtonDelegate {
public:
    void playPauseButtonWasTapped(PlayPauseButton& button) override { taps.push_back(button.state()); }
    std::vector<PlayPauseButton::State> taps;
};

class PlayPauseButtonTest : public test::RunLoopFixture {
protected:
    PlayPauseButtonTest() {
        root->addSubview(button);
        button->setFrame({100, 100, 64, 64});
        // The identifier goes on the overlay button because that is the view the driver taps and
        // the one that carries the label.
        button->overlayButton()->setAccessibilityIdentifier("play_pause");
    }
    // Reads the alpha set on the view, not the presented opacity, so it does not depend on how far
    // a fade has come.
    bool spinnerShows() const { return button->activityIndicator()->alpha() == 1; }
    const std::string& label() const { return button->overlayButton()->accessibilityLabel(); }

    std::shared_ptr<View> root = View::create({0, 0, 320, 480});
    std::shared_ptr<PlayPauseButton> button = PlayPauseButton::create(
        Image::named("Full Player Play Icon"), Image::named("Full Player Pause Icon"), 3);
};

TEST_F(PlayPauseButtonTest, newButton_showsPlay_withoutApplyingALook) {
    // The initial state is already displayPlay, yet the label stays empty until setState applies a
    // look.
    EXPECT_EQ(button->state(), PlayPauseButton::State::displayPlay);
    EXPECT_EQ(button->playButton()->alpha(), 1);
    EXPECT_EQ(button->pauseButton()->alpha(), 0);
    EXPECT_EQ(label(), "");
    EXPECT_EQ(button->intrinsicContentSize(), (Size{64, 64}));
}

TEST_F(PlayPauseButtonTest, buffering_showsSpinnerOnlyAfterPointEightSeconds) {
    button->setState(PlayPauseButton::State::displayBuffering);
    EXPECT_EQ(button->pauseButton()->alpha(), 1);
    EXPECT_EQ(label(), "Pause");
    advanceSeconds(0.79);
    EXPECT_FALSE(spinnerShows());
    advanceSeconds(0.02);
    EXPECT_TRUE(spinnerShows());
    EXPECT_EQ(button->pauseButton()->alpha(), 0);
    EXPECT_EQ(label(), "Buffering");

    // Assigned again while the spinner shows: pause returns, spinner after another 0.8 s.
    button->setState(PlayPauseButton::State::displayBuffering);
    EXPECT_FALSE(spinnerShows());
    EXPECT_EQ(button->pauseButton()->alpha(), 1);
    advanceSeconds(0.7);
    EXPECT_FALSE(spinnerShows());
    // 0.7 + 0.11 is 0.81 s, counted from the second assignment.
    advanceSeconds(0.11);
    EXPECT_TRUE(spinnerShows());
}

TEST_F(PlayPauseButtonTest, bufferingEndedOrRepeatedWithinTheDelay_neverShowsTheSpinner) {
    // displayPlay must come last, since the label check after the loop expects "Play".
    for (auto next : {PlayPauseButton::State::displayPause, PlayPauseButton::State::displayPlay}) {
        button->setState(PlayPauseButton::State::displayBuffering);
        advanceSeconds(0.5);
        button->setState(next);
        // A delay left pending would fire 0.3 s into this wait.
        advanceSeconds(2);
        EXPECT_FALSE(spinnerShows());
        EXPECT_NE(label(), "Buffering");
    }
    EXPECT_EQ(label(), "Play");
    // Six assignments cover 3 s of buffering, but the delay restarts at each one and never gets
    // past 0.5 s.
    for (int i = 0; i < 6; ++i) {
        button->setState(PlayPauseButton::State::displayBuffering);
        advanceSeconds(0.5);
        EXPECT_FALSE(spinnerShows());
        EXPECT_EQ(button->pauseButton()->alpha(), 1);
    }
}

TEST_F(PlayPauseButtonTest, tap_reachesTheDelegate_withoutChangingTheState) {
    test::ui::UiDriver driver(root, loop());
    EXPECT_TRUE(driver.tap("play_pause")); // no delegate: nothing happens
    auto owner = std::make_shared<Owner>();
    button->setDelegate(owner);
    button->setState(PlayPauseButton::State::displayBuffering);
    EXPECT_TRUE(driver.tap("play_pause"));
    // Exactly one entry: the tap made before the delegate was set is not delivered late.
    ASSERT_EQ(owner->taps.size(), 1u);
    EXPECT_EQ(owner->taps[0], PlayPauseButton::State::displayBuffering);
    EXPECT_EQ(button->state(), PlayPauseButton::State::displayBuffering);
}

} // namespace
} // namespace quoravel::views
