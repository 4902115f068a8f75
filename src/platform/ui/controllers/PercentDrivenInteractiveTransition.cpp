/*
 * Lets a caller drive a transition by percentage instead of by time. Starting it runs the animator
 * as usual, then takes the running animations off their layers and replaces them with a
 * presentation source that evaluates them at the shared percentage. Updates only move that
 * percentage and mark the layers for display. Finishing or cancelling gives the layers their
 * normal presentation back and animates from the point shown to the end or the start. The context
 * hears that the interaction has ended once those closing animations have stopped. Updating,
 * finishing and cancelling do nothing unless a start has succeeded.
 */
#include "platform/ui/controllers/PercentDrivenInteractiveTransition.h"

#include "platform/ui/Layer.h"
#include "platform/ui/View.h"
#include "platform/ui/animation/Animation.h"
#include "platform/ui/animation/LayerAnimationSet.h"
#include "platform/ui/animation/LayerKeyPath.h"
#include "platform/ui/animation/MainQueueOperation.h"
#include "platform/ui/controllers/TransitionContext.h"

#include <algorithm>
#include <map>
#include <set>

namespace quoravel::platform::ui {

// What the interaction holds on to: the percentage and duration every
// scrubbed layer reads.
struct PercentDrivenInteractiveTransition::Shared {
    double percent = 0;
    double duration = 0;
};

// One captured animation. The layer is held weakly, so a layer that goes away during the
// interaction is skipped; the animation is kept here because it is removed from the layer at
// capture and is needed again at the close.
struct PercentDrivenInteractiveTransition::Track {
    std::weak_ptr<Layer> layer;
    std::string key;
    LayerKeyPath path;
    std::shared_ptr<const Animation> animation;
};

namespace {

// Shows a layer's captured animations at the interaction's percentage.
class ScrubbedPresentation final : public LayerPresentationSource {
public:
    ScrubbedPresentation(std::shared_ptr<PercentDrivenInteractiveTransition::Shared> shared,
                         std::vector<std::pair<LayerKeyPath, std::shared_ptr<const Animation>>> animations)
        : shared_(std::move(shared)), animations_(std::move(animations)) {}

    void applyPresentation(const Layer&, LayerState& state) const override {
        for (const auto& [path, animation] : animations_) {
            // Maps the percentage to the animation's own time. With a duration of 0.4 s, a delay
            // of 0.1 s and 50 percent, the time is 0.4 * 0.5 - 0.1 = 0.1 s. Before the delay has
            // passed it stays at 0, and past the active duration it holds the last value.
            double time = std::max(0.0, shared_->percent * shared_->duration - animation->delay);
            time = std::min(time, animation->activeDuration());
            if (auto value = animation->valueAt(time, path.read(state)))
                path.write(state, *value);
        }
    }

private:
    std::shared_ptr<PercentDrivenInteractiveTransition::Shared> shared_;
    std::vector<std::pair<LayerKeyPath, std::shared_ptr<const Animation>>> animations_;
};

void collectLayers(Layer* layer, std::vector<std::shared_ptr<Layer>>& out, std::set<const Layer*>& seen) {
    // The seen set is shared between calls, because the from and to views may already have been
    // reached through the container. A layer listed twice would be captured twice.
    if (!layer || !seen.insert(layer).second)
        return;
    out.push_back(layer->shared_from_this());
    for (const auto& sublayer : layer->sublayers())
        collectLayers(sublayer.get(), out, seen);
}

// Puts a model value back without an animation.
void setModelValue(Layer& layer, const LayerKeyPath& path, const AnimatableValue& value) {
    // Works on a copy of the model and writes the one path into it, then calls setters only for
    // fields that now differ. This turns a generic key path into ordinary setter calls without
    // touching the other properties.
    LayerState state = layer.model();
    path.write(state, value);
    const LayerState& model = layer.model();
    View::performWithoutAnimation([&] {
        if (state.bounds != model.bounds)
            layer.setBounds(state.bounds);
        if (state.position != model.position)
            layer.setPosition(state.position);
        if (state.anchorPoint != model.anchorPoint)
            layer.setAnchorPoint(state.anchorPoint);
        if (!(state.transform == model.transform))
            layer.setTransform(state.transform);
        if (state.opacity != model.opacity)
            layer.setOpacity(state.opacity);
        if (state.backgroundColor != model.backgroundColor)
            layer.setBackgroundColor(state.backgroundColor);
        if (state.cornerRadius != model.cornerRadius)
            layer.setCornerRadius(state.cornerRadius);
        if (state.borderWidth != model.borderWidth)
            layer.setBorderWidth(state.borderWidth);
        if (state.shadowOpacity != model.shadowOpacity)
            layer.setShadowOpacity(state.shadowOpacity);
        if (state.shadowRadius != model.shadowRadius)
            layer.setShadowRadius(state.shadowRadius);
    });
}

} // namespace

PercentDrivenInteractiveTransition::PercentDrivenInteractiveTransition() : shared_(std::make_shared<Shared>()) {}
PercentDrivenInteractiveTransition::~PercentDrivenInteractiveTransition() = default;

void PercentDrivenInteractiveTransition::startInteractiveTransition(const std::shared_ptr<TransitionContext>& context) {
    if (!context || driving_ || !context->animator())
        return;
    context_ = context;
    driving_ = true;
    percent_ = 0;
    tracks_.clear();
    context->beginInteraction();
    context->updateInteractiveTransition(0);
    auto animator = context->animator();
    duration_ = animator->transitionDuration(context.get());
    shared_->percent = 0;
    shared_->duration = duration_;
    animator->animateTransition(*context);

    // Take hold of what the animator started.
    std::vector<std::shared_ptr<Layer>> layers;
    std::set<const Layer*> seen;
    if (auto& container = context->containerView())
        collectLayers(&container->layer(), layers, seen);
    for (auto key : {TransitionKey::From, TransitionKey::To})
        if (auto& view = context->viewForKey(key))
            collectLayers(&view->layer(), layers, seen);
    for (const auto& layer : layers) {
        if (!layer->hasAnimations())
            continue;
        std::vector<std::pair<LayerKeyPath, std::shared_ptr<const Animation>>> captured;
        for (const auto& key : layer->animationSet().keys()) {
            auto animation = layer->animationForKey(key);
            // Animations that are not running stay on the layer and are not scrubbed; the same
            // goes for key paths that don't parse.
            if (!animation || !layer->animationSet().isRunning(key))
                continue;
            auto path = LayerKeyPath::parse(animation->keyPath);
            if (!path)
                continue;
            captured.emplace_back(*path, animation);
            tracks_.push_back({layer, key, *path, animation});
        }
        if (captured.empty())
            continue;
        // Removal waits until the walk over the layer's keys is done. Matching both layer and
        // animation limits it to what was captured for this layer.
        for (const auto& [path, animation] : captured)
            for (const auto& track : tracks_)
                if (track.layer.lock() == layer && track.animation == animation)
                    layer->removeAnimation(track.key);
        layer->setPresentationSource(std::make_shared<ScrubbedPresentation>(shared_, std::move(captured)));
    }
}

void PercentDrivenInteractiveTransition::updateInteractiveTransition(double percentComplete) {
    if (!driving_)
        return;
    percent_ = std::clamp(percentComplete, 0.0, 1.0);
    shared_->percent = percent_;
    // The captured layers present the new point; no setter told their window.
    for (const auto& track : tracks_)
        if (auto layer = track.layer.lock())
            layer->markDisplayChanged();
    context_->updateInteractiveTransition(percent_);
}

void PercentDrivenInteractiveTransition::finishInteractiveTransition() {
    if (!driving_)
        return;
    // The context must be told before close(), which moves context_ away.
    context_->finishInteractiveTransition();
    close(true);
}

void PercentDrivenInteractiveTransition::cancelInteractiveTransition() {
    if (!driving_)
        return;
    context_->cancelInteractiveTransition();
    close(false);
}

void PercentDrivenInteractiveTransition::close(bool toEnd) {
    // The members are emptied into locals before any layer or context is called, so the object no
    // longer counts as driving while the closing animations run.
    driving_ = false;
    auto context = std::move(context_);
    context_.reset();
    auto tracks = std::move(tracks_);
    tracks_.clear();
    double p = percent_;
    // The time left is proportional to the distance left. At 30 percent of a 0.5 s transition and
    // a speed of 1, finishing takes 0.7 * 0.5 = 0.35 s and cancelling 0.3 * 0.5 = 0.15 s.
    double share = toEnd ? 1 - p : p;
    double duration = share * duration_ / completionSpeed_;

    // Shared by the closing animations; the last one to stop ends the interaction, whether or not
    // it ran to completion.
    struct Countdown {
        std::size_t left = 0;
        std::shared_ptr<TransitionContext> context;
        void one() {
            if (left > 0 && --left == 0 && context)
                context->interactionEnded();
        }
    };
    auto countdown = std::make_shared<Countdown>();
    countdown->context = context;

    std::set<const Layer*> restored;
    for (auto& track : tracks) {
        auto layer = track.layer.lock();
        if (!layer)
            continue;
        // A layer with several tracks gets its source back only once, on its first track.
        // Animations left on it present again through its animation set; otherwise it needs no
        // source.
        if (restored.insert(layer.get()).second)
            layer->setPresentationSource(layer->hasAnimations()
                                             ? std::shared_ptr<const LayerPresentationSource>(
                                                   layer->animationSet().shared_from_this())
                                             : nullptr);
        auto underlying = track.path.read(layer->model());
        double active = track.animation->activeDuration();
        // Same mapping as in applyPresentation, so the closing animation starts at the value on
        // screen and doesn't jump.
        double now = std::clamp(p * duration_ - track.animation->delay, 0.0, active);
        auto shown = track.animation->valueAt(now, underlying).value_or(underlying);
        auto target = track.animation->valueAt(toEnd ? active : 0, underlying).value_or(underlying);
        // On a cancel the model has to return to the start value, or the layer would jump to the
        // animator's end value once the closing animation is gone. On a finish the model stays as
        // it is.
        if (!toEnd)
            setModelValue(*layer, track.path, target);
        // Nothing is left to animate, for example when finishing at 100 percent or cancelling at
        // 0.
        if (duration < 1e-6)
            continue;
        BasicAnimation animation(track.animation->keyPath);
        animation.fromValue = shown;
        animation.toValue = target;
        animation.duration = duration;
        animation.timingFunction = TimingFunction::forCurve(completionCurve_);
        animation.onStop = [countdown](bool) { countdown->one(); };
        // Counted before adding, so onStop finds itself in the count. A refused animation is taken
        // back directly and not through one(), which could end the interaction while later tracks
        // are still to come.
        ++countdown->left;
        if (!layer->addAnimation(animation, track.key))
            --countdown->left;
    }
    // With no closing animation there is no onStop to wait for, so the end is queued and arrives
    // after this call instead of inside it.
    if (countdown->left == 0)
        MainQueueOperation::async([context] { context->interactionEnded(); });
}

} // namespace quoravel::platform::ui
