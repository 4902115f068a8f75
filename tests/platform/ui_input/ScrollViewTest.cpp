/*
 * Checks how a ScrollView turns drags, wheel events and programmatic scrolls into content offsets,
 * and what it tells its delegate. The fixture puts the view in a window, a UiDriver feeds it
 * touches and a Recorder counts the callbacks. Flings and animations follow the fixture's clock,
 * so a test acts, advances to a chosen instant and compares the offset there with a computed one.
 * Some animation tests also compare the shared Animator's activity count with its earlier value,
 * to show that nothing is left running.
 */
#include "platform/ui/Window.h"
#include "platform/ui/animation/Animator.h"
#include "platform/ui/input/PanGestureRecognizer.h"
#include "platform/ui/scroll/ScrollView.h"
#include "platform/ui/scroll/ScrollViewDelegate.h"
#include "support/RunLoopFixture.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quoravel::platform::ui {
namespace {

using test::ui::UiDriver;

// Counts callbacks, so a test can tell one call from several. endedDragging keeps the decelerate
// flag of each call, so comparing it with {true} checks the number of calls and the flag together.
struct Recorder : ScrollViewDelegate {
    int scrolls = 0;
    int beganDragging = 0;
    std::vector<bool> endedDragging;
    int beganDecelerating = 0;
    int endedDecelerating = 0;
    int endedAnimation = 0;
    void scrollViewDidScroll(ScrollView&) override { ++scrolls; }
    void scrollViewWillBeginDragging(ScrollView&) override { ++beganDragging; }
    void scrollViewDidEndDragging(ScrollView&, bool decelerate) override { endedDragging.push_back(decelerate); }
    void scrollViewWillBeginDecelerating(ScrollView&) override { ++beganDecelerating; }
    void scrollViewDidEndDecelerating(ScrollView&) override { ++endedDecelerating; }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { ++endedAnimation; }
};

class ScrollViewTest : public test::RunLoopFixture {
protected:
    // The recorder already exists here, because its member initializer runs before the constructor
    // body. With 5000 points of content in a 568 point view, offsets run from 0 to 4432.
    ScrollViewTest() {
        window = Window::create({0, 0, 320, 568});
        scroll = std::make_shared<ScrollView>(Rect{0, 0, 320, 568});
        scroll->setAccessibilityIdentifier("list");
        scroll->setContentSize({320, 5000});
        window->addSubview(scroll);
        scroll->setDelegate(recorder);
        driver = std::make_unique<UiDriver>(window, loop());
    }
    // Where a flick that leaves `start` at `velocity` rests `t` seconds later,
    // with the normal rate (0.998 per ms) and no edge in the way.
    static double decelerated(double start, double velocity, double t) {
        // Speed decays as exp(k * t) with k about -2.002 per second, and its integral is the
        // distance. From 200 at 1000 points per second that gives about 516 after half a second
        // and levels off near 699.5.
        double k = std::log(ScrollView::decelerationRateNormal) * 1000;
        return start + velocity * (std::exp(k * t) - 1) / k;
    }
    static double ticks(int n) {
        // Converts one frame before multiplying, so any rounding of 1/60 s adds up n times, as it
        // does for frames counted one by one.
        auto tick = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / 60));
        return std::chrono::duration<double>(tick * n).count();
    }

    std::shared_ptr<Window> window;
    std::shared_ptr<ScrollView> scroll;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<UiDriver> driver;
};

TEST_F(ScrollViewTest, fling_deceleratesOnTheClockToAnExactOffset) {
    // Finger up 200 points at 1000 points per second.
    ASSERT_TRUE(driver->drag({160, 400}, {160, 200}, 1000));
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 200);
    EXPECT_EQ(recorder->beganDragging, 1);
    EXPECT_EQ(recorder->endedDragging, std::vector<bool>{true});
    EXPECT_EQ(recorder->beganDecelerating, 1);
    EXPECT_TRUE(scroll->isDecelerating());

    // Nothing moves until the clock does.
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 200);
    advance(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(ticks(30))));
    // About 516. The tight tolerance holds the view to the closed formula; summing speed times
    // frame length would drift away from it.
    EXPECT_NEAR(scroll->contentOffset().y, decelerated(200, 1000, ticks(30)), 1e-6);

    advance(std::chrono::seconds(5));
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_EQ(recorder->endedDecelerating, 1);
    // It rests where the speed fell below the stop speed: about half a
    // second's worth of the flick further on.
    double rest = scroll->contentOffset().y;
    // Ten seconds stands for the curve's limit. A fling cut off at speed v is v / 2.002 points
    // short of it, so a margin of 5 allows a stop at up to about 10 points per second.
    EXPECT_NEAR(rest, decelerated(200, 1000, 10), 5);
    EXPECT_GT(recorder->scrolls, 30);
    int scrolls = recorder->scrolls;
    advance(std::chrono::seconds(1));
    EXPECT_EQ(recorder->scrolls, scrolls);
}

TEST_F(ScrollViewTest, fling_pastTheTop_springsBackToTheEdgeOrStopsThereWithoutBounce) {
    for (bool bounces : {true, false}) {
        SCOPED_TRACE(bounces);
        scroll->setBounces(bounces);
        scroll->setContentOffset({0, 50});
        double lowest = 50;
        // A local class can't use the test's own variables, so it gets a pointer to lowest. It
        // sees offsets that are gone again once the clock has been advanced.
        struct Watch : ScrollViewDelegate {
            double* lowest;
            void scrollViewDidScroll(ScrollView& s) override { *lowest = std::min(*lowest, s.contentOffset().y); }
        };
        auto watch = std::make_shared<Watch>();
        watch->lowest = &lowest;
        scroll->setDelegate(watch);
        // The finger moves 100 points down with only 50 left above, so the drag itself already
        // runs past the edge.
        ASSERT_TRUE(driver->drag({160, 200}, {160, 300}, 2000));
        advance(std::chrono::seconds(3));
        EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 0);
        EXPECT_FALSE(scroll->isDecelerating());
        // Both cases end at 0, so only the lowest reported offset tells them apart.
        if (bounces)
            EXPECT_LT(lowest, 0);
        else
            EXPECT_EQ(lowest, 0);
    }
}

TEST_F(ScrollViewTest, scrollDisabled_dragMovesNothing) {
    scroll->setScrollEnabled(false);
    // The driver reports success although the view ignores the drag, so the offset and the
    // callback count carry the check.
    ASSERT_TRUE(driver->drag({160, 400}, {160, 200}, 1000));
    advance(std::chrono::seconds(1));
    EXPECT_EQ(scroll->contentOffset().y, 0);
    EXPECT_EQ(recorder->scrolls, 0);
}

TEST_F(ScrollViewTest, disablingScrollMidDrag_endsTheDragAndSettles) {
    // The last argument leaves the finger down, so the later moveHeld and lift still have a touch
    // to work on.
    ASSERT_TRUE(driver->pan({160, 400}, {{{160, 380}, UiDriver::frame}, {{160, 300}, UiDriver::frame}}, false));
    EXPECT_TRUE(scroll->isDragging());
    scroll->setScrollEnabled(false);
    EXPECT_FALSE(scroll->isDragging());
    // Taken after scrolling is disabled. The finger then goes from 300 to 100, which would add 200
    // points if it were still followed.
    double offset = scroll->contentOffset().y;
    driver->moveHeld({160, 100});
    driver->lift();
    advance(std::chrono::seconds(1));
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, offset);
}

TEST_F(ScrollViewTest, animatedOffset_arrivesAfterTheAnimationAndTellsTheDelegate) {
    scroll->setContentOffset({0, 1000}, Animated::Yes);
    EXPECT_EQ(scroll->contentOffset().y, 0);
    // The animation takes 300 ms: 150 is inside it, and 200 more makes 350, past its end.
    advance(std::chrono::milliseconds(150));
    EXPECT_GT(scroll->contentOffset().y, 0);
    EXPECT_LT(scroll->contentOffset().y, 1000);
    EXPECT_EQ(recorder->endedAnimation, 0);
    advance(std::chrono::milliseconds(200));
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 1000);
    EXPECT_EQ(recorder->endedAnimation, 1);
}

TEST_F(ScrollViewTest, animatedOffset_easesInAndOutOnDisplayFrames_onlyWhileItRuns) {
    // The Animator is shared, so the test compares with the count found at the start instead of
    // assuming 0.
    const std::size_t idle = Animator::shared().activityCount();
    scroll->setContentOffset({0, 1000}, Animated::Yes);
    EXPECT_TRUE(scroll->isScrollAnimating());
    EXPECT_EQ(Animator::shared().activityCount(), idle + 1);
    // Ease in-out: slow at first, half way at half time (the last frame
    // before 150 ms is a few nanoseconds short of it), fast in the middle.
    advance(std::chrono::milliseconds(50));
    double early = scroll->contentOffset().y;
    EXPECT_GT(early, 0);
    // Steady motion would have covered about 167 points by now; staying under 80 percent of that,
    // about 133, rules it out.
    EXPECT_LT(early, 1000.0 * 50 / 300 * 0.8);
    advance(std::chrono::milliseconds(100));
    EXPECT_NEAR(scroll->contentOffset().y, 500, 0.5);
    // The delegate heard of each frame's step, as during a drag.
    EXPECT_GE(recorder->scrolls, 8);
    // The first frame at or past 300 ms lands it.
    advance(std::chrono::milliseconds(200));
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 1000);
    EXPECT_EQ(recorder->endedAnimation, 1);
    EXPECT_FALSE(scroll->isScrollAnimating());
    EXPECT_EQ(Animator::shared().activityCount(), idle);
    int scrolls = recorder->scrolls;
    advance(std::chrono::seconds(1));
    EXPECT_EQ(recorder->scrolls, scrolls);
}

TEST_F(ScrollViewTest, animatedOffsetInterruptedByTheWheel_stopsWhereItIs_withoutArriving) {
    const std::size_t idle = Animator::shared().activityCount();
    scroll->setContentOffset({0, 1000}, Animated::Yes);
    advance(std::chrono::milliseconds(100));
    double shown = scroll->contentOffset().y;
    ASSERT_GT(shown, 0);
    // The wheel adds 10 to the offset shown at that moment and drops the target of 1000, so no
    // arrival is reported.
    EXPECT_TRUE(driver->dispatcher().scrollWheel({160, 300}, 0, 10));
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, shown + 10);
    EXPECT_FALSE(scroll->isScrollAnimating());
    advance(std::chrono::seconds(1));
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, shown + 10);
    EXPECT_EQ(recorder->endedAnimation, 0);
    EXPECT_EQ(Animator::shared().activityCount(), idle);
}

TEST_F(ScrollViewTest, scrollViewGoneMidAnimation_nothingRunsOn) {
    const std::size_t idle = Animator::shared().activityCount();
    scroll->setContentOffset({0, 1000}, Animated::Yes);
    advance(std::chrono::milliseconds(100));
    // Drops the window's reference and then the fixture's. The activity count must fall before the
    // clock moves again.
    scroll->removeFromSuperview();
    scroll.reset();
    EXPECT_EQ(Animator::shared().activityCount(), idle);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(recorder->endedAnimation, 0);
}

TEST_F(ScrollViewTest, wheel_scrollsWithinTheContentOnly) {
    EXPECT_TRUE(driver->dispatcher().scrollWheel({160, 300}, 0, 120));
    EXPECT_EQ(scroll->contentOffset().y, 120);
    // 120 + 10000 is clamped to the largest offset, 4432, and the call still returns true.
    EXPECT_TRUE(driver->dispatcher().scrollWheel({160, 300}, 0, 10000));
    EXPECT_EQ(scroll->contentOffset().y, 5000 - 568);
    // The content is as wide as the view: no sideways scrolling.
    EXPECT_FALSE(driver->dispatcher().scrollWheel({160, 300}, 50, 0));
}

TEST_F(ScrollViewTest, contentInset_extendsTheRangeOfOffsets) {
    // Five points at the top and bottom widen the range from 0..4432 to -5..4437.
    scroll->setContentInset({5, 0, 5, 0});
    EXPECT_EQ(scroll->minimumContentOffset().y, -5);
    EXPECT_EQ(scroll->maximumContentOffset().y, 5000 + 5 - 568);
    driver->dispatcher().scrollWheel({160, 300}, 0, 100000);
    EXPECT_EQ(scroll->contentOffset().y, 5000 + 5 - 568);
}

TEST_F(ScrollViewTest, flashScrollIndicators_showsThemForAMoment) {
    window->layoutIfNeeded();
    auto indicator = scroll->verticalScrollIndicator();
    EXPECT_EQ(indicator->alpha(), 0);
    scroll->flashScrollIndicators();
    EXPECT_EQ(indicator->alpha(), 1);
    EXPECT_EQ(indicator->superview(), scroll.get());
    // In proportion to the visible part, the indicator is 568 * 568 / 5000, about 64.5 points
    // long; the extra point is tolerance.
    EXPECT_LT(indicator->frame().height(), 568 * 568 / 5000.0 + 1);
    advance(ScrollView::indicatorFlashDuration);
    EXPECT_EQ(indicator->alpha(), 0);
    // Content that fits shows none.
    scroll->setContentSize({320, 300});
    scroll->flashScrollIndicators();
    EXPECT_EQ(indicator->alpha(), 0);
}

} // namespace
} // namespace quoravel::platform::ui
