/*
 * Drives explicit animations on a bare layer and compares what presentation() shows with the
 * model, which the animations leave alone. An animation is added under a key, runs as the clock
 * moves, and is then taken off unless it is set to stay. Adding under a key in use replaces the
 * running one, while a refused animation changes nothing. onStop results land in stops: true for a
 * full run, false for one cut short. They come through the run loop, so a cut is looked for only
 * after a drain.
 */
#include "platform/ui/Layer.h"
#include "platform/ui/animation/Animation.h"
#include "platform/ui/animation/LayerAnimationSet.h"

#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace quoravel::platform::ui;
using quoravel::test::RunLoopFixture;

namespace {

class LayerAnimationTest : public RunLoopFixture {
protected:
    std::shared_ptr<Layer> layer = Layer::create();
    std::vector<bool> stops;

    std::shared_ptr<BasicAnimation> spinner() {
        auto turn = BasicAnimation::create("transform.rotation.z");
        turn->toValue = std::numbers::pi;
        turn->duration = 0.6;
        // Each pass goes on from where the last one ended, so the angle grows by π every 0.6 s
        // instead of jumping back to 0.
        turn->cumulative = true;
        turn->repeatCount = 10000;
        turn->onStop = [this](bool finished) { stops.push_back(finished); };
        return turn;
    }
    double presentedAngle() {
        auto t = layer->presentation().transform;
        // atan2 gives angles from -π to π, so three quarters of a turn, 1.5 π, reads as -π / 2.
        return std::atan2(t.b, t.a);
    }
};

} // namespace

TEST_F(LayerAnimationTest, repeatingRotation_foundByKeyTurnsOnAndEndsAfterItsRepeats) {
    layer->addAnimation(spinner(), "rotationAnimation");
    auto found = layer->animationForKey("rotationAnimation");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->keyPath, "transform.rotation.z");
    EXPECT_EQ(found->repeatCount, 10000);

    advanceSeconds(0.3);
    EXPECT_NEAR(presentedAngle(), std::numbers::pi / 2, 1e-9);
    advanceSeconds(0.6); // half way through the second pass: 1.5 π
    EXPECT_NEAR(presentedAngle(), -std::numbers::pi / 2, 1e-9);
    EXPECT_TRUE(layer->transform().isIdentity()) << "the model value is untouched";

    advanceSeconds(5999.0);
    EXPECT_TRUE(layer->animationForKey("rotationAnimation"));
    EXPECT_TRUE(stops.empty());
    advanceSeconds(0.1); // 6000 s: 10000 passes of 0.6 s
    EXPECT_FALSE(layer->animationForKey("rotationAnimation"));
    EXPECT_EQ(stops, std::vector<bool>{true});
    EXPECT_TRUE(layer->presentation().transform.isIdentity());
}

TEST_F(LayerAnimationTest, sameKeyAgain_replacesTheRunningOneWhichStopsUnfinished) {
    layer->addAnimation(spinner(), "rotationAnimation");
    advanceSeconds(0.3);
    layer->addAnimation(spinner(), "rotationAnimation");
    EXPECT_EQ(layer->animationKeys(), std::vector<std::string>{"rotationAnimation"});
    EXPECT_NEAR(presentedAngle(), 0, 1e-9) << "the new one starts its own first pass";
    drain();
    EXPECT_EQ(stops, std::vector<bool>{false});
    // A quarter of the 0.6 s pass gives π / 4; going on from the replaced one's angle would have
    // given more.
    advanceSeconds(0.15);
    EXPECT_NEAR(presentedAngle(), std::numbers::pi / 4, 1e-9);
}

TEST_F(LayerAnimationTest, heldScale_keepsItsEndValueAndStaysOnTheLayer) {
    auto grow = BasicAnimation::create("transform.scale");
    grow->fromValue = 1.0;
    grow->toValue = 1.1666;
    grow->duration = 0.1;
    // Holding the end value takes both settings: this one keeps the animation on the layer after
    // its end, and the fill mode makes it go on showing its last value.
    grow->removedOnCompletion = false;
    grow->fillMode = FillMode::Forwards;
    grow->onStop = [this](bool finished) { stops.push_back(finished); };
    layer->setBounds({0, 0, 40, 40});
    layer->addAnimation(grow, "reorderScale");
    advanceSeconds(0.05);
    EXPECT_NEAR(layer->presentation().transform.a, 1.0833, 1e-9);
    advanceSeconds(1.0);
    EXPECT_NEAR(layer->presentation().transform.a, 1.1666, 1e-12);
    EXPECT_NEAR(layer->presentation().transform.d, 1.1666, 1e-12);
    EXPECT_TRUE(layer->animationForKey("reorderScale"));
    EXPECT_EQ(stops, std::vector<bool>{true});
    // A held animation no longer counts as running, though it is still found by its key and has
    // already reported its end.
    EXPECT_FALSE(layer->animationSet().isAnimating());

    auto shrink = BasicAnimation::create("transform.scale");
    *shrink = *grow;
    // The copy takes over every setting, holding included, so only the two ends of the scale are
    // changed.
    shrink->fromValue = 1.1666;
    shrink->toValue = 1.0;
    layer->addAnimation(shrink, "reorderScale");
    advanceSeconds(0.2);
    EXPECT_NEAR(layer->presentation().transform.a, 1.0, 1e-12);
}

TEST_F(LayerAnimationTest, boundsPositionOpacityAndStroke_presentWhileTheModelStays) {
    layer->setBounds({0, 0, 100, 20});
    layer->setPosition({50, 10});
    struct Case {
        const char* keyPath;
        AnimatableValue from, to;
    } cases[] = {
        {"bounds", Rect{0, 0, 100, 20}, Rect{40, 0, 100, 20}},
        {"position", Point{50, 10}, Point{150, 30}},
        {"opacity", 1.0, 0.0},
        {"strokeEnd", 0.0, 1.0},
        {"strokeStart", 0.0, 0.5},
    };
    for (auto& c : cases) {
        auto a = BasicAnimation::create(c.keyPath);
        a->fromValue = c.from;
        a->toValue = c.to;
        a->duration = 2;
        // This curve is symmetric, so at 1 s of 2 every value is half way between its ends: 20 for
        // the x of the bounds, 0.25 for strokeStart.
        a->timingFunction = TimingFunction::easeInEaseOut();
        ASSERT_TRUE(layer->addAnimation(a, c.keyPath)) << c.keyPath;
    }
    advanceSeconds(1);
    LayerState shown = layer->presentation();
    EXPECT_EQ(shown.bounds, (Rect{20, 0, 100, 20}));
    EXPECT_EQ(shown.position, (Point{100, 20}));
    EXPECT_NEAR(shown.opacity, 0.5, 1e-9);
    EXPECT_NEAR(shown.strokeEnd, 0.5, 1e-9);
    EXPECT_NEAR(shown.strokeStart, 0.25, 1e-9);
    EXPECT_EQ(layer->bounds(), (Rect{0, 0, 100, 20}));
    EXPECT_EQ(layer->opacity(), 1);
    EXPECT_EQ(layer->model().strokeEnd, 1);

    layer->removeAnimation("bounds");
    EXPECT_EQ(layer->presentation().bounds, (Rect{0, 0, 100, 20}));
    layer->removeAllAnimations();
    EXPECT_TRUE(layer->animationKeys().empty());
    EXPECT_EQ(layer->presentation().position, (Point{50, 10}));
}

TEST_F(LayerAnimationTest, unknownKeyPath_logsOnceAndAddsNothing) {
    auto a = BasicAnimation::create("transform.wobble.q");
    a->toValue = 1.0;
    a->onStop = [this](bool finished) { stops.push_back(finished); };
    testing::internal::CaptureStderr();
    EXPECT_FALSE(layer->addAnimation(a, "wobble"));
    // The same key path is refused both times but logged once; a refused animation never runs, so
    // its onStop is not called either.
    EXPECT_FALSE(layer->addAnimation(a, "wobble"));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("transform.wobble.q"), std::string::npos);
    EXPECT_FALSE(layer->animationForKey("wobble"));
    advanceSeconds(1);
    EXPECT_TRUE(stops.empty());
}

TEST_F(LayerAnimationTest, badTiming_addsNothingAndLeavesTheRunningOne) {
    layer->addAnimation(spinner(), "rotationAnimation");
    struct Case {
        double duration, delay, repeatCount;
    } cases[] = {{-0.6, 0, 0}, {NAN, 0, 0}, {0.6, NAN, 0}, {0.6, 0, -3}};
    // Each case gives a spinner a bad number and tries it under the key in use: the running turn
    // must survive, which its angle at 0.3 s shows below.
    for (auto& c : cases) {
        auto a = spinner();
        a->duration = c.duration;
        a->delay = c.delay;
        a->repeatCount = c.repeatCount;
        EXPECT_FALSE(layer->addAnimation(a, "rotationAnimation"));
    }
    // Opacity takes a plain number, so a Point is refused; what goes to stderr is captured but not
    // checked.
    auto wrongKind = BasicAnimation::create("opacity");
    wrongKind->toValue = Point{1, 2};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(layer->addAnimation(wrongKind, "fade"));
    testing::internal::GetCapturedStderr();

    advanceSeconds(0.3);
    EXPECT_NEAR(presentedAngle(), std::numbers::pi / 2, 1e-9);
    EXPECT_TRUE(stops.empty());
}

TEST_F(LayerAnimationTest, layerGoingAway_reportsItsAnimationsUnfinished) {
    layer->addAnimation(spinner(), "rotationAnimation");
    layer.reset();
    drain();
    EXPECT_EQ(stops, std::vector<bool>{false});
    // This is past the 6000 s the spinner would have run, so a second report would have come by
    // now.
    advanceSeconds(7000);
    EXPECT_EQ(stops.size(), 1u);
}
