#pragma once

#include "platform/ui/animation/AnimatableValue.h"

#include <vector>

namespace quoravel::platform::ui {

// The course of one property through the keyframes of a keyframe block
// animation: each keyframe moves the value to its target between its
// relative start and start + duration (both fractions of the whole
// animation, clamped to 0...1); before the first keyframe and between
// keyframes the value holds. Keyframes are taken in order of their start,
// and each starts from where the previous one left the value. A value; any
// thread.
class KeyframeTimeline {
public:
    explicit KeyframeTimeline(AnimatableValue initial) : initial_(initial) {}

    void add(double relativeStart, double relativeDuration, AnimatableValue target);
    bool empty() const { return keyframes_.empty(); }

    // Values and their key times for a KeyframeAnimation, from 0 to 1.
    struct Frames {
        std::vector<AnimatableValue> values;
        std::vector<double> keyTimes;
    };
    Frames frames() const;
    AnimatableValue finalValue() const;

private:
    struct Keyframe {
        double start;
        double duration;
        AnimatableValue target;
        std::size_t order;
    };
    std::vector<Keyframe> sorted() const;

    AnimatableValue initial_;
    std::vector<Keyframe> keyframes_;
};

} // namespace quoravel::platform::ui
