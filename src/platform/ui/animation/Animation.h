#pragma once

#include "platform/ui/animation/AnimatableValue.h"
#include "platform/ui/animation/SpringCurve.h"
#include "platform/ui/animation/TimingFunction.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel::platform::ui {

// What an animation shows outside its active time: nothing (the layer's own
// value), its first value before it begins, its last value after it ends,
// or both.
enum class FillMode { Removed, Forwards, Backwards, Both };

// An animation of one property of a layer, named by its key path
// ("opacity", "position", "transform.rotation.z"...). It is a description:
// `Layer::addAnimation` copies it, so changing this object afterwards does
// not change the running copy. Time is in seconds. Main thread.
//
// Timing: the animation begins `delay` seconds after it is added and runs
// `duration` seconds (0 means the default of 0.25 s; a negative duration is
// refused when added) per pass, twice as long when it `autoreverses`, for
// `repeatCount` passes (0 means 1; fractions and infinity are allowed). When
// its active time is over it is removed from the layer, unless
// `removedOnCompletion` is false, and then it holds its end value if its
// fill mode fills forwards.
class Animation {
public:
    virtual ~Animation() = default;

    std::string keyPath;
    double duration = 0;
    double delay = 0;
    double repeatCount = 0;
    bool autoreverses = false;
    // Each repeat starts where the previous one ended (a spinner turning on).
    bool cumulative = false;
    bool removedOnCompletion = true;
    FillMode fillMode = FillMode::Removed;
    // Progress over each pass; a spring, when set, is used instead.
    TimingFunction timingFunction = TimingFunction::linear();
    std::optional<SpringCurve> spring;
    // Called once, on the main loop, when the animation leaves the layer:
    // finished is true when it ran to its end, false when it was removed,
    // replaced or its layer went away first.
    std::function<void(bool finished)> onStop;

    virtual std::shared_ptr<Animation> clone() const = 0;

    double effectiveDuration() const { return duration > 0 ? duration : 0.25; }
    // The time from begin to end over all passes.
    double activeDuration() const;
    // The value shown at `time` seconds after the animation begins, given the
    // value it animates over (the layer's own value, with earlier animations
    // applied); none when it shows nothing then.
    std::optional<AnimatableValue> valueAt(double time, const AnimatableValue& underlying) const;
    bool fillsForwards() const { return fillMode == FillMode::Forwards || fillMode == FillMode::Both; }
    bool fillsBackwards() const { return fillMode == FillMode::Backwards || fillMode == FillMode::Both; }

protected:
    // The value at `progress` (after the timing curve) within one pass.
    virtual AnimatableValue interpolate(double progress, const AnimatableValue& underlying) const = 0;
    // How far one whole pass moves the value, for cumulative repeats.
    virtual std::optional<AnimatableValue> passDelta(const AnimatableValue& underlying) const = 0;

private:
    AnimatableValue valueInPass(double passTime, double pass, const AnimatableValue& underlying) const;
};

// From one value to another. Any two of from, to and by give the ends; one
// alone animates from or to (or by) the underlying value; none animates
// nothing.
class BasicAnimation : public Animation {
public:
    explicit BasicAnimation(std::string keyPath = {}) { this->keyPath = std::move(keyPath); }
    static std::shared_ptr<BasicAnimation> create(std::string keyPath) {
        return std::make_shared<BasicAnimation>(std::move(keyPath));
    }

    std::optional<AnimatableValue> fromValue;
    std::optional<AnimatableValue> toValue;
    std::optional<AnimatableValue> byValue;

    std::shared_ptr<Animation> clone() const override { return std::make_shared<BasicAnimation>(*this); }
    // The two ends over `underlying`.
    std::pair<AnimatableValue, AnimatableValue> ends(const AnimatableValue& underlying) const;

protected:
    AnimatableValue interpolate(double progress, const AnimatableValue& underlying) const override;
    std::optional<AnimatableValue> passDelta(const AnimatableValue& underlying) const override;
};

// Through a list of values at relative times 0...1, straight from one to the
// next. Without key times the values are evenly spaced; with key times of
// another count than the values they are ignored likewise.
class KeyframeAnimation : public Animation {
public:
    explicit KeyframeAnimation(std::string keyPath = {}) { this->keyPath = std::move(keyPath); }
    static std::shared_ptr<KeyframeAnimation> create(std::string keyPath) {
        return std::make_shared<KeyframeAnimation>(std::move(keyPath));
    }

    std::vector<AnimatableValue> values;
    std::vector<double> keyTimes;

    std::shared_ptr<Animation> clone() const override { return std::make_shared<KeyframeAnimation>(*this); }

protected:
    AnimatableValue interpolate(double progress, const AnimatableValue& underlying) const override;
    std::optional<AnimatableValue> passDelta(const AnimatableValue& underlying) const override;
};

} // namespace quoravel::platform::ui
