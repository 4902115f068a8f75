/*
 * Turns property changes made inside a block into layer animations. While the block runs, a
 * context on the stack is the current one, and each layer about to change reports to it, which
 * records the value shown at that moment. When the block returns, commit compares those starting
 * values with the layers' model values and adds an animation where they differ. Keyframe blocks
 * also collect values over time in a timeline. Contexts nest through outer_, and the innermost
 * alone decides whether a change is recorded. The View entry points at the end translate their
 * arguments into Parameters and forward here.
 */
#include "platform/ui/animation/ViewAnimationContext.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"
#include "platform/ui/animation/Animation.h"
#include "platform/ui/animation/LayerAnimationSet.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quoravel::platform::ui {

// Null outside every block. It points at a context living in the frame of run or
// performWithoutAnimation, each of which restores the outer one after its block.
ViewAnimationContext* ViewAnimationContext::current_ = nullptr;

namespace {

// Reports once, when the last animation of a block has stopped.
struct CompletionGroup {
    std::function<void(bool)> completion;
    // Stays 0 while commit is still adding animations; a stop reported in that time affects the
    // result but is not counted.
    std::size_t pending = 0;
    bool finished = true;

    // One interrupted animation makes the whole group unfinished: stops of true, false and true
    // call the completion once, at the third, with false.
    void stopped(bool animationFinished) {
        finished = finished && animationFinished;
        if (pending > 0 && --pending == 0 && completion) {
            // Emptied before the call, so the completion cannot be called a second time.
            auto call = std::move(completion);
            completion = nullptr;
            call(finished);
        }
    }
};

// Posted rather than called, so the caller has returned from its animate call before the
// completion runs, just as when something was animated. Having nothing to animate counts as
// finished.
void completeLater(std::function<void(bool)> completion) {
    if (completion)
        RunLoop::main().post([completion = std::move(completion)] { completion(true); });
}

} // namespace

void ViewAnimationContext::layerWillChange(Layer& layer, std::string_view keyPath) {
    // A current context without parameters stops the search here, even when an animating one lies
    // outside it.
    if (!current_ || !current_->parameters_)
        return;
    // A view in no tree is being built: it takes its values at once.
    View* view = layer.owningView();
    if (!view || !view->superview())
        return;
    current_->note(layer, keyPath);
}

// Keeps one record per layer and key path. The first report fixes the starting value, so setting
// opacity from 1 to 0.5 and then to 0 in one block animates from 1 to 0.
void ViewAnimationContext::note(Layer& layer, std::string_view keyPath) {
    std::size_t index = changes_.size();
    for (std::size_t i = 0; i < changes_.size(); ++i)
        if (changes_[i].raw == &layer && changes_[i].keyPath == keyPath)
            index = i;
    if (index == changes_.size()) {
        auto path = LayerKeyPath::parse(keyPath);
        if (!path)
            return;
        // The presentation, not the model, is taken, so a change made in the middle of a running
        // animation continues from what is on screen.
        const LayerState presented = layer.presentation();
        Change change{layer.weak_from_this(), &layer, std::string(keyPath), *path, path->read(presented), false, {}};
        // The path reads a missing colour as clear, so its absence has to be remembered separately
        // for commit.
        change.beforeWasNone = keyPath == "backgroundColor" && !presented.backgroundColor;
        if (parameters_->keyframes)
            change.timeline.emplace(change.before);
        changes_.push_back(std::move(change));
    }
    // Each keyframe lists a change once, by index, since changes_ may still grow while the
    // keyframe is open.
    if (keyframe_ && std::find(keyframe_->touched.begin(), keyframe_->touched.end(), index) == keyframe_->touched.end())
        keyframe_->touched.push_back(index);
}

// Samples the model as it stands now, so this must run right after the keyframe's block, before a
// later keyframe overwrites the same properties. Layers that have gone are passed over.
void ViewAnimationContext::closeKeyframe(const Keyframe& keyframe) {
    for (std::size_t index : keyframe.touched) {
        Change& change = changes_[index];
        auto layer = change.layer.lock();
        if (layer && change.timeline)
            change.timeline->add(keyframe.start, keyframe.duration, change.path.read(layer->model()));
    }
}

void ViewAnimationContext::run(const Parameters& parameters, const std::function<void()>& animations,
                               std::function<void(bool)> completion) {
    // A zero, negative, infinite or not-a-number duration still runs the block, but its changes
    // take effect at once.
    const bool animated = std::isfinite(parameters.duration) && parameters.duration > 0;
    ViewAnimationContext context(animated ? &parameters : nullptr);
    context.outer_ = current_;
    current_ = &context;
    // Changes made outside any addKeyframe call belong to this keyframe, which spans the entire
    // duration.
    Keyframe whole{0, 1, {}};
    if (animated && parameters.keyframes)
        context.keyframe_ = &whole;
    if (animations)
        animations();
    // Restored before commit, so changes made from here on are no longer recorded in this context.
    current_ = context.outer_;
    if (!animated)
        return completeLater(std::move(completion));
    if (parameters.keyframes)
        context.closeKeyframe(whole);
    context.keyframe_ = nullptr;
    context.commit(std::move(completion));
}

// Outside a keyframe animation the block simply runs, and its changes go to whichever context is
// current. Inside one, start and duration are fractions of the whole: 0.25 and 0.5 cover the
// middle half.
void ViewAnimationContext::addKeyframe(double relativeStart, double relativeDuration,
                                       const std::function<void()>& animations) {
    ViewAnimationContext* context = current_;
    if (!context || !context->parameters_ || !context->parameters_->keyframes) {
        if (animations)
            animations();
        return;
    }
    Keyframe keyframe{relativeStart, relativeDuration, {}};
    Keyframe* outer = context->keyframe_;
    context->keyframe_ = &keyframe;
    if (animations)
        animations();
    // Restoring the outer keyframe lets calls nest and lets changes after this block count towards
    // the enclosing one.
    context->keyframe_ = outer;
    context->closeKeyframe(keyframe);
}

// The parameterless context hides any animating one around it for the length of the block.
void ViewAnimationContext::performWithoutAnimation(const std::function<void()>& actions) {
    ViewAnimationContext context(nullptr);
    context.outer_ = current_;
    current_ = &context;
    if (actions)
        actions();
    current_ = context.outer_;
}

void ViewAnimationContext::commit(std::function<void(bool)> completion) {
    const Parameters& p = *parameters_;
    auto group = std::make_shared<CompletionGroup>();
    group->completion = std::move(completion);
    std::size_t started = 0;
    for (auto& change : changes_) {
        auto layer = change.layer.lock();
        if (!layer)
            continue;
        // The model already holds the final value; the animation only changes what is presented on
        // the way there.
        const AnimatableValue to = change.path.read(layer->model());
        std::shared_ptr<Animation> animation;
        if (p.keyframes) {
            auto frames = change.timeline->frames();
            if (std::all_of(frames.values.begin(), frames.values.end(),
                            [&](const AnimatableValue& v) { return v == frames.values.front(); }))
                continue;
            auto keyframes = KeyframeAnimation::create(change.keyPath);
            keyframes->values = std::move(frames.values);
            keyframes->keyTimes = std::move(frames.keyTimes);
            animation = keyframes;
        } else {
            // A property that ends where it was shown needs no animation: opacity going from 1 to
            // 0 and back to 1 within the block is skipped.
            if (change.before == to)
                continue;
            auto basic = BasicAnimation::create(change.keyPath);
            basic->fromValue = change.beforeWasNone && to.kind() == AnimatableValue::Kind::Color
                                   ? AnimatableValue(to.color().withAlpha(0))
                                   : change.before;
            basic->toValue = to;
            animation = basic;
        }
        animation->duration = p.duration;
        // LayerAnimationSet refuses a negative or not-a-number delay, so such values become 0, as
        // does an infinite one.
        animation->delay = std::max(0.0, std::isfinite(p.delay) ? p.delay : 0.0);
        // Keyframes get their pacing from their key times, so the curve and spring are left out
        // for them.
        animation->timingFunction = p.keyframes ? TimingFunction::linear() : p.curve;
        animation->spring = p.keyframes ? std::nullopt : p.spring;
        animation->repeatCount = p.repeat ? std::numeric_limits<double>::infinity() : 0;
        animation->autoreverses = p.autoreverse;
        // During its delay the view already shows where the animation starts.
        animation->fillMode = FillMode::Backwards;
        // The callbacks share ownership of the group, which keeps it alive after commit returns.
        animation->onStop = [group](bool finished) { group->stopped(finished); };

        // The key path doubles as the animation's key, so a new animation replaces the earlier one
        // of the same property on that layer.
        auto takeover = LayerAnimationSet::Takeover::Now;
        auto* basic = dynamic_cast<BasicAnimation*>(animation.get());
        // Keyframe animations fail the cast and so take over at once. Without a delay there is
        // nothing to wait for, as the recorded starting value is already the one shown.
        if (p.beginFromCurrentState && animation->delay > 0 && basic &&
            layer->animationSet().isRunning(change.keyPath)) {
            // Starts from whatever the running animation shows when this one
            // begins; until then that one goes on.
            basic->fromValue.reset();
            animation->fillMode = FillMode::Removed;
            takeover = LayerAnimationSet::Takeover::AtBegin;
        }
        const auto interaction = p.allowUserInteraction ? LayerAnimationSet::Interaction::Allowed
                                                        : LayerAnimationSet::Interaction::Blocked;
        // A refused animation is not counted, or the completion would wait for a stop that never
        // comes.
        if (layer->animationSet().add(*animation, change.keyPath, takeover, interaction))
            ++started;
    }
    group->pending = started;
    if (started == 0)
        completeLater(std::move(group->completion));
}

// --- View's animation entry points, kept with the machinery they use ---------

namespace {

// Leaves the spring and keyframes fields at their defaults; the callers that need them set them
// afterwards.
ViewAnimationContext::Parameters parametersFor(double duration, double delay, AnimationOptions options) {
    ViewAnimationContext::Parameters p;
    p.duration = duration;
    p.delay = delay;
    p.curve = TimingFunction::forCurve(options);
    p.allowUserInteraction = contains(options, AnimationOptions::AllowUserInteraction);
    p.beginFromCurrentState = contains(options, AnimationOptions::BeginFromCurrentState);
    p.repeat = contains(options, AnimationOptions::Repeat);
    p.autoreverse = contains(options, AnimationOptions::Autoreverse);
    return p;
}

} // namespace

void View::animate(double duration, double delay, AnimationOptions options, const std::function<void()>& animations,
                   std::function<void(bool)> completion) {
    ViewAnimationContext::run(parametersFor(duration, delay, options), animations, std::move(completion));
}

void View::animate(double duration, const std::function<void()>& animations, std::function<void(bool)> completion) {
    animate(duration, 0, AnimationOptions::None, animations, std::move(completion));
}

void View::animate(double duration, double delay, double dampingRatio, double initialVelocity,
                   AnimationOptions options, const std::function<void()>& animations,
                   std::function<void(bool)> completion) {
    auto p = parametersFor(duration, delay, options);
    // The same condition as in run, so a spring is built only for a duration that will be
    // animated.
    if (std::isfinite(duration) && duration > 0)
        p.spring = SpringCurve(duration, dampingRatio, initialVelocity);
    ViewAnimationContext::run(p, animations, std::move(completion));
}

void View::animateKeyframes(double duration, double delay, KeyframeAnimationOptions options,
                            const std::function<void()>& animations, std::function<void(bool)> completion) {
    // The flags are looked up by their AnimationOptions bits, so both option types must use the
    // same bit for the same meaning.
    auto bits = static_cast<AnimationOptions>(static_cast<std::uint32_t>(options));
    auto p = parametersFor(duration, delay, bits);
    p.keyframes = true;
    ViewAnimationContext::run(p, animations, std::move(completion));
}

void View::addKeyframe(double relativeStart, double relativeDuration, const std::function<void()>& animations) {
    ViewAnimationContext::addKeyframe(relativeStart, relativeDuration, animations);
}

void View::performWithoutAnimation(const std::function<void()>& actions) {
    ViewAnimationContext::performWithoutAnimation(actions);
}

} // namespace quoravel::platform::ui
