/*
 * Draws progress as a coloured strip pinned to the left of the track, changing only the constant
 * of its width constraint.
 */
#include "views/QVMiniScrubber.h"

#include "platform/ui/Screen.h"
#include "platform/ui/layout/ConstraintBuilder.h"

#include <cmath>

namespace quoravel::views {

using namespace platform::ui;
using layout::ConstraintBuilder;

QVMiniScrubber::QVMiniScrubber(const Rect& frame) : View(frame), foregroundProgressView_(View::create()) {
    setBackgroundColor(Color(0, 0, 0, 0.4));
    foregroundProgressView_->setBackgroundColor(Color(88 / 255.0, 159 / 255.0, 195 / 255.0, 1));
    foregroundProgressView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(foregroundProgressView_);
    ConstraintBuilder(foregroundProgressView_).top().install();
    ConstraintBuilder(foregroundProgressView_).left().install();
    ConstraintBuilder(foregroundProgressView_).height().to(*this).install();
    foregroundProgressViewWidthConstraint_ = ConstraintBuilder(foregroundProgressView_).width().plus(0).install();
}

void QVMiniScrubber::setProgress(double progress) {
    progress_ = std::isfinite(progress) ? progress : 0;
    // Progress 30 of 120 on a screen 400 wide gives 100. A `maxValue_` of 0 gives an infinite or
    // NaN result, which becomes 0 below. The maximum is read only here, so set it before the
    // progress for it to count.
    const double width = progress_ * Screen::main().bounds.width() / maxValue_;
    foregroundProgressViewWidthConstraint_->setConstant(std::isfinite(width) ? width : 0);
    setNeedsLayout();
}

} // namespace quoravel::views
