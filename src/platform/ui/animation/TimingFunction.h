#pragma once

#include "platform/ui/animation/AnimationOptions.h"

namespace quoravel::platform::ui {

// How an animation's progress follows its time: a cubic Bézier from (0, 0)
// to (1, 1) through two control points, solved exactly for x (to within
// 1e-9) rather than approximated by samples. A value; any thread.
class TimingFunction {
public:
    // The curve with control points (x1, y1) and (x2, y2); x1 and x2 are
    // clamped to 0...1 so that the curve stays a function of time.
    TimingFunction(double x1, double y1, double x2, double y2);
    TimingFunction() : TimingFunction(0, 0, 1, 1) {}

    static TimingFunction linear() { return {0, 0, 1, 1}; }
    static TimingFunction easeIn() { return {0.42, 0, 1, 1}; }
    static TimingFunction easeOut() { return {0, 0, 0.58, 1}; }
    static TimingFunction easeInEaseOut() { return {0.42, 0, 0.58, 1}; }
    // The curve an animation's options name (ease in-out when none).
    static TimingFunction forCurve(AnimationOptions options) {
        switch (curveOf(options)) {
        case AnimationOptions::CurveEaseIn: return easeIn();
        case AnimationOptions::CurveEaseOut: return easeOut();
        case AnimationOptions::CurveLinear: return linear();
        default: return easeInEaseOut();
        }
    }

    // Progress for `time` in 0...1 (clamped); 0 at 0 and 1 at 1 exactly.
    double progress(double time) const;

    double x1() const { return x1_; }
    double y1() const { return y1_; }
    double x2() const { return x2_; }
    double y2() const { return y2_; }
    bool isLinear() const { return linear_; }
    friend bool operator==(const TimingFunction& a, const TimingFunction& b) {
        return a.x1_ == b.x1_ && a.y1_ == b.y1_ && a.x2_ == b.x2_ && a.y2_ == b.y2_;
    }

private:
    double sampleX(double s) const;
    double sampleY(double s) const;
    double sampleDerivativeX(double s) const;
    double solveParameter(double x) const;

    double x1_, y1_, x2_, y2_;
    bool linear_;
};

} // namespace quoravel::platform::ui
