/*
 * Sets the box up once, in the constructor: the view supplies the rounded background, and the
 * inner field, held by constraints, does the editing.
 */
#include "nativescreens/QVTextField.h"

#include "platform/ui/layout/ConstraintBuilder.h"

namespace quoravel::nativescreens {

using namespace platform::ui;

QVTextField::QVTextField(const Rect& frame) : View(frame) {
    layer().setCornerRadius(5);
    setClipsToBounds(true);
    setBackgroundColor(Color::white());
    underlyingTextField_ = TextField::create();
    // Off, so that the four constraints below decide the field's frame.
    underlyingTextField_->setTranslatesAutoresizingMaskIntoConstraints(false);
    underlyingTextField_->setFont(Font::named("OpenSans-Semibold", 14).value_or(Font::systemFont(14)));
    underlyingTextField_->setReturnKeyKind(ReturnKeyKind::Done);
    underlyingTextField_->setAutocapitalization(AutocapitalizationKind::None);
    underlyingTextField_->setAutocorrection(AutocorrectionKind::No);
    addSubview(underlyingTextField_);
    layout::ConstraintBuilder(underlyingTextField_).top().install();
    layout::ConstraintBuilder(underlyingTextField_).bottom().install();
    layout::ConstraintBuilder(underlyingTextField_).centerX().install();
    // With the centring above, a box 300 wide gets a field 260 wide.
    layout::ConstraintBuilder(underlyingTextField_).width().toSuperview().minus(40).install();
}

} // namespace quoravel::nativescreens
