/*
 * Puts the incoming view into the container fully transparent, fades it in, and then tells the
 * context how the transition ended.
 */
#include "shell/NavigationControllerCrossDisolveTransition.h"

#include "platform/ui/View.h"
#include "platform/ui/controllers/TransitionContext.h"

namespace quoravel::shell {

namespace ui = platform::ui;

void NavigationControllerCrossDisolveTransition::animateTransition(ui::TransitionContext& context) {
    auto to = context.viewForKey(ui::TransitionKey::To);
    auto from = context.viewForKey(ui::TransitionKey::From);
    // The context outlives the animation only while someone holds it.
    auto ctx = context.shared_from_this();
    context.containerView()->addSubview(to);
    to->setAlpha(0);
    if (from)
        to->setFrame(from->frame());
    // The flag is inverted because completeTransition expects true for a finished transition and
    // false for a cancelled one.
    ui::View::animate(duration, [to] { to->setAlpha(1); },
                      [ctx](bool) { ctx->completeTransition(!ctx->transitionWasCancelled()); });
}

} // namespace quoravel::shell
