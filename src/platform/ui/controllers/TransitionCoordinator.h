#pragma once

#include <functional>
#include <vector>

namespace quoravel::platform::ui {

// Handed to `viewWillTransitionToSize` during a rotation: blocks given to
// `animateAlongsideTransition` run inside the rotation's animation (their
// view changes move with it, over `transitionDuration`), and their
// completions run after the rotation, after the did-rotate calls. Main
// thread; valid only during the call it is given to.
class TransitionCoordinator {
public:
    explicit TransitionCoordinator(double duration) : duration_(duration) {}

    double transitionDuration() const { return duration_; }
    void animateAlongsideTransition(std::function<void()> animation, std::function<void()> completion = {}) {
        if (animation)
            animations_.push_back(std::move(animation));
        if (completion)
            completions_.push_back(std::move(completion));
    }

    // For the rotation machinery.
    void runAnimations() {
        for (auto& block : animations_)
            block();
    }
    void runCompletions() {
        auto blocks = std::move(completions_);
        for (auto& block : blocks)
            block();
    }

private:
    double duration_;
    std::vector<std::function<void()>> animations_;
    std::vector<std::function<void()>> completions_;
};

} // namespace quoravel::platform::ui
