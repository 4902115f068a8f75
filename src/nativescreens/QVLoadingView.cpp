/*
 * Builds a grey view and keeps at most one centred spinner in it. The constructor uses the same
 * setter as callers do, so the default spinner and a replacement get the same constraints.
 */
#include "nativescreens/QVLoadingView.h"

#include "platform/ui/layout/ConstraintBuilder.h"

namespace quoravel::nativescreens {

using namespace platform::ui;

QVLoadingView::QVLoadingView(const Rect& frame) : View(frame) {
    setBackgroundColor(Color(242.0 / 255, 242.0 / 255, 242.0 / 255));
    setOpaque(true);
    setActivityIndicator(views::QVActivityIndicator::create(1));
}

void QVLoadingView::setActivityIndicator(std::shared_ptr<views::QVActivityIndicator> indicator) {
    // The old spinner leaves the view first, otherwise both would stay on screen. Passing null
    // just removes it.
    if (activityIndicator_)
        activityIndicator_->removeFromSuperview();
    activityIndicator_ = std::move(indicator);
    if (!activityIndicator_)
        return;
    activityIndicator_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(activityIndicator_);
    layout::ConstraintBuilder(activityIndicator_).centerX().install();
    layout::ConstraintBuilder(activityIndicator_).centerY().install();
    layout::ConstraintBuilder(activityIndicator_).width().plus(20).install();
    layout::ConstraintBuilder(activityIndicator_).height().plus(20).install();
}

} // namespace quoravel::nativescreens
