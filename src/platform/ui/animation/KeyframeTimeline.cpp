#include "platform/ui/animation/KeyframeTimeline.h"

#include <algorithm>

namespace quoravel::platform::ui {

void KeyframeTimeline::add(double relativeStart, double relativeDuration, AnimatableValue target) {
    const double start = std::clamp(relativeStart, 0.0, 1.0);
    const double duration = std::clamp(relativeDuration, 0.0, 1.0 - start);
    keyframes_.push_back({start, duration, target, keyframes_.size()});
}

std::vector<KeyframeTimeline::Keyframe> KeyframeTimeline::sorted() const {
    auto result = keyframes_;
    std::stable_sort(result.begin(), result.end(),
                     [](const Keyframe& a, const Keyframe& b) { return a.start < b.start; });
    return result;
}

KeyframeTimeline::Frames KeyframeTimeline::frames() const {
    Frames out;
    auto push = [&](double t, const AnimatableValue& v) {
        // Key times must not go back; an overlapping keyframe starts late.
        if (!out.keyTimes.empty())
            t = std::max(t, out.keyTimes.back());
        out.keyTimes.push_back(t);
        out.values.push_back(v);
    };
    AnimatableValue current = initial_;
    push(0, current);
    for (const auto& k : sorted()) {
        push(k.start, current);
        push(k.start + k.duration, k.target);
        current = k.target;
    }
    push(1, current);
    return out;
}

AnimatableValue KeyframeTimeline::finalValue() const {
    auto s = sorted();
    return s.empty() ? initial_ : s.back().target;
}

} // namespace quoravel::platform::ui
