#pragma once

#include "platform/ui/layout/Constraint.h"

#include <memory>
#include <optional>

namespace quoravel::platform::ui::layout {

// Makes one constraint for one view, read left to right:
//
//   ConstraintBuilder(label).top().to(icon).attribute(Attribute::Bottom).plus(8).install();
//   ConstraintBuilder(card).width().lessThanOrEqual().to(screen).minus(60).priority(750).install();
//   ConstraintBuilder(bar).height().plus(30).install();              // 30 high
//   ConstraintBuilder(artwork).centerX().install();                  // centred in its superview
//
// Defaults: the other view is the view's superview, its attribute the same
// as the view's, the relation equal, multiplier 1, constant 0, priority 1000.
// A width or height given a constant and no other view fixes that size.
// `install` activates the constraint (on the closest common ancestor) and
// returns it, to keep for removing or replacing later; it returns the
// constraint inactive, with a log line, when the view has no superview to
// default to. Main thread only.
class ConstraintBuilder {
public:
    explicit ConstraintBuilder(View& view) : view_(&view) {}
    explicit ConstraintBuilder(const std::shared_ptr<View>& view) : view_(view.get()) {}

    // The view's attribute.
    ConstraintBuilder& left() { return attribute(Attribute::Left); }
    ConstraintBuilder& right() { return attribute(Attribute::Right); }
    ConstraintBuilder& top() { return attribute(Attribute::Top); }
    ConstraintBuilder& bottom() { return attribute(Attribute::Bottom); }
    ConstraintBuilder& leading() { return attribute(Attribute::Leading); }
    ConstraintBuilder& trailing() { return attribute(Attribute::Trailing); }
    ConstraintBuilder& centerX() { return attribute(Attribute::CenterX); }
    ConstraintBuilder& centerY() { return attribute(Attribute::CenterY); }
    ConstraintBuilder& width() { return attribute(Attribute::Width); }
    ConstraintBuilder& height() { return attribute(Attribute::Height); }
    ConstraintBuilder& baseline() { return attribute(Attribute::FirstBaseline); }
    // The first call names the view's attribute, a call after `to` the
    // other view's.
    ConstraintBuilder& attribute(Attribute attribute);

    // The other view, and optionally its attribute.
    ConstraintBuilder& to(View& other);
    ConstraintBuilder& to(const std::shared_ptr<View>& other) { return to(*other); }
    ConstraintBuilder& to(View& other, Attribute attribute);
    ConstraintBuilder& to(const std::shared_ptr<View>& other, Attribute attribute) { return to(*other, attribute); }
    // The superview, named outright (for a size relative to it with a constant).
    ConstraintBuilder& toSuperview();

    ConstraintBuilder& plus(double constant);
    ConstraintBuilder& minus(double constant) { return plus(-constant); }
    ConstraintBuilder& constant(double constant) { return plus(constant); }
    ConstraintBuilder& multipliedBy(double multiplier);

    ConstraintBuilder& equal() { return relation(Relation::Equal); }
    ConstraintBuilder& lessThanOrEqual() { return relation(Relation::LessThanOrEqual); }
    ConstraintBuilder& greaterThanOrEqual() { return relation(Relation::GreaterThanOrEqual); }
    ConstraintBuilder& relation(Relation relation);

    ConstraintBuilder& priority(LayoutPriority priority);
    ConstraintBuilder& identifier(std::string identifier);

    // The constraint, not yet active.
    std::shared_ptr<Constraint> make() const;
    // The constraint, active.
    std::shared_ptr<Constraint> install() const;

private:
    View* view_;
    Attribute attribute_ = Attribute::NotAnAttribute;
    std::optional<View*> other_;
    bool otherIsSuperview_ = false;
    std::optional<Attribute> otherAttribute_;
    std::optional<double> constant_;
    double multiplier_ = 1.0;
    Relation relation_ = Relation::Equal;
    LayoutPriority priority_ = Constraint::required;
    std::string identifier_;
};

// Turns off the view's autoresizing-mask translation and holds its top, left,
// right and bottom to its superview's (multiplier 1, constant 0), the four
// constraints installed on the superview. Does nothing without a superview.
void constrainToSuperviewBounds(View& view);

} // namespace quoravel::platform::ui::layout
