/*
 * Paints a translucent disc with a white outline, repainting whenever its opacity is set.
 */
#include "queue/PlayerCircle.h"

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Path.h"

namespace quoravel::queue {

using namespace platform::ui;

PlayerCircle::PlayerCircle(const Rect& frame) : View(frame) { setOpaque(false); }

void PlayerCircle::setInnerCircleAlpha(double alpha) {
    innerCircleAlpha_ = alpha;
    setNeedsDisplay();
}

void PlayerCircle::draw(GraphicsContext& context, const Rect& rect) {
    // The outline straddles the path, reaching 0.75 beyond it, so an inset of 1 keeps it
    // unclipped; 42 points leave a disc of 40.
    const Rect disc{rect.x() + 1, rect.y() + 1, rect.width() - 2, rect.height() - 2};
    if (disc.width() <= 0 || disc.height() <= 0)
        return;
    const Path path = Path::ellipse(disc);
    context.setLineWidth(1.5);
    context.setStrokeColor(Color::white());
    context.setFillColor(Color::black(innerCircleAlpha_));
    // Filling first keeps the outline's inner half uncovered.
    context.fillPath(path);
    context.strokePath(path);
}

} // namespace quoravel::queue
