/*
 * Gathers the parts of one constraint through chained setters, which only store values, until make
 * builds it and install also activates it. Optionals left unset are defaulted in make, which reads
 * the superview at that moment. The view's attribute has to be named before the other view, as
 * attribute goes by what is already set.
 */
#include "platform/ui/layout/ConstraintBuilder.h"

#include "platform/ui/layout/LayoutLog.h"

namespace quoravel::platform::ui::layout {

ConstraintBuilder& ConstraintBuilder::attribute(Attribute attribute) {
    // Without `to`, a second call also lands on the other side: top().bottom() holds the view's
    // top to its superview's bottom.
    if (attribute_ == Attribute::NotAnAttribute && !other_)
        attribute_ = attribute;
    else
        otherAttribute_ = attribute;
    return *this;
}

ConstraintBuilder& ConstraintBuilder::to(View& other) {
    other_ = &other;
    otherIsSuperview_ = false;
    return *this;
}

ConstraintBuilder& ConstraintBuilder::to(View& other, Attribute attribute) {
    to(other);
    otherAttribute_ = attribute;
    return *this;
}

ConstraintBuilder& ConstraintBuilder::toSuperview() {
    // Naming the superview makes width().toSuperview().minus(20) relative to its width; without
    // it, make would take a fixed width of -20.
    other_ = view_->superview();
    otherIsSuperview_ = true;
    return *this;
}

ConstraintBuilder& ConstraintBuilder::plus(double constant) {
    // Calls add up: plus(8).minus(3) gives 5. Even plus(0) counts as a constant, so
    // width().plus(0) fixes the width at 0 instead of matching the superview.
    constant_ = constant_.value_or(0.0) + constant;
    return *this;
}

ConstraintBuilder& ConstraintBuilder::multipliedBy(double multiplier) {
    multiplier_ = multiplier;
    return *this;
}

ConstraintBuilder& ConstraintBuilder::relation(Relation relation) {
    relation_ = relation;
    return *this;
}

ConstraintBuilder& ConstraintBuilder::priority(LayoutPriority priority) {
    priority_ = priority;
    return *this;
}

ConstraintBuilder& ConstraintBuilder::identifier(std::string identifier) {
    identifier_ = std::move(identifier);
    return *this;
}

std::shared_ptr<Constraint> ConstraintBuilder::make() const {
    double constant = constant_.value_or(0.0);
    std::shared_ptr<Constraint> constraint;
    if (!other_ && isSizeAttribute(attribute_) && constant_) {
        constraint = Constraint::create(view_, attribute_, relation_, constant);
    } else {
        View* other = other_ ? *other_ : view_->superview();
        constraint = Constraint::create(view_, attribute_, relation_, other, otherAttribute_.value_or(attribute_),
                                        multiplier_, constant);
    }
    constraint->setPriority(priority_);
    constraint->setIdentifier(identifier_);
    return constraint;
}

std::shared_ptr<Constraint> ConstraintBuilder::install() const {
    auto constraint = make();
    bool needsOther = !(isSizeAttribute(attribute_) && constant_ && !other_);
    // Without this check setActive would install the constraint on the view itself, as a rule with
    // only a constant.
    if (needsOther && !constraint->secondItem()) {
        layoutLog("Can't install " + constraint->description() + ": the view has no superview to relate to");
        return constraint;
    }
    constraint->setActive(true);
    return constraint;
}

void constrainToSuperviewBounds(View& view) {
    View* superview = view.superview();
    if (!superview)
        return;
    // While this is on, the layout engine pins the view to its current frame, which would compete
    // with the four constraints below.
    view.setTranslatesAutoresizingMaskIntoConstraints(false);
    for (Attribute a : {Attribute::Top, Attribute::Left, Attribute::Right, Attribute::Bottom})
        superview->addConstraint(Constraint::create(&view, a, Relation::Equal, superview, a, 1.0, 0.0));
}

} // namespace quoravel::platform::ui::layout
