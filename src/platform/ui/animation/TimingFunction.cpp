#include "platform/ui/animation/TimingFunction.h"

#include <algorithm>
#include <cmath>

namespace quoravel::platform::ui {

TimingFunction::TimingFunction(double x1, double y1, double x2, double y2)
    : x1_(std::clamp(x1, 0.0, 1.0)), y1_(y1), x2_(std::clamp(x2, 0.0, 1.0)), y2_(y2),
      linear_(x1_ == y1_ && x2_ == y2_) {}

// B(s) = 3(1-s)²s·p1 + 3(1-s)s²·p2 + s³, written in Horner form.
double TimingFunction::sampleX(double s) const {
    const double c = 3 * x1_, b = 3 * (x2_ - x1_) - c, a = 1 - c - b;
    return ((a * s + b) * s + c) * s;
}

double TimingFunction::sampleY(double s) const {
    const double c = 3 * y1_, b = 3 * (y2_ - y1_) - c, a = 1 - c - b;
    return ((a * s + b) * s + c) * s;
}

double TimingFunction::sampleDerivativeX(double s) const {
    const double c = 3 * x1_, b = 3 * (x2_ - x1_) - c, a = 1 - c - b;
    return (3 * a * s + 2 * b) * s + c;
}

// x(s) is monotonic on 0...1 because x1 and x2 lie in 0...1. Newton's method
// converges in a few steps almost everywhere; where the slope is flat it is
// unreliable, so bisection finishes the job.
double TimingFunction::solveParameter(double x) const {
    constexpr double epsilon = 1e-9;
    double s = x;
    for (int i = 0; i < 8; ++i) {
        const double error = sampleX(s) - x;
        if (std::abs(error) < epsilon)
            return s;
        const double slope = sampleDerivativeX(s);
        if (std::abs(slope) < 1e-7)
            break;
        s -= error / slope;
        if (s < 0 || s > 1)
            break;
    }
    double low = 0, high = 1;
    s = x;
    while (high - low > epsilon) {
        const double value = sampleX(s);
        if (std::abs(value - x) < epsilon)
            return s;
        if (value < x)
            low = s;
        else
            high = s;
        s = (low + high) / 2;
    }
    return s;
}

double TimingFunction::progress(double time) const {
    if (time <= 0)
        return 0;
    if (time >= 1)
        return 1;
    if (linear_)
        return time;
    return sampleY(solveParameter(time));
}

} // namespace quoravel::platform::ui
