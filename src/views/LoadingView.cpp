/*
 * Builds a plain background with a spinner held at its centre by constraints; the spinner's
 * autoresizing mask is turned off first, as it would add constraints that compete with the
 * centring ones.
 */
#include "views/LoadingView.h"

#include "platform/ui/layout/ConstraintBuilder.h"
#include "views/HexColor.h"

namespace quoravel::views {

using namespace platform::ui;

LoadingView::LoadingView(const Rect& frame) : View(frame) {
    activityIndicator_ = ActivityIndicator::create(Image::named("Spinner Dark"));
    setBackgroundColor(HexColor::literal("#F2F2F2"));
    activityIndicator_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(activityIndicator_);
    layout::ConstraintBuilder(activityIndicator_).centerX().install();
    layout::ConstraintBuilder(activityIndicator_).centerY().install();
}

} // namespace quoravel::views
