#include "platform/ui/animation/Animation.h"

#include <algorithm>
#include <cmath>

namespace quoravel::platform::ui {

double Animation::activeDuration() const {
    const double passes = repeatCount > 0 ? repeatCount : 1;
    return effectiveDuration() * (autoreverses ? 2 : 1) * passes;
}

AnimatableValue Animation::valueInPass(double passTime, double pass, const AnimatableValue& underlying) const {
    const double d = effectiveDuration();
    if (autoreverses && passTime > d)
        passTime = 2 * d - passTime;
    const double unit = std::clamp(passTime / d, 0.0, 1.0);
    const double progress = spring ? spring->progress(unit) : timingFunction.progress(unit);
    AnimatableValue value = interpolate(progress, underlying);
    if (cumulative && pass > 0) {
        if (auto delta = passDelta(underlying))
            value = value.plus(delta->scaled(pass));
    }
    return value;
}

std::optional<AnimatableValue> Animation::valueAt(double time, const AnimatableValue& underlying) const {
    if (time < 0)
        return fillsBackwards() ? std::optional(valueInPass(0, 0, underlying)) : std::nullopt;
    const double passLength = effectiveDuration() * (autoreverses ? 2 : 1);
    const double active = activeDuration();
    if (time < active) {
        const double pass = std::floor(time / passLength);
        return valueInPass(time - pass * passLength, pass, underlying);
    }
    if (!fillsForwards() || removedOnCompletion)
        return std::nullopt;
    // The end of the last pass, which may be a partial one.
    double pass = std::floor(active / passLength);
    double within = active - pass * passLength;
    if (within <= 0 && pass > 0) {
        pass -= 1;
        within = passLength;
    }
    return valueInPass(within, pass, underlying);
}

std::pair<AnimatableValue, AnimatableValue> BasicAnimation::ends(const AnimatableValue& underlying) const {
    if (fromValue && toValue)
        return {*fromValue, *toValue};
    if (fromValue && byValue)
        return {*fromValue, fromValue->plus(*byValue)};
    if (byValue && toValue)
        return {toValue->minus(*byValue), *toValue};
    if (fromValue)
        return {*fromValue, underlying};
    if (toValue)
        return {underlying, *toValue};
    if (byValue)
        return {underlying, underlying.plus(*byValue)};
    return {underlying, underlying};
}

AnimatableValue BasicAnimation::interpolate(double progress, const AnimatableValue& underlying) const {
    auto [from, to] = ends(underlying);
    return AnimatableValue::interpolate(from, to, progress);
}

std::optional<AnimatableValue> BasicAnimation::passDelta(const AnimatableValue& underlying) const {
    auto [from, to] = ends(underlying);
    return to.minus(from);
}

AnimatableValue KeyframeAnimation::interpolate(double progress, const AnimatableValue& underlying) const {
    if (values.empty())
        return underlying;
    const std::size_t n = values.size();
    if (n == 1)
        return values.front();
    auto timeOf = [&](std::size_t i) {
        return keyTimes.size() == n ? keyTimes[i] : static_cast<double>(i) / static_cast<double>(n - 1);
    };
    if (progress <= timeOf(0))
        return values.front();
    for (std::size_t i = 1; i < n; ++i) {
        const double end = timeOf(i);
        if (progress < end) {
            const double start = timeOf(i - 1);
            const double f = end > start ? (progress - start) / (end - start) : 1;
            return AnimatableValue::interpolate(values[i - 1], values[i], f);
        }
    }
    return values.back();
}

std::optional<AnimatableValue> KeyframeAnimation::passDelta(const AnimatableValue&) const {
    if (values.size() < 2)
        return std::nullopt;
    return values.back().minus(values.front());
}

} // namespace quoravel::platform::ui
