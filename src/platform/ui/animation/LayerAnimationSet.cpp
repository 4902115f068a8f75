#include "platform/ui/animation/LayerAnimationSet.h"

#include <cmath>
#include <cstdio>
#include <set>

namespace quoravel::platform::ui {

namespace {

Duration durationOf(double seconds) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

double secondsOf(Duration d) { return std::chrono::duration<double>(d).count(); }

// Longer than any program runs: such an animation never ends by itself.
constexpr double foreverSeconds = 1e9;

bool kindFits(const Animation& animation, AnimatableValue::Kind kind) {
    auto fits = [&](const std::optional<AnimatableValue>& v) { return !v || v->kind() == kind; };
    if (auto* basic = dynamic_cast<const BasicAnimation*>(&animation))
        return fits(basic->fromValue) && fits(basic->toValue) && fits(basic->byValue);
    if (auto* keyframes = dynamic_cast<const KeyframeAnimation*>(&animation)) {
        for (auto& v : keyframes->values)
            if (v.kind() != kind)
                return false;
    }
    return true;
}

void logOncePerPath(const std::string& keyPath) {
    static std::set<std::string> logged;
    if (logged.insert(keyPath).second)
        std::fprintf(stderr, "Layer animation: unknown key path \"%s\"; the animation is ignored\n", keyPath.c_str());
}

} // namespace

LayerAnimationSet::~LayerAnimationSet() {
    for (auto& entry : entries_)
        if (!entry->ended)
            reportLater(*entry, false);
}

bool LayerAnimationSet::add(const Animation& animation, const std::string& key, Takeover takeover,
                            Interaction interaction) {
    if (std::isnan(animation.duration) || animation.duration < 0 || std::isnan(animation.delay) ||
        std::isnan(animation.repeatCount) || animation.repeatCount < 0)
        return false;
    auto path = LayerKeyPath::parse(animation.keyPath);
    if (!path) {
        logOncePerPath(animation.keyPath);
        return false;
    }
    if (!kindFits(animation, path->kind())) {
        std::fprintf(stderr, "Layer animation: a value of another kind than \"%s\" takes; the animation is ignored\n",
                     animation.keyPath.c_str());
        return false;
    }

    const TimePoint now = RunLoop::main().now();
    auto entry = std::make_unique<Entry>(Entry{key, animation.clone(), *path, {}, {}, {}, false, {}, {}, {}, false, interaction == Interaction::Blocked});
    entry->begin = now + durationOf(std::max(0.0, animation.delay));
    const double active = animation.activeDuration();
    entry->end = active < foreverSeconds ? entry->begin + durationOf(active) : TimePoint::max();

    if (!key.empty()) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            Entry& old = *entries_[i];
            if (old.key != key)
                continue;
            if (takeover == Takeover::AtBegin && entry->begin > now && !old.ended) {
                // Hidden from lookups; runs on until the new one begins.
                old.key.clear();
                old.supersededAt = entry->begin;
                schedule(old, std::min(old.end, entry->begin));
                entry->freezeUnderlying = true;
            } else {
                stopLater(i);
            }
            break;
        }
    }

    schedule(*entry, entry->end);
    // Frames only for as long as someone can see the layer.
    entry->activity = Animator::shared().beginActivity(*layer_);
    entries_.push_back(std::move(entry));
    layer_->markDisplayChanged(Layer::Self::Ignore);
    if (path->name() == "opacity")
        Animator::shared().visibilityMayHaveChanged();
    return true;
}

void LayerAnimationSet::schedule(Entry& entry, TimePoint at) {
    entry.timer.invalidate();
    if (at == TimePoint::max())
        return;
    const TimePoint now = RunLoop::main().now();
    std::weak_ptr<LayerAnimationSet> weak = weak_from_this();
    Entry* target = &entry;
    entry.timer = RunLoop::main().scheduleTimer(std::max(at - now, Duration::zero()), Repeats::No, [weak, target] {
        if (auto self = weak.lock())
            self->timerFired(target);
    });
}

std::size_t LayerAnimationSet::indexOf(const Entry* entry) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].get() == entry)
            return i;
    return entries_.size();
}

void LayerAnimationSet::freezeDue(TimePoint now) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = *entries_[i];
        if (e.freezeUnderlying && !e.frozenUnderlying && e.begin <= now) {
            LayerState state = layer_->model();
            applyAt(e.begin, state, i);
            e.frozenUnderlying = e.path.read(state);
        }
    }
}

void LayerAnimationSet::timerFired(Entry* target) {
    auto self = shared_from_this(); // a stop callback may release the layer
    const std::size_t index = indexOf(target);
    if (index == entries_.size())
        return;
    Entry& entry = *entries_[index];
    const TimePoint now = RunLoop::main().now();
    // Whatever takes over from this one needs the value shown until now.
    freezeDue(now);
    if (entry.supersededAt && now >= *entry.supersededAt && now < entry.end) {
        stopLater(index);
        return;
    }
    if (entry.ended)
        return;
    entry.ended = true;
    entry.activity.release();
    auto onStop = entry.animation->onStop;
    if (entry.animation->removedOnCompletion || entry.supersededAt)
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    if (layer_)
        layer_->markDisplayChanged(Layer::Self::Ignore);
    if (onStop)
        onStop(true);
}

void LayerAnimationSet::reportLater(const Entry& entry, bool finished) {
    if (auto onStop = entry.animation->onStop)
        RunLoop::main().post([onStop, finished] { onStop(finished); });
}

void LayerAnimationSet::stopLater(std::size_t index) {
    freezeDue(RunLoop::main().now());
    Entry& entry = *entries_[index];
    if (!entry.ended)
        reportLater(entry, false);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    if (layer_)
        layer_->markDisplayChanged(Layer::Self::Ignore);
}

void LayerAnimationSet::remove(const std::string& key) {
    if (key.empty())
        return;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i]->key == key)
            return stopLater(i);
}

void LayerAnimationSet::removeAll() {
    while (!entries_.empty())
        stopLater(entries_.size() - 1);
}

std::shared_ptr<const Animation> LayerAnimationSet::find(const std::string& key) const {
    if (key.empty())
        return nullptr;
    for (auto& entry : entries_)
        if (entry->key == key)
            return entry->animation;
    return nullptr;
}

bool LayerAnimationSet::isRunning(const std::string& key) const {
    const TimePoint now = RunLoop::main().now();
    for (auto& entry : entries_)
        if (!key.empty() && entry->key == key)
            return !entry->ended && now < entry->end;
    return false;
}

std::vector<std::string> LayerAnimationSet::keys() const {
    std::vector<std::string> result;
    for (auto& entry : entries_)
        if (!entry->key.empty())
            result.push_back(entry->key);
    return result;
}

bool LayerAnimationSet::isAnimating() const {
    const TimePoint now = RunLoop::main().now();
    for (auto& entry : entries_)
        if (!entry->ended && now < entry->end)
            return true;
    return false;
}

bool LayerAnimationSet::animatesOpacity() const {
    const TimePoint now = RunLoop::main().now();
    for (auto& entry : entries_)
        if (!entry->ended && now < entry->end && entry->path.name() == "opacity")
            return true;
    return false;
}

bool LayerAnimationSet::blocksInteraction() const {
    const TimePoint now = RunLoop::main().now();
    for (auto& entry : entries_)
        if (entry->blocksInteraction && !entry->ended && now < entry->end)
            return true;
    return false;
}

void LayerAnimationSet::applyPresentation(const Layer&, LayerState& state) const {
    applyAt(RunLoop::main().now(), state, entries_.size());
}

void LayerAnimationSet::applyAt(TimePoint time, LayerState& state, std::size_t count) const {
    for (std::size_t i = 0; i < count && i < entries_.size(); ++i) {
        const Entry& e = *entries_[i];
        if (e.supersededAt && time > *e.supersededAt)
            continue;
        AnimatableValue underlying = e.path.read(state);
        if (e.freezeUnderlying && time >= e.begin) {
            if (!e.frozenUnderlying) {
                LayerState atBegin = layer_->model();
                applyAt(e.begin, atBegin, i);
                e.frozenUnderlying = e.path.read(atBegin);
            }
            underlying = *e.frozenUnderlying;
        }
        // At and after its scheduled end the animation counts as over even
        // when its timer has not fired yet (a real clock running late).
        const double local = time >= e.end ? e.animation->activeDuration() : secondsOf(time - e.begin);
        if (auto value = e.animation->valueAt(local, underlying))
            e.path.write(state, *value);
    }
}

// --- Layer's animation members, kept with the machinery they use -------------

bool Layer::addAnimation(const Animation& animation, const std::string& key) {
    return animationSet().add(animation, key);
}

void Layer::removeAnimation(const std::string& key) {
    if (animations_)
        animations_->remove(key);
}

void Layer::removeAllAnimations() {
    if (animations_)
        animations_->removeAll();
}

std::shared_ptr<const Animation> Layer::animationForKey(const std::string& key) const {
    return animations_ ? animations_->find(key) : nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
    return animations_ ? animations_->keys() : std::vector<std::string>{};
}

bool Layer::animationBlocksInteraction() const { return animations_ && animations_->blocksInteraction(); }

LayerAnimationSet& Layer::animationSet() {
    if (!animations_) {
        animations_ = std::make_shared<LayerAnimationSet>(*this);
        setPresentationSource(animations_);
    }
    return *animations_;
}

} // namespace quoravel::platform::ui
