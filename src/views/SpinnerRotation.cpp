/*
 * Starts a repeating turn on a layer and fades a view, keeping no state of its own.
 */
#include "views/SpinnerRotation.h"

#include "platform/ui/View.h"
#include "platform/ui/animation/Animation.h"

namespace quoravel::views {

using namespace platform::ui;

void SpinnerRotation::add(Layer& layer, double halfTurn) {
    BasicAnimation rotation(keyPath);
    rotation.toValue = halfTurn;
    rotation.duration = passDuration;
    rotation.cumulative = true;
    // 10000 passes of 0.6 s last 6000 s, or 100 minutes.
    rotation.repeatCount = passes;
    layer.addAnimation(rotation, key);
}

void SpinnerRotation::fade(View& view, double alpha) {
    View::animate(0.2, [&view, alpha] { view.setAlpha(alpha); });
}

} // namespace quoravel::views
