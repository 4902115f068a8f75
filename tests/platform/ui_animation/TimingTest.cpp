#include "platform/ui/animation/Animation.h"
#include "platform/ui/animation/KeyframeTimeline.h"
#include "platform/ui/animation/SpringCurve.h"
#include "platform/ui/animation/TimingFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace quoravel::platform::ui;

namespace {

// The curve's y for a given x found independently: bisection on the
// parameter with long double, to compare the solver against.
double referenceProgress(double x1, double y1, double x2, double y2, double x) {
    auto bez = [](long double p1, long double p2, long double s) {
        return 3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s;
    };
    long double low = 0, high = 1;
    for (int i = 0; i < 200; ++i) {
        long double mid = (low + high) / 2;
        (bez(x1, x2, mid) < x ? low : high) = mid;
    }
    return static_cast<double>(bez(y1, y2, (low + high) / 2));
}

} // namespace

TEST(TimingFunction, standardCurves_matchIndependentSolutionEverywhere) {
    struct Case {
        const char* name;
        TimingFunction curve;
    } cases[] = {{"easeIn", TimingFunction::easeIn()},
                 {"easeOut", TimingFunction::easeOut()},
                 {"easeInEaseOut", TimingFunction::easeInEaseOut()},
                 {"steep", TimingFunction(0.9, 0.0, 0.1, 1.0)},
                 {"overshooting", TimingFunction(0.3, -0.5, 0.7, 1.5)}};
    for (auto& c : cases) {
        for (int i = 0; i <= 1000; ++i) {
            double x = i / 1000.0;
            double expected = referenceProgress(c.curve.x1(), c.curve.y1(), c.curve.x2(), c.curve.y2(), x);
            ASSERT_NEAR(c.curve.progress(x), expected, 1e-7) << c.name << " at " << x;
        }
        EXPECT_EQ(c.curve.progress(0), 0) << c.name;
        EXPECT_EQ(c.curve.progress(1), 1) << c.name;
        EXPECT_EQ(c.curve.progress(-3), 0) << c.name;
        EXPECT_EQ(c.curve.progress(7), 1) << c.name;
    }
}

TEST(TimingFunction, easeInEaseOut_isSymmetricAndSlowAtBothEnds) {
    auto curve = TimingFunction::easeInEaseOut();
    EXPECT_NEAR(curve.progress(0.5), 0.5, 1e-9);
    EXPECT_NEAR(curve.progress(0.2) + curve.progress(0.8), 1.0, 1e-9);
    EXPECT_LT(curve.progress(0.1), 0.1);
    EXPECT_GT(curve.progress(0.9), 0.9);
    EXPECT_EQ(TimingFunction::linear().progress(0.37), 0.37);
}

TEST(SpringCurve, anyDamping_endsExactlyAtItsDurationAndStaysThere) {
    for (double damping : {0.0, 0.3, 0.6, 0.8, 1.0, 1.5, 4.0}) {
        for (double velocity : {0.0, 0.1, 0.8, 5.0, -2.0}) {
            SpringCurve spring(0.5, damping, velocity);
            EXPECT_EQ(spring.progress(0), 0);
            EXPECT_EQ(spring.progress(1), 1) << damping << " " << velocity;
            EXPECT_EQ(spring.progress(1.5), 1);
            // Settled: close to the end well before it, and no jump at the end.
            EXPECT_NEAR(spring.progress(0.999), 1, 0.01) << damping << " " << velocity;
            for (int i = 0; i <= 100; ++i)
                ASSERT_TRUE(std::isfinite(spring.progress(i / 100.0)));
        }
    }
}

TEST(SpringCurve, dampingBelowOne_overshootsAndOneDoesNot) {
    auto peak = [](const SpringCurve& s) {
        double m = 0;
        for (int i = 0; i <= 1000; ++i)
            m = std::max(m, s.progress(i / 1000.0));
        return m;
    };
    EXPECT_GT(peak(SpringCurve(0.5, 0.6, 0)), 1.05);
    EXPECT_LE(peak(SpringCurve(0.5, 1.0, 0)), 1.0 + 1e-9);
    EXPECT_LE(peak(SpringCurve(0.5, 2.0, 0)), 1.0 + 1e-9);
    // A push at the start moves it further early on.
    EXPECT_GT(SpringCurve(1.0, 1.0, 5.0).progress(0.05), SpringCurve(1.0, 1.0, 0.0).progress(0.05));
}

TEST(BasicAnimation, fromToBy_combinationsGiveTheirEnds) {
    struct Case {
        std::optional<double> from, to, by;
        double start, end;
    } cases[] = {
        {0.2, 0.8, std::nullopt, 0.2, 0.8}, {0.2, std::nullopt, 0.5, 0.2, 0.7},
        {std::nullopt, 0.8, 0.5, 0.3, 0.8}, {0.2, std::nullopt, std::nullopt, 0.2, 10},
        {std::nullopt, 0.8, std::nullopt, 10, 0.8}, {std::nullopt, std::nullopt, 0.5, 10, 10.5},
        {std::nullopt, std::nullopt, std::nullopt, 10, 10},
    };
    for (auto& c : cases) {
        BasicAnimation a("opacity");
        if (c.from)
            a.fromValue = *c.from;
        if (c.to)
            a.toValue = *c.to;
        if (c.by)
            a.byValue = *c.by;
        a.duration = 2;
        EXPECT_DOUBLE_EQ(a.valueAt(0, 10.0)->number(), c.start);
        EXPECT_DOUBLE_EQ(a.valueAt(1, 10.0)->number(), (c.start + c.end) / 2);
        EXPECT_NEAR(a.valueAt(1.999999999, 10.0)->number(), c.end, 1e-6);
        EXPECT_FALSE(a.valueAt(2, 10.0)) << "removed on completion shows nothing";
    }
}

TEST(BasicAnimation, cumulativeRepeats_continueFromTheLastPassEvenAfterThousands) {
    BasicAnimation turn("transform.rotation.z");
    turn.toValue = std::numbers::pi;
    turn.duration = 0.6;
    turn.repeatCount = 10000;
    turn.cumulative = true;
    EXPECT_DOUBLE_EQ(turn.activeDuration(), 6000);
    EXPECT_NEAR(turn.valueAt(0.3, 0.0)->number(), std::numbers::pi / 2, 1e-9);
    EXPECT_NEAR(turn.valueAt(0.9, 0.0)->number(), 1.5 * std::numbers::pi, 1e-9);
    EXPECT_NEAR(turn.valueAt(5999.7, 0.0)->number(), 9999.5 * std::numbers::pi, 1e-6);
    EXPECT_FALSE(turn.valueAt(6000, 0.0));
}

TEST(BasicAnimation, autoreverseDelayAndFill_followTheirTimeline) {
    BasicAnimation a("opacity");
    a.fromValue = 0.0;
    a.toValue = 1.0;
    a.duration = 1;
    a.autoreverses = true;
    a.repeatCount = 2;
    EXPECT_DOUBLE_EQ(a.activeDuration(), 4);
    EXPECT_DOUBLE_EQ(a.valueAt(0.5, 9.0)->number(), 0.5);
    EXPECT_DOUBLE_EQ(a.valueAt(1.0, 9.0)->number(), 1.0);
    EXPECT_DOUBLE_EQ(a.valueAt(1.75, 9.0)->number(), 0.25);
    EXPECT_DOUBLE_EQ(a.valueAt(2.5, 9.0)->number(), 0.5);
    EXPECT_FALSE(a.valueAt(-0.1, 9.0)) << "nothing before it begins without a backwards fill";
    a.fillMode = FillMode::Both;
    a.removedOnCompletion = false;
    EXPECT_DOUBLE_EQ(a.valueAt(-0.1, 9.0)->number(), 0.0);
    EXPECT_DOUBLE_EQ(a.valueAt(100, 9.0)->number(), 0.0) << "an autoreversed pass ends where it began";
    a.autoreverses = false;
    a.repeatCount = 2.5;
    EXPECT_DOUBLE_EQ(a.valueAt(100, 9.0)->number(), 0.5) << "a half pass ends half way";
}

TEST(AnimatableValue, transformsInterpolateAsTurnsAndScales) {
    auto from = AffineTransform::identity();
    auto to = AffineTransform::rotation(std::numbers::pi / 2).concat(AffineTransform::translation(40, 0));
    auto mid = AnimatableValue::interpolate(from, to, 0.5).transform();
    auto expected = AffineTransform::rotation(std::numbers::pi / 4);
    EXPECT_NEAR(mid.a, expected.a, 1e-12);
    EXPECT_NEAR(mid.b, expected.b, 1e-12);
    EXPECT_NEAR(mid.c, expected.c, 1e-12);
    EXPECT_NEAR(mid.d, expected.d, 1e-12);
    EXPECT_NEAR(mid.tx, 20, 1e-12);
    // A scale with a turn survives being taken apart and put back.
    auto skewed = AffineTransform{1.5, 0.3, -0.4, 0.8, 7, -3};
    auto back = AnimatableValue(skewed).transform();
    for (auto [x, y] : {std::pair{skewed.a, back.a}, {skewed.b, back.b}, {skewed.c, back.c}, {skewed.d, back.d}})
        EXPECT_NEAR(x, y, 1e-12);
    auto rect = AnimatableValue::interpolate(Rect{0, 0, 10, 10}, Rect{10, 20, 30, 50}, 0.25).rect();
    EXPECT_EQ(rect, (Rect{2.5, 5, 15, 20}));
    auto color = AnimatableValue::interpolate(Color(1, 0, 0, 1), Color(0, 0, 1, 0), 0.5).color();
    EXPECT_EQ(color, Color(0.5, 0, 0.5, 0.5));
}

TEST(KeyframeTimeline, keyframesHoldBetweenAndStartFromThePrevious) {
    KeyframeTimeline timeline(0.0);
    timeline.add(0.97, 0.03, 0.0);
    timeline.add(0.0, 0.03, 1.0);
    KeyframeAnimation a("opacity");
    auto frames = timeline.frames();
    a.values = frames.values;
    a.keyTimes = frames.keyTimes;
    a.duration = 3;
    EXPECT_DOUBLE_EQ(a.valueAt(0, 5.0)->number(), 0);
    EXPECT_NEAR(a.valueAt(0.045, 5.0)->number(), 0.5, 1e-9);
    EXPECT_NEAR(a.valueAt(0.09, 5.0)->number(), 1, 1e-9);
    EXPECT_DOUBLE_EQ(a.valueAt(1.5, 5.0)->number(), 1);
    EXPECT_NEAR(a.valueAt(2.91, 5.0)->number(), 1, 1e-9);
    EXPECT_NEAR(a.valueAt(2.955, 5.0)->number(), 0.5, 1e-9);
    EXPECT_EQ(timeline.finalValue().number(), 0);
}
