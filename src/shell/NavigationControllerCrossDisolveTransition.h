#pragma once

#include "platform/ui/controllers/ViewControllerTransitioning.h"

#include <memory>

namespace quoravel::shell {

// Cross-fades the incoming page of a navigation controller over 0.2 s: the
// incoming view takes the outgoing one's frame and fades in on top; the
// outgoing view is left to the navigation controller. A navigation
// controller's delegate hands it out for a push or a pop; no screen does
// yet. Stateless; main thread.
class NavigationControllerCrossDisolveTransition : public platform::ui::AnimatedTransitioning {
public:
    static constexpr double duration = 0.2;

    static std::shared_ptr<NavigationControllerCrossDisolveTransition> create() {
        return std::make_shared<NavigationControllerCrossDisolveTransition>();
    }

    double transitionDuration(const platform::ui::TransitionContext*) override { return duration; }
    void animateTransition(platform::ui::TransitionContext& context) override;
};

} // namespace quoravel::shell
