#pragma once

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Layer.h"
#include "platform/ui/animation/Animation.h"
#include "platform/ui/animation/Animator.h"
#include "platform/ui/animation/LayerKeyPath.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform::ui {

// The running animations of one layer, in the order they were added, and
// the layer's presentation: each animation in turn changes the value the
// previous ones left (starting from the model value) at the run loop's
// current time. Each animation schedules its own end on the run loop's clock,
// so it ends, is removed and reports on time whether or not anything draws
// frames. Owned by its layer (made on the first `Layer::addAnimation`); the
// layer is a non-owning back-reference. Main thread only.
class LayerAnimationSet final : public LayerPresentationSource,
                                public std::enable_shared_from_this<LayerAnimationSet> {
public:
    // How a new animation meets one already running under its key.
    enum class Takeover {
        // The old one stops at once (finished = false).
        Now,
        // The old one runs on until the new one begins (after its delay), then
        // stops (finished = false); the new one starts from the value shown
        // at that moment.
        AtBegin,
    };

    // Whether the layer's view takes touches while the animation runs.
    enum class Interaction { Allowed, Blocked };

    explicit LayerAnimationSet(const Layer& layer) : layer_(&layer) {}
    // Animations still running stop with finished = false, reported on a
    // later turn of the loop.
    ~LayerAnimationSet() override;
    LayerAnimationSet(const LayerAnimationSet&) = delete;
    LayerAnimationSet& operator=(const LayerAnimationSet&) = delete;

    // Adds a copy of `animation` under `key` (an empty key never replaces
    // another). Refused, with nothing changed: an unknown key path (logged
    // once per path), a value of the wrong kind for its path (logged), a
    // negative or not-a-number duration or delay. Returns whether added.
    bool add(const Animation& animation, const std::string& key, Takeover takeover = Takeover::Now,
             Interaction interaction = Interaction::Allowed);
    // Stops and removes (finished = false, reported on a later turn).
    void remove(const std::string& key);
    void removeAll();
    std::shared_ptr<const Animation> find(const std::string& key) const;
    // An animation under `key` is in its active time now.
    bool isRunning(const std::string& key) const;
    std::vector<std::string> keys() const;
    bool empty() const { return entries_.empty(); }
    // Whether an animation is in its active time now (not just holding its
    // end value).
    bool isAnimating() const;
    // An animation of the opacity is in its active time now.
    bool animatesOpacity() const;
    // An animation added with Interaction::Blocked is in its active time.
    bool blocksInteraction() const;

    void applyPresentation(const Layer& layer, LayerState& state) const override;
    // The presented state at `time`, for animations added up to `count`.
    void applyAt(TimePoint time, LayerState& state, std::size_t count) const;

private:
    struct Entry {
        std::string key;
        std::shared_ptr<Animation> animation;
        LayerKeyPath path;
        TimePoint begin;
        TimePoint end;
        // Set for an animation that gave way to a newer one beginning then.
        std::optional<TimePoint> supersededAt;
        // The value under an animation that takes over at its begin, fixed
        // at that moment.
        bool freezeUnderlying = false;
        mutable std::optional<AnimatableValue> frozenUnderlying;
        TimerHandle timer;
        Animator::Activity activity;
        bool ended = false;
        bool blocksInteraction = false;
    };

    void schedule(Entry& entry, TimePoint at);
    void timerFired(Entry* entry);
    // Takes the entry out and reports its stop on a later turn.
    void stopLater(std::size_t index);
    static void reportLater(const Entry& entry, bool finished);
    std::size_t indexOf(const Entry* entry) const;

    void freezeDue(TimePoint now) const;

    const Layer* layer_;
    std::vector<std::unique_ptr<Entry>> entries_;
};

} // namespace quoravel::platform::ui
