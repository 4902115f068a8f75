/*
 * Draws progress as a child view whose width is a share of the bar's own, so the fill follows the
 * bar when it is resized. Changing the share means replacing the width constraint.
 */
#include "queue/MiniScrubber.h"

#include "platform/ui/layout/ConstraintBuilder.h"
#include "views/HexColor.h"

#include <cmath>

namespace quoravel::queue {

using namespace platform::ui;
using B = layout::ConstraintBuilder;

MiniScrubber::MiniScrubber(const Rect& frame) : View(frame), foregroundView_(View::create()) {
    setBackgroundColor(views::HexColor::literal("#1a2e41"));
    foregroundView_->setBackgroundColor(views::HexColor::accentBlue());
    foregroundView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(foregroundView_);
    B(foregroundView_).top().install();
    B(foregroundView_).left().install();
    B(foregroundView_).bottom().install();
    foregroundViewWidthConstraint_ = B(foregroundView_).width().to(*this).multipliedBy(0).install();
}

void MiniScrubber::setProgress(double seconds) {
    progress_ = seconds;
    updateForegroundWidth();
}

void MiniScrubber::updateForegroundWidth() {
    double fraction = progress_ / duration_;
    // NaN, as from 0 / 0, needs its own test because it fails both comparisons. With duration 200,
    // progress 50 gives 0.25 and 250 gives 1.
    if (std::isnan(fraction) || fraction <= 0)
        fraction = 0;
    else if (fraction > 1)
        fraction = 1;
    fraction_ = fraction;
    // The old constraint goes first, so two different widths are never required together.
    removeConstraint(foregroundViewWidthConstraint_);
    foregroundViewWidthConstraint_ = B(foregroundView_).width().to(*this).multipliedBy(fraction).make();
    addConstraint(foregroundViewWidthConstraint_);
}

} // namespace quoravel::queue
