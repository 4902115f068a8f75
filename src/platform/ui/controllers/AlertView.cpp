/*
 * Keeps the texts of a one-button alert and builds a new AlertController from them on every
 * show().
 */
#include "platform/ui/controllers/AlertView.h"

#include "platform/ui/controllers/AlertController.h"

namespace quoravel::platform::ui {

AlertView::AlertView(std::optional<std::string> title, std::optional<std::string> message,
                     std::string cancelButtonTitle)
    : title_(std::move(title)), message_(std::move(message)), buttonTitle_(std::move(cancelButtonTitle)) {}

bool AlertView::show() {
    controller_ = AlertController::create(title_, message_, AlertControllerStyle::Alert);
    // The handler is copied, so the alert does not depend on this object staying alive, and a
    // later setOnDismiss() affects only the next show().
    auto onDismiss = onDismiss_;
    controller_->addAction(AlertAction::create(buttonTitle_, AlertActionStyle::Cancel, [onDismiss](AlertAction&) {
        if (onDismiss)
            onDismiss(0);
    }));
    return controller_->showOverKeyWindow(Animated::Yes);
}

} // namespace quoravel::platform::ui
