#pragma once

#include "platform/ui/animation/AnimatableValue.h"
#include "platform/ui/animation/AnimationOptions.h"
#include "platform/ui/animation/KeyframeTimeline.h"
#include "platform/ui/animation/LayerKeyPath.h"
#include "platform/ui/animation/SpringCurve.h"
#include "platform/ui/animation/TimingFunction.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravel::platform::ui {

class Layer;

// The recording behind the block animations (View::animate and its
// variants). While an animations block runs, every change to an animatable
// property of a view's layer (frame, bounds, center, alpha, transform,
// background colour; a layout pass inside the block changes frames too) is
// noted with the value presented just before it; when the block returns,
// each changed property gets an animation from that value to its new model
// value, added to the layer under the property's key path, so it replaces
// (and stops with finished = false) one running there. The model values are
// set at once, as the block set them. The completion runs once, on the main
// loop, when the last of those animations stops, with finished true only if
// all of them ran to their end; when the block changed nothing it runs on
// the next turn of the loop with true. Views that are in no view tree yet
// (just made) take their values at once. Blocks nest; main thread only.
class ViewAnimationContext {
public:
    struct Parameters {
        double duration = 0;
        double delay = 0;
        TimingFunction curve = TimingFunction::easeInEaseOut();
        std::optional<SpringCurve> spring;
        bool keyframes = false;
        bool allowUserInteraction = false;
        bool beginFromCurrentState = false;
        bool repeat = false;
        bool autoreverse = false;
    };

    // Runs `animations` at once, recording, then starts what it changed.
    static void run(const Parameters& parameters, const std::function<void()>& animations,
                    std::function<void(bool)> completion);
    // Inside a keyframe block: runs `animations`, whose changes move their
    // properties between `relativeStart` and `relativeStart +
    // relativeDuration` of the whole. Elsewhere it just runs the block.
    static void addKeyframe(double relativeStart, double relativeDuration, const std::function<void()>& animations);
    // Runs `actions` with no animation recorded, even inside a block.
    static void performWithoutAnimation(const std::function<void()>& actions);

    // Called by Layer just before it changes a property named by `keyPath`.
    static void layerWillChange(Layer& layer, std::string_view keyPath);

private:
    struct Change {
        std::weak_ptr<Layer> layer;
        const Layer* raw;
        std::string keyPath;
        LayerKeyPath path;
        AnimatableValue before;
        // No background colour before: fade in the new one from its own hue.
        bool beforeWasNone = false;
        std::optional<KeyframeTimeline> timeline;
    };
    struct Keyframe {
        double start;
        double duration;
        std::vector<std::size_t> touched;
    };

    explicit ViewAnimationContext(const Parameters* parameters) : parameters_(parameters) {}
    void note(Layer& layer, std::string_view keyPath);
    void closeKeyframe(const Keyframe& keyframe);
    void commit(std::function<void(bool)> completion);

    const Parameters* parameters_; // none: recording is off
    ViewAnimationContext* outer_ = nullptr;
    std::vector<Change> changes_;
    Keyframe* keyframe_ = nullptr;

    static ViewAnimationContext* current_;
};

} // namespace quoravel::platform::ui
