/*
 * Pairs a view with one of its attributes in a small value that makes constraints. The anchor a
 * method is called on becomes the constraint's first item and the anchor passed in its second,
 * both handed by make to Constraint::create; the constant-only methods use the shorter create,
 * which has no second item. Nothing made here is kept or activated, so the caller must hold the
 * returned pointer or pass it on. The free functions at the end are shorthands for common
 * attributes.
 */
#pragma once

#include "platform/ui/layout/Constraint.h"

#include <memory>

namespace quoravel::platform::ui::layout {

// One attribute of one view, to make constraints from, as in
//   Constraint::activate({anchor(label, Attribute::Left).constraintEqualTo(anchor(icon, Attribute::Right), 8)});
// The constraints come back inactive; activate them (or add them to a view).
// The view is not owned. Main thread only.
class Anchor {
public:
    Anchor(View& view, Attribute attribute) : view_(&view), attribute_(attribute) {}

    View* view() const { return view_; }
    Attribute attribute() const { return attribute_; }

    // this = other + constant (and the other relations).
    std::shared_ptr<Constraint> constraintEqualTo(const Anchor& other, double constant = 0) const {
        return make(Relation::Equal, other, 1, constant);
    }
    // The anchor called on stays on the left of the relation: a.constraintLessThanOrEqualTo(b, -8)
    // says a <= b - 8.
    std::shared_ptr<Constraint> constraintLessThanOrEqualTo(const Anchor& other, double constant = 0) const {
        return make(Relation::LessThanOrEqual, other, 1, constant);
    }
    std::shared_ptr<Constraint> constraintGreaterThanOrEqualTo(const Anchor& other, double constant = 0) const {
        return make(Relation::GreaterThanOrEqual, other, 1, constant);
    }
    // this = multiplier × other + constant.
    std::shared_ptr<Constraint> constraintEqualTo(const Anchor& other, double multiplier, double constant) const {
        // The multiplier comes before the constant and neither has a default, so a two-argument
        // call is never ambiguous: (other, 2) means other + 2, not 2 × other.
        return make(Relation::Equal, other, multiplier, constant);
    }
    std::shared_ptr<Constraint> constraintLessThanOrEqualTo(const Anchor& other, double multiplier,
                                                            double constant) const {
        return make(Relation::LessThanOrEqual, other, multiplier, constant);
    }
    std::shared_ptr<Constraint> constraintGreaterThanOrEqualTo(const Anchor& other, double multiplier,
                                                               double constant) const {
        return make(Relation::GreaterThanOrEqual, other, multiplier, constant);
    }

    // For a width or height: this (relation) constant.
    std::shared_ptr<Constraint> constraintEqualToConstant(double constant) const {
        // A position held to a constant counts from the root view: a left of 20 lies 20 from the
        // root's left edge, wherever the superview is.
        return Constraint::create(view_, attribute_, Relation::Equal, constant);
    }
    std::shared_ptr<Constraint> constraintLessThanOrEqualToConstant(double constant) const {
        return Constraint::create(view_, attribute_, Relation::LessThanOrEqual, constant);
    }
    std::shared_ptr<Constraint> constraintGreaterThanOrEqualToConstant(double constant) const {
        return Constraint::create(view_, attribute_, Relation::GreaterThanOrEqual, constant);
    }

private:
    std::shared_ptr<Constraint> make(Relation relation, const Anchor& other, double multiplier,
                                     double constant) const {
        return Constraint::create(view_, attribute_, relation, other.view_, other.attribute_, multiplier, constant);
    }

    // A raw pointer, which doesn't notice its view going away. The Constraint constructor reads
    // the layer and weak reference of its items, so the views of both anchors must still live when
    // a constraint is made.
    View* view_;
    Attribute attribute_;
};

inline Anchor anchor(View& view, Attribute attribute) { return Anchor(view, attribute); }
inline Anchor leftAnchor(View& view) { return Anchor(view, Attribute::Left); }
// Positions grow rightwards, so an inset from a right edge takes a negative constant: -8 against
// the superview's right leaves a gap of 8.
inline Anchor rightAnchor(View& view) { return Anchor(view, Attribute::Right); }
inline Anchor topAnchor(View& view) { return Anchor(view, Attribute::Top); }
inline Anchor bottomAnchor(View& view) { return Anchor(view, Attribute::Bottom); }
inline Anchor leadingAnchor(View& view) { return Anchor(view, Attribute::Leading); }
inline Anchor trailingAnchor(View& view) { return Anchor(view, Attribute::Trailing); }
inline Anchor widthAnchor(View& view) { return Anchor(view, Attribute::Width); }
inline Anchor heightAnchor(View& view) { return Anchor(view, Attribute::Height); }
inline Anchor centerXAnchor(View& view) { return Anchor(view, Attribute::CenterX); }
inline Anchor centerYAnchor(View& view) { return Anchor(view, Attribute::CenterY); }
inline Anchor firstBaselineAnchor(View& view) { return Anchor(view, Attribute::FirstBaseline); }

} // namespace quoravel::platform::ui::layout
