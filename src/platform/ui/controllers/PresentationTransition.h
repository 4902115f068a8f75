#pragma once

#include "platform/ui/controllers/ViewController.h"

#include <functional>
#include <memory>

namespace quoravel::platform::ui {

class TransitionContext;
class View;

// One presentation of a controller, from its present to the end of its
// dismissal: the container view it shows in (over the whole window), the
// presenter's view put aside under the full-screen style, and the running
// transition. Kept by the presented controller; made and driven only by
// ViewController::present and dismiss (see there for the order of calls).
// Main thread only.
class PresentationTransition : public std::enable_shared_from_this<PresentationTransition> {
public:
    static void present(const std::shared_ptr<ViewController>& presenter,
                        const std::shared_ptr<ViewController>& presented, Animated animated,
                        std::function<void()> completion);
    // Dismisses what `presenter` presents, and whatever that presents.
    static void dismiss(const std::shared_ptr<ViewController>& presenter, Animated animated,
                        std::function<void()> completion);

    bool isPresenting() const { return phase_ == Phase::Presenting; }
    bool isDismissing() const { return phase_ == Phase::Dismissing; }
    bool inTransition() const { return isPresenting() || isDismissing(); }
    const std::shared_ptr<View>& containerView() const { return container_; }
    ModalPresentationStyle style() const { return style_; }

private:
    enum class Phase { Presenting, Presented, Dismissing };

    bool coversPresenter() const { return style_ == ModalPresentationStyle::FullScreen; }
    void run(bool presenting, Animated animated);
    // The presentation is over: the two controllers no longer know each other.
    static void unlink(ViewController& presenter, ViewController& presented);
    void presentationEnded(bool completed, std::function<void()> completion);
    void dismissalEnded(bool completed, std::function<void()> completion);
    void putPresenterViewAside();
    void bringPresenterViewBack();

    std::weak_ptr<ViewController> presenter_;
    std::weak_ptr<ViewController> presented_;
    ModalPresentationStyle style_ = ModalPresentationStyle::FullScreen;
    Phase phase_ = Phase::Presenting;
    std::shared_ptr<View> container_;
    // Where the presenter's view was before a full-screen presentation.
    std::weak_ptr<View> presenterSuperview_;
    std::size_t presenterIndex_ = 0;
    // Its superview's size then: what it resized by while the view was out.
    Size presenterSuperviewSize_{};
    std::shared_ptr<AnimatedTransitioning> animator_;
    std::shared_ptr<InteractiveTransitioning> interactor_;
    std::shared_ptr<TransitionContext> context_;
    std::function<void()> completion_;
};

} // namespace quoravel::platform::ui
