/*
 * Runs the rating prompt from its opening transition to its end. create makes the object its own
 * transitioning delegate, viewDidLoad builds the cards, and animateTransition blurs the screen
 * beneath and sends the first card in. Taps come back by card tag and button index, and lead
 * either to another card or, through dismissTellingDelegate, to dismissal. The closing transition
 * sends off whichever card is current.
 */
#include "nativescreens/QVFeedbackViewController.h"

#include "client/Settings.h"
#include "nativescreens/AssetImage.h"

#include "platform/services/SystemOpener.h"
#include "platform/ui/controllers/TransitionContext.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "views/ImageHelper.h"

#include <iostream>

namespace quoravel::nativescreens {

using namespace platform::ui;

namespace {

std::optional<std::string> configured(const char* key) {
    const auto& plist = Settings::sharedPlist();
    auto it = plist.find(key);
    // A missing key, a value that is not text and an empty text count alike as not configured. The
    // type is checked first because get_ref throws on a mismatch.
    if (it == plist.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace

QVFeedbackViewController::QVFeedbackViewController() {
    setModalPresentationStyle(ModalPresentationStyle::Custom);
}

std::shared_ptr<QVFeedbackViewController> QVFeedbackViewController::create() {
    auto prompt = std::make_shared<QVFeedbackViewController>();
    // Done here and not in the constructor, as the shared pointer must exist first. The new
    // pointer shares prompt's ownership but points at its TransitioningDelegate side.
    prompt->setTransitioningDelegate(std::shared_ptr<TransitioningDelegate>(prompt, prompt.get()));
    return prompt;
}

std::shared_ptr<QVFeedbackViewController> QVFeedbackViewController::self() {
    return std::static_pointer_cast<QVFeedbackViewController>(shared_from_this());
}

const std::shared_ptr<QVDialogView>& QVFeedbackViewController::dialogView(int tag) const {
    // Any tag other than 0 and 1 gives the third card; all three are null until viewDidLoad has
    // run.
    return tag == 0 ? dialogView1_ : tag == 1 ? dialogView2_ : dialogView3_;
}

void QVFeedbackViewController::viewDidLoad() {
    auto& root = *view();
    root.setBackgroundColor(Color::clear());
    root.setOpaque(false);
    backgroundView_ = ImageView::create();
    // Added before the flow view so that it lies beneath the cards.
    root.addSubview(backgroundView_);
    layout::constrainToSuperviewBounds(*backgroundView_);

    dialogFlowView_ = QVDialogFlowView::create(root.bounds());
    dialogFlowView_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    root.addSubview(dialogFlowView_);

    // Weak, since the controller owns the cards and a strong reference back would keep both alive.
    std::weak_ptr<QVDialogViewDelegate> delegate = std::shared_ptr<QVDialogViewDelegate>(self(), this);
    dialogView1_ = QVDialogView::create("How are you getting on?", assetImage("icon-phone.png"),
                                        "Let us know what you think of the Quoravel app.",
                                        {"Everything is great!", "I'm having issues"}, "Cancel");
    dialogView1_->setTag(0);
    // The arguments are style, then index: the first button turns blue, the second grey.
    dialogView1_->setDialogButtonStyle(1, 0);
    dialogView1_->setDialogButtonStyle(0, 1);
    dialogView2_ = QVDialogView::create("We're glad you think so!", assetImage("icon-star.png"),
                                        "Why not support us by giving us a good rating in the app store?",
                                        {"Sure, take me there!", "Maybe Later"}, "Don't remind me anymore");
    dialogView2_->setTag(1);
    dialogView2_->setDialogButtonStyle(2, 0);
    dialogView2_->setDialogButtonStyle(0, 1);
    dialogView3_ = QVDialogView::create(
        "What sort of issues?", assetImage("icon-feedback"),
        "We're sorry your experience is not as great as we want it to be. But we can help!",
        {"Get Support", "Remind Me Later"}, std::nullopt);
    dialogView3_->setTag(2);
    dialogView3_->setDialogButtonStyle(2, 0);
    dialogView3_->setDialogButtonStyle(0, 1);
    for (auto* card : {&dialogView1_, &dialogView2_, &dialogView3_})
        (*card)->setDelegate(delegate);
}

std::shared_ptr<AnimatedTransitioning> QVFeedbackViewController::animationControllerForPresented(ViewController&,
                                                                                             ViewController&,
                                                                                             ViewController&) {
    // One object animates both directions, so the flag tells animateTransition which is wanted.
    animationIsPresenting_ = true;
    return std::shared_ptr<AnimatedTransitioning>(self(), this);
}

std::shared_ptr<AnimatedTransitioning> QVFeedbackViewController::animationControllerForDismissed(ViewController&) {
    animationIsPresenting_ = false;
    return std::shared_ptr<AnimatedTransitioning>(self(), this);
}

void QVFeedbackViewController::animateTransition(TransitionContext& context) {
    // Held by the completions below so the context lives until the transition is completed.
    auto contextRef = context.shared_from_this();
    auto* background = backgroundView_.get();
    if (animationIsPresenting_) {
        background->setAlpha(0);
        if (auto from = context.viewControllerForKey(TransitionKey::From)) {
            auto& beneath = *from->view();
            // Taken before the prompt's view enters the container, so the picture does not show
            // the prompt itself. Without a snapshot the transition goes on with no picture.
            if (auto snapshot = views::ImageHelper::viewScreenshot(beneath))
                background->setImage(views::ImageHelper::blurredImage(*snapshot, beneath.bounds().size, 40));
        }
        View::animate(0.3, [background] { background->setAlpha(1); });
        auto& container = *context.containerView();
        // The view gets its final size before the card is sent in, because the card takes its
        // width from the flow view's placeholder.
        view()->setFrame(container.bounds());
        container.addSubview(view());
        // The card's 0.5 s animation, longer than the 0.3 s fade, ends the transition.
        dialogFlowView_->transitionToDialog(dialogView1_,
                                            [contextRef](bool finished) { contextRef->completeTransition(finished); });
    } else {
        View::animate(0.3, [background] { background->setAlpha(0); });
        if (!dialogFlowView_->currentDialogView()) {
            // Nothing to fly away: end at once rather than leave the
            // transition waiting for a completion that never comes.
            contextRef->completeTransition(true);
            return;
        }
        dialogFlowView_->dismissCurrentDialog(
            [contextRef](bool finished) { contextRef->completeTransition(finished); });
    }
}

void QVFeedbackViewController::dismissTellingDelegate(std::optional<bool> remindLater) {
    auto keep = self();
    // Capturing keep holds the prompt until the dismissal is over, for use in the callback. An
    // empty remindLater ends it without a word to the delegate; false tells it not to ask again,
    // true to ask later.
    dismiss(Animated::Yes, [keep, remindLater] {
        if (!remindLater)
            return;
        if (auto delegate = keep->delegate_.lock())
            delegate->feedbackViewControllerDidDismiss(*keep, *remindLater);
    });
}

void QVFeedbackViewController::dialogViewButtonWasTapped(QVDialogView& dialog, QVDialogButton&, unsigned index) {
    switch (dialog.tag()) {
    case 0:
        if (index == 0)
            dialogFlowView_->transitionToDialog(dialogView2_);
        else if (index == 1)
            dialogFlowView_->transitionToDialog(dialogView3_);
        break;
    case 1:
        if (index == 0) {
            // No in-app store sheet on the desktop: the store's page opens
            // outside, and the prompt ends as when the sheet is closed.
            auto& opener = platform::SystemOpener::shared();
            // Without a configured page the opener keeps the template it has.
            if (auto page = configured("Store Page URL"))
                opener.setStorePageTemplate(*page);
            // A failure to open is only logged; the prompt closes either way.
            auto opened = opener.openStorePage(configured("App Store Item ID").value_or(""));
            if (!opened)
                std::cerr << "QVFeedbackViewController: " << opened.error().text() << "\n";
            dismissTellingDelegate(false);
        } else if (index == 1) {
            dismissTellingDelegate(true);
        }
        break;
    case 2:
        if (index == 0) {
            auto opened = platform::SystemOpener::shared().openMail(
                "mailto:" + configured("Support Email").value_or("") + "?&subject=iOS%20App%20Support");
            if (!opened)
                std::cerr << "QVFeedbackViewController: " << opened.error().text() << "\n";
            // Choosing support is no answer about reminders, so the delegate is not told.
            dismissTellingDelegate(std::nullopt);
        } else if (index == 1) {
            dismissTellingDelegate(true);
        }
        break;
    default: break;
    }
}

void QVFeedbackViewController::dialogViewCancelButtonWasTapped(QVDialogView&, Button&) {
    // Same ending as the store button: no reminder. The third card is built without a cancel
    // button.
    dismissTellingDelegate(false);
}

} // namespace quoravel::nativescreens
