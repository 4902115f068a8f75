/*
 * Checks that a display link calls back frame by frame while something shown in a window is
 * animating, and is silent otherwise. The tests start a fade on a layer in a window, move the
 * clock and look at the times the callback received, at whether the link is ticking, and at how
 * pausing and invalidating stop it.
 */
#include "platform/ui/Layer.h"
#include "platform/ui/Window.h"
#include "platform/ui/animation/Animation.h"
#include "platform/ui/animation/Animator.h"
#include "platform/ui/animation/DisplayLink.h"

#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

using namespace quoravel::platform;
using namespace quoravel::platform::ui;
using quoravel::test::RunLoopFixture;

namespace {
class DisplayLinkTest : public RunLoopFixture {
protected:
    std::vector<TimePoint> frames;
    std::shared_ptr<DisplayLink> link = DisplayLink::create([this](TimePoint t) { frames.push_back(t); });
    // Only what a window shows asks for frames.
    std::shared_ptr<Window> window = Window::create({0, 0, 100, 100});
    std::shared_ptr<Layer> layer = Layer::create();

    DisplayLinkTest() { window->layer().addSublayer(layer); }

    void fade(double duration) {
        auto a = BasicAnimation::create("opacity");
        a->fromValue = 0.0;
        a->duration = duration;
        layer->addAnimation(a, "fade");
    }
};
} // namespace

TEST_F(DisplayLinkTest, idle_noFramesAndNoTimers) {
    advanceSeconds(2);
    EXPECT_TRUE(frames.empty());
    EXPECT_FALSE(link->isTicking());
    // No timer is pending at all, so an idle link gives the loop no reason to wake.
    EXPECT_FALSE(loop().nextTimerTime());
}

TEST_F(DisplayLinkTest, animation_ticksOnTheClockWhileItRunsThenStops) {
    const TimePoint start = loop().now();
    fade(0.5);
    EXPECT_TRUE(link->isTicking());
    EXPECT_TRUE(frames.empty()) << "no frame before the clock moves";
    advanceSeconds(2);
    // 30 frames in the half second, one more to draw the end, then none.
    EXPECT_GE(frames.size(), 30u);
    EXPECT_LE(frames.size(), 32u);
    EXPECT_FALSE(link->isTicking());
    // Allows two frames of 1/60 s past the end of the fade for the closing draw.
    EXPECT_LE(frames.back() - start, seconds(0.5 + 2.0 / 60));
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i] - frames[i - 1], link->frameInterval());
    EXPECT_FALSE(Animator::shared().isAnimating());

    const std::size_t before = frames.size();
    // 0.1 s at 60 frames a second is 6 frames, just enough for more than 5.
    fade(0.1);
    advanceSeconds(1);
    EXPECT_GT(frames.size(), before + 5) << "a new animation wakes the link again";
}

TEST_F(DisplayLinkTest, pausedOrInvalidated_deliversNothing) {
    link->setPaused(Paused::Yes);
    fade(0.5);
    advanceSeconds(0.25);
    EXPECT_TRUE(frames.empty());
    link->setPaused(Paused::No);
    advanceSeconds(0.1);
    EXPECT_FALSE(frames.empty());
    // Only 0.35 s of the 0.5 s fade have passed, so frames would go on coming if the link were
    // still valid.
    link->invalidate();
    const std::size_t count = frames.size();
    advanceSeconds(1);
    EXPECT_EQ(frames.size(), count);
}
