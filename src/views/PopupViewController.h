#pragma once

#include "platform/ui/ImageView.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controllers/ViewControllerTransitioning.h"

#include <memory>

namespace quoravel::views {

// A modal card: over a blurred snapshot of the screen beneath and a dark
// veil, a white shadowed `contentView` (300…335 × 440…550 points, 10 points
// below the centre) that zooms in with a spring (0.4 s) and shrinks away
// (0.3 s). Should the screen beneath give no snapshot, the veil alone dims
// it. Main thread; make with `make`.
class PopupViewController : public platform::ui::ViewController,
                            public platform::ui::TransitioningDelegate,
                            public platform::ui::AnimatedTransitioning {
public:
    static constexpr double presentDuration = 0.4;
    static constexpr double dismissDuration = 0.3;
    static constexpr double blurRadius = 10;

    static std::shared_ptr<PopupViewController> make();
    // Use `make`: the popup is its own transitioning delegate.
    PopupViewController();

    bool animationIsPresenting() const { return animationIsPresenting_; }
    const std::shared_ptr<platform::ui::ImageView>& blurredBackgroundView() const { return blurredBackgroundView_; }
    const std::shared_ptr<platform::ui::View>& overlayView() const { return overlayView_; }
    const std::shared_ptr<platform::ui::View>& contentView() const { return contentView_; }

    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }
    void viewDidLoad() override;

    std::shared_ptr<platform::ui::AnimatedTransitioning> animationControllerForPresented(
        platform::ui::ViewController& presented, platform::ui::ViewController& presenting,
        platform::ui::ViewController& source) override;
    std::shared_ptr<platform::ui::AnimatedTransitioning> animationControllerForDismissed(
        platform::ui::ViewController& dismissed) override;
    double transitionDuration(const platform::ui::TransitionContext* context) override;
    void animateTransition(platform::ui::TransitionContext& context) override;

private:
    std::shared_ptr<PopupViewController> self() {
        return std::static_pointer_cast<PopupViewController>(ViewController::shared_from_this());
    }

    bool animationIsPresenting_ = false;
    std::shared_ptr<platform::ui::ImageView> blurredBackgroundView_;
    std::shared_ptr<platform::ui::View> overlayView_;
    std::shared_ptr<platform::ui::View> contentView_;
};

} // namespace quoravel::views
