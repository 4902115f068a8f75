#include "platform/ui/animation/SpringCurve.h"

#include <algorithm>
#include <cmath>

namespace quoravel::platform::ui {

namespace {
// ln(1000): the envelope's decay to a thousandth.
constexpr double settleDecay = 6.907755278982137;
// (1 + x)e^-x = 1/1000 at this x: the critically damped envelope.
constexpr double criticalDecay = 9.233413476451;
} // namespace

SpringCurve::SpringCurve(double duration, double dampingRatio, double initialVelocity)
    : duration_(duration > 0 ? duration : 0), damping_(std::max(dampingRatio, 0.05)),
      velocity_(std::isfinite(initialVelocity) ? initialVelocity : 0), omega_(0), residual_(0) {
    if (duration_ <= 0)
        return;
    if (damping_ < 1)
        omega_ = settleDecay / (damping_ * duration_);
    else if (damping_ == 1)
        omega_ = criticalDecay / duration_;
    else
        omega_ = settleDecay / (duration_ * (damping_ - std::sqrt(damping_ * damping_ - 1)));
    residual_ = error(duration_);
}

double SpringCurve::error(double t) const {
    const double z = damping_, w = omega_, v = velocity_;
    if (z < 1) {
        const double wd = w * std::sqrt(1 - z * z);
        return std::exp(-z * w * t) * (std::cos(wd * t) + (z * w - v) / wd * std::sin(wd * t));
    }
    if (z == 1)
        return (1 + (w - v) * t) * std::exp(-w * t);
    const double root = std::sqrt(z * z - 1);
    const double r1 = -w * (z - root), r2 = -w * (z + root);
    const double c2 = (-v - r1) / (r2 - r1);
    const double c1 = 1 - c2;
    return c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
}

double SpringCurve::progress(double time) const {
    if (time <= 0)
        return 0;
    if (time >= 1 || duration_ <= 0)
        return 1;
    // The small remainder left at the end fades out linearly, so the curve
    // meets 1 exactly at its duration without a jump.
    return 1 - error(time * duration_) + time * residual_;
}

} // namespace quoravel::platform::ui
