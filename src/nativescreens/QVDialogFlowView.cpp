/*
 * Moves dialog cards through one placeholder view with animated transforms and fades. A new card
 * is sized and added to the placeholder, which makes it lay itself out, then gets its starting
 * transform and animates to the identity. currentDialogView_ is the shared state: it is set at
 * once for a first card, but for a replacement only when the animation has finished. Dismissal
 * works on that card and clears it at the end.
 */
#include "nativescreens/QVDialogFlowView.h"

#include "platform/ui/layout/Constraint.h"

#include <numbers>

namespace quoravel::nativescreens {

using namespace platform::ui;

QVDialogFlowView::QVDialogFlowView(const Rect& frame) : View(frame) {
    const double W = frame.width(), H = frame.height();
    // With W = 400 the placeholder is 320 wide, leaving 40 on either side; the mask lets margins
    // and width follow the view's width.
    placeholder_ = View::create({0, 0, 0.8 * W, H});
    placeholder_->setCenter({W / 2, H / 2});
    placeholder_->setAutoresizingMask(AutoresizingMask::FlexibleLeftMargin | AutoresizingMask::FlexibleWidth |
                                      AutoresizingMask::FlexibleRightMargin);
    placeholder_->setOpaque(false);
    addSubview(placeholder_);
    setOpaque(false);
}

void QVDialogFlowView::transitionToDialog(const std::shared_ptr<QVDialogView>& dialog, Completion completion) {
    if (!dialog)
        return;
    Rect area = placeholder_->bounds();
    // The frame must be set before addSubview, since the card reads its width when it moves into a
    // superview. It then takes its own height around the centre set here: in an area 600 high, a
    // card of 300 ends up at y = 150.
    dialog->setFrame({0, 0, area.width(), area.height()});
    dialog->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    if (dialog->superview() != placeholder_.get())
        placeholder_->addSubview(dialog);
    if (dialog == currentDialogView_)
        return;

    if (!currentDialogView_) {
        dialog->setTransform(AffineTransform::scale(1.5, 1.5).translatedBy(0, -100));
        dialog->setAlpha(0);
        currentDialogView_ = dialog;
        QVDialogView* card = dialog.get();
        View::animate(
            0.5, 0, 0.6, 0.1, AnimationOptions::CurveEaseIn,
            [card] {
                card->setTransform(AffineTransform::identity());
                card->setAlpha(1);
            },
            std::move(completion));
        return;
    }

    std::shared_ptr<QVDialogView> old = currentDialogView_;
    // Turns the card by 60 degrees, then shifts it left and down; y grows downwards.
    dialog->setTransform(AffineTransform::rotation(-std::numbers::pi / 3).concat(AffineTransform::translation(-400, 400)));
    dialog->setAlpha(0);
    // A weak reference, so a running animation does not keep this view alive; the two cards are
    // held by the completion.
    std::weak_ptr<QVDialogFlowView> weak = std::static_pointer_cast<QVDialogFlowView>(shared_from_this());
    View::animate(
        0.8, 0, 1.0, 0.1, AnimationOptions::CurveEaseIn,
        [card = dialog.get(), previous = old.get()] {
            card->setTransform(AffineTransform::identity());
            card->setAlpha(1);
            previous->setTransform(AffineTransform::translation(400, 400));
            previous->setAlpha(0);
        },
        [weak, old, dialog, completion = std::move(completion)](bool finished) {
            if (finished) {
                old->removeFromSuperview();
                if (auto self = weak.lock())
                    self->currentDialogView_ = dialog;
            }
            if (completion)
                completion(finished);
        });
}

void QVDialogFlowView::dismissCurrentDialog(Completion completion) {
    if (!currentDialogView_)
        return;
    std::shared_ptr<QVDialogView> card = currentDialogView_;
    std::weak_ptr<QVDialogFlowView> weak = std::static_pointer_cast<QVDialogFlowView>(shared_from_this());
    View::animate(
        0.5, 0, 0.6, 0.1, AnimationOptions::CurveEaseOut,
        [raw = card.get()] {
            raw->setTransform(AffineTransform::scale(0.5, 0.5).translatedBy(0, 200));
            raw->setAlpha(0);
        },
        [weak, card, completion = std::move(completion)](bool finished) {
            card->removeConstraints(std::vector<std::shared_ptr<layout::Constraint>>(card->constraints()));
            card->removeFromSuperview();
            // Clears the member only if it still names this card, as another may have become
            // current while the animation ran.
            if (auto self = weak.lock(); self && self->currentDialogView_ == card)
                self->currentDialogView_.reset();
            if (completion)
                completion(finished);
        });
}

} // namespace quoravel::nativescreens
