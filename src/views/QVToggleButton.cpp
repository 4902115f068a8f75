/*
 * Stacks two buttons and switches between them by alpha alone; both stay in the view. Each state
 * change ends in `show`, and `toggle` reads the current state from the first button's alpha, so no
 * separate flag has to be kept in step.
 */
#include "views/QVToggleButton.h"

namespace quoravel::views {

using namespace platform::ui;

QVToggleButton::QVToggleButton(const Rect& frame, std::shared_ptr<const Image> firstImage,
                               std::shared_ptr<const Image> secondImage)
    : View(frame) {
    // In this view's own coordinates, so the origin of `frame` does not count.
    const Rect filling{0, 0, frame.width(), frame.height()};
    button1_ = Button::create(ButtonType::Custom, filling);
    button2_ = Button::create(ButtonType::Custom, filling);
    for (const auto& button : {button1_, button2_})
        button->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    button1_->setImage(std::move(firstImage), ControlState::Normal);
    button2_->setImage(std::move(secondImage), ControlState::Normal);
    button2_->setAlpha(0);
    addSubview(button1_);
    addSubview(button2_);
}

Size QVToggleButton::intrinsicContentSize() const { return button1_ ? button1_->intrinsicContentSize() : Size{}; }

void QVToggleButton::show(double first, double second, Animated animated) {
    // The block works on copies, so it fades the buttons of this moment even if a setter replaces
    // them, and does not need this view to live on.
    auto button1 = button1_;
    auto button2 = button2_;
    View::animate(animated == Animated::Yes ? toggleDuration : 0, [button1, button2, first, second] {
        if (button1)
            button1->setAlpha(first);
        if (button2)
            button2->setAlpha(second);
    });
}

void QVToggleButton::setToFirstState(Animated animated) { show(1, 0, animated); }

void QVToggleButton::setToSecondState(Animated animated) { show(0, 1, animated); }

void QVToggleButton::toggle(Animated animated) {
    if (button1_ && button1_->alpha() == 1)
        setToSecondState(animated);
    else
        setToFirstState(animated);
}

} // namespace quoravel::views
