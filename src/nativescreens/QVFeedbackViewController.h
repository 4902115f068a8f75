#pragma once

#include "nativescreens/QVDialogFlowView.h"
#include "nativescreens/QVDialogView.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controllers/ViewControllerTransitioning.h"

#include <memory>

namespace quoravel::nativescreens {

class QVFeedbackViewController;

// Told after the prompt has gone whether the listener wants to be asked
// again. Held weakly.
class QVFeedbackViewControllerDelegate {
public:
    virtual ~QVFeedbackViewControllerDelegate() = default;
    virtual void feedbackViewControllerDidDismiss(QVFeedbackViewController& prompt, bool remindLater) = 0;
};

// The rating prompt: three dialog cards over a blurred picture of the screen
// beneath. Card 0 asks how things go; "Everything is great!" leads to card 1
// (rate the app: the store page opens through the system opener, or "Maybe
// Later"), "I'm having issues" to card 2 (a support mail, or "Remind Me
// Later"). It presents and dismisses itself with its own 0.5 s animation.
// The store item id ("App Store Item ID"), the store page template ("Store
// Page URL") and the support address ("Support Email") come from Settings.
// Main thread only; made with `create`.
class QVFeedbackViewController : public platform::ui::ViewController,
                                 public QVDialogViewDelegate,
                                 public platform::ui::TransitioningDelegate,
                                 public platform::ui::AnimatedTransitioning {
public:
    QVFeedbackViewController();
    static std::shared_ptr<QVFeedbackViewController> create();

    std::shared_ptr<QVFeedbackViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<QVFeedbackViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    const std::shared_ptr<QVDialogFlowView>& dialogFlowView() const { return dialogFlowView_; }
    const std::shared_ptr<platform::ui::ImageView>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<QVDialogView>& dialogView(int tag) const;

    void viewDidLoad() override;
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }

    std::shared_ptr<platform::ui::AnimatedTransitioning> animationControllerForPresented(
        platform::ui::ViewController& presented, platform::ui::ViewController& presenting,
        platform::ui::ViewController& source) override;
    std::shared_ptr<platform::ui::AnimatedTransitioning> animationControllerForDismissed(
        platform::ui::ViewController& dismissed) override;
    double transitionDuration(const platform::ui::TransitionContext* context) override { return 0.5; }
    void animateTransition(platform::ui::TransitionContext& context) override;

    void dialogViewButtonWasTapped(QVDialogView& dialog, QVDialogButton& button, unsigned index) override;
    void dialogViewCancelButtonWasTapped(QVDialogView& dialog, platform::ui::Button& button) override;

private:
    void dismissTellingDelegate(std::optional<bool> remindLater);
    std::shared_ptr<QVFeedbackViewController> self();

    std::shared_ptr<platform::ui::ImageView> backgroundView_;
    std::shared_ptr<QVDialogView> dialogView1_, dialogView2_, dialogView3_;
    bool animationIsPresenting_ = false;
    std::shared_ptr<QVDialogFlowView> dialogFlowView_;
    std::weak_ptr<QVFeedbackViewControllerDelegate> delegate_;
};

} // namespace quoravel::nativescreens
