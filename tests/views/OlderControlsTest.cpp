/*
 * Checks a time scrubber with its clock labels and a button that fades between two states.
 * Scrubber tests move the control by a driver's drag or by control events sent straight to the
 * inner slider, then read a recording delegate and the time label. The toggle test reads a view's
 * alpha for the state asked for, and the presentation layer for what is on screen during a fade.
 */
#include "support/RunLoopFixture.h"
#include "support/ui/UiDriver.h"
#include "views/QVScrubber.h"
#include "views/QVToggleButton.h"
#include "views/ClockText.h"

#include <gtest/gtest.h>

namespace quoravel::views {
namespace {

using namespace platform::ui;

class Recorder : public QVScrubberDelegate {
public:
    void scrubberBeganScrubWithInitialValue(QVScrubber&, double value) override { events.push_back({"began", value}); }
    void scrubberIsScrubbingWithValue(QVScrubber&, double value) override { events.push_back({"moved", value}); }
    void scrubberDidEndScrubbingWithValue(QVScrubber&, double value) override { events.push_back({"ended", value}); }
    std::vector<std::pair<std::string, double>> events;
};

class QVScrubberTest : public test::RunLoopFixture {
protected:
    // Progress 60 of 600 puts the thumb a tenth of the way along, which the drag test relies on to
    // find it.
    QVScrubberTest() {
        root->addSubview(scrubber);
        scrubber->setDuration(600);
        scrubber->setProgress(60);
        root->layoutIfNeeded();
    }
    std::shared_ptr<View> root = View::create({0, 0, 320, 100});
    std::shared_ptr<QVScrubber> scrubber = QVScrubber::create(Rect{0, 40, 320, 18});
    // Built from root, so it has to stay declared after it.
    test::ui::UiDriver driver{root, loop()};
};

TEST_F(QVScrubberTest, layout_clocksAtTheEnds_sliderBetween) {
    EXPECT_EQ(scrubber->intrinsicContentSize().height, 18);
    EXPECT_EQ(scrubber->currentTimeLabel()->text(), "00:01:00");
    EXPECT_EQ(scrubber->durationLabel()->text(), "00:10:00");
    EXPECT_EQ(scrubber->currentTimeLabel()->frame(), (Rect{0, 0, 50, 17}));
    EXPECT_EQ(scrubber->durationLabel()->frame(), (Rect{270, 0, 50, 17}));
    // The slider gets what the two 50-point clocks leave: 320 - 50 - 50 = 220, starting at 50.
    EXPECT_EQ(scrubber->scrubber()->frame().x(), 50);
    EXPECT_EQ(scrubber->scrubber()->frame().width(), 220);
    // The fraction is cut off, not rounded, or this would read 01:00:00.
    scrubber->setProgress(3599.9);
    EXPECT_EQ(scrubber->currentTimeLabel()->text(), "00:59:59");
}

TEST_F(QVScrubberTest, drag_sendsBeganMovedEnded_andTheLabelFollows) {
    auto recorder = std::make_shared<Recorder>();
    scrubber->setDelegate(recorder);
    const Point thumb = scrubber->scrubber()->convertPointTo(
        {220 * 0.1, 8.5}, root.get());
    // Moving 110 of the slider's 220 points adds about half the duration, 60 + 300 = 360, so the
    // later bound of 250 leaves ample slack.
    ASSERT_TRUE(driver.drag(thumb, {thumb.x + 110, thumb.y + 80}, 300)); // ends outside the slider
    ASSERT_GE(recorder->events.size(), 3u);
    EXPECT_EQ(recorder->events.front().first, "began");
    EXPECT_NEAR(recorder->events.front().second, 60, 1);
    EXPECT_EQ(recorder->events.back().first, "ended");
    EXPECT_GT(recorder->events.back().second, 250);
    EXPECT_EQ(scrubber->currentTimeLabel()->text(), ClockText::fromSeconds(scrubber->progress()));
}

TEST_F(QVScrubberTest, cancelledTouch_stillEnds_andNoDelegateStillMovesTheLabel) {
    auto recorder = std::make_shared<Recorder>();
    scrubber->setDelegate(recorder);
    scrubber->scrubber()->sendActionsForControlEvents(ControlEvent::TouchDown);
    scrubber->scrubber()->sendActionsForControlEvents(ControlEvent::TouchCancel);
    ASSERT_EQ(recorder->events.size(), 2u);
    EXPECT_EQ(recorder->events[1].first, "ended");

    // With no delegate the label must still follow: 125 seconds is 2 × 60 + 5.
    scrubber->setDelegate({});
    scrubber->scrubber()->setValue(125);
    scrubber->scrubber()->sendActionsForControlEvents(ControlEvent::ValueChanged);
    EXPECT_EQ(scrubber->currentTimeLabel()->text(), "00:02:05");
}

using QVToggleButtonTest = test::RunLoopFixture;

TEST_F(QVToggleButtonTest, toggle_goesToSecondOnlyFromAFullFirst) {
    auto toggle = QVToggleButton::create({0, 0, 44, 44}, Image::named("Feedback Reposted"),
                                         Image::named("Feedback Error"));
    EXPECT_EQ(toggle->button1()->alpha(), 1);
    EXPECT_EQ(toggle->button2()->alpha(), 0);
    toggle->toggle(QVToggleButton::Animated::Yes);
    // The alpha has its final value at once, while the presentation layer is still on its way.
    EXPECT_EQ(toggle->button2()->alpha(), 1);
    advanceSeconds(0.1);
    EXPECT_NEAR(toggle->button2()->layer().presentation().opacity, 0.5, 0.25);
    // Interrupted by the opposite call: ends in the last call's state.
    toggle->setToFirstState(QVToggleButton::Animated::Yes);
    advanceSeconds(0.3);
    EXPECT_EQ(toggle->button1()->layer().presentation().opacity, 1);
    EXPECT_EQ(toggle->button2()->layer().presentation().opacity, 0);

    // At 0.5 the first button is not full, so toggling returns to the first state instead of going
    // on to the second.
    toggle->button1()->setAlpha(0.5);
    toggle->toggle(QVToggleButton::Animated::No);
    EXPECT_EQ(toggle->button1()->alpha(), 1);
    EXPECT_EQ(toggle->button2()->alpha(), 0);
}

} // namespace
} // namespace quoravel::views
