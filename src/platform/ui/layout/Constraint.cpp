/*
 * Holds the two sides of a layout rule, finds the view that has it installed, and puts it on or
 * takes it off views. Being active isn't stored as a flag: findOwner looks for the constraint in
 * the lists of views, and isActive, setActive and markNeedsLayout go by its answer. A changed
 * constant or priority only marks the holder for layout; nothing is solved here. Items and holder
 * are ItemRefs, which own nothing and read as null once their view has gone.
 */
#include "platform/ui/layout/Constraint.h"

#include "platform/ui/layout/LayoutLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quoravel::platform::ui::layout {

Constraint::ItemRef::ItemRef(View* v) : view(v) {
    if (!v)
        return;
    layer = v->layerPointer();
    weak = v->weak_from_this();
    // An expired weak reference can mean that the view isn't shared yet or that it has gone. This
    // flag tells the two apart, so get doesn't take a view still in its constructor for a dead
    // one.
    hasWeak = !weak.expired();
}

View* Constraint::ItemRef::get() const {
    if (!view)
        return nullptr;
    if (hasWeak)
        return weak.expired() ? nullptr : view;
    // Made before the view was shared: its layer lives exactly as long as
    // the view, unless someone else holds it too, so switch to the view's
    // own weak reference as soon as there is one.
    if (layer.expired())
        return nullptr;
    weak = view->weak_from_this();
    hasWeak = !weak.expired();
    return view;
}

std::shared_ptr<Constraint> Constraint::create(View* firstItem, Attribute firstAttribute, Relation relation,
                                               View* secondItem, Attribute secondAttribute, double multiplier,
                                               double constant) {
    return std::make_shared<Constraint>(firstItem, firstAttribute, relation, secondItem, secondAttribute,
                                        multiplier, constant);
}

std::shared_ptr<Constraint> Constraint::create(View* firstItem, Attribute firstAttribute, Relation relation,
                                               double constant) {
    return create(firstItem, firstAttribute, relation, nullptr, Attribute::NotAnAttribute, 1.0, constant);
}

// The second item and second attribute stand or fall together: if either is missing, both are
// dropped and the rule becomes first (relation) constant.
Constraint::Constraint(View* firstItem, Attribute firstAttribute, Relation relation, View* secondItem,
                       Attribute secondAttribute, double multiplier, double constant)
    : firstItem_(firstItem),
      secondItem_(secondAttribute == Attribute::NotAnAttribute ? nullptr : secondItem),
      firstAttribute_(firstAttribute),
      secondAttribute_(secondItem ? secondAttribute : Attribute::NotAnAttribute),
      relation_(relation),
      multiplier_(multiplier),
      constant_(constant) {}

View* Constraint::firstItem() const { return firstItem_.get(); }
View* Constraint::secondItem() const { return secondItem_.get(); }

void Constraint::setConstant(double constant) {
    // Setting the value it already has returns before the search for the holder and asks for no
    // layout.
    if (constant == constant_)
        return;
    constant_ = constant;
    markNeedsLayout();
}

void Constraint::setPriority(LayoutPriority priority) {
    // Clamped before the comparison, so 1200 on a required constraint becomes 1000 and counts as
    // no change.
    priority = std::clamp(priority, LayoutPriority(1), required);
    if (priority == priority_)
        return;
    priority_ = priority;
    markNeedsLayout();
}

void Constraint::markNeedsLayout() const {
    if (View* holder = findOwner())
        holder->setNeedsLayout();
}

View* Constraint::owner() const { return owner_.get(); }

void Constraint::setOwner(View* owner) { owner_ = ItemRef(owner); }

View* Constraint::findOwner() const {
    auto holds = [this](View* v) {
        const auto& list = v->constraints();
        return std::any_of(list.begin(), list.end(), [this](const auto& c) { return c.get() == this; });
    };
    // The remembered holder is only a hint. The constraint may have been taken off it since, so
    // its list is checked too before it is believed.
    if (View* known = owner_.get(); known && holds(known))
        return known;
    // Added with View::addConstraint: the holder is one of the items or an
    // ancestor of the first.
    for (View* v = firstItem(); v; v = v->superview()) {
        if (holds(v)) {
            owner_ = ItemRef(v);
            return v;
        }
    }
    if (View* second = secondItem(); second && holds(second)) {
        owner_ = ItemRef(second);
        return second;
    }
    return nullptr;
}

bool Constraint::isActive() const { return findOwner() != nullptr; }

namespace {

// Climbs from a to the first view that is b or has b below it, which is the deepest one they
// share. Siblings give their superview, a view and its own subview give the view, and items in two
// trees give null. Without b the answer is a, so a fixed width is held by the view it sizes.
View* closestCommonAncestor(View* a, View* b) {
    if (!b || a == b)
        return a;
    for (View* v = a; v; v = v->superview())
        if (v == b || b->isDescendantOf(v))
            return v;
    return nullptr;
}

} // namespace

void Constraint::setActive(bool active) {
    if (active == isActive())
        return;
    if (!active) {
        // The locked pointer lasts until the call returns, so the constraint isn't destroyed
        // midway if the holder had the last reference.
        if (View* holder = findOwner())
            holder->removeConstraint(weak_from_this().lock());
        return;
    }
    View* first = firstItem();
    View* second = secondItem();
    View* holder = first ? closestCommonAncestor(first, second) : nullptr;
    if (!holder) {
        layoutLog("Can't activate " + description() + ": its items have no common ancestor");
        return;
    }
    auto self = weak_from_this().lock();
    if (!self) {
        layoutLog("Can't activate " + description() + ": it wasn't made with Constraint::create");
        return;
    }
    // Recorded so that later findOwner calls try this view first instead of climbing from the
    // first item.
    owner_ = ItemRef(holder);
    holder->addConstraint(std::move(self));
}

// Works in list order and skips null entries. One that can't be activated is logged and the rest
// still go in.
void Constraint::activate(const std::vector<std::shared_ptr<Constraint>>& constraints) {
    for (const auto& c : constraints)
        if (c)
            c->setActive(true);
}

void Constraint::deactivate(const std::vector<std::shared_ptr<Constraint>>& constraints) {
    for (const auto& c : constraints)
        if (c)
            c->setActive(false);
}

namespace {

std::string itemName(View* view) {
    if (!view)
        return "(gone)";
    if (!view->accessibilityIdentifier().empty())
        return view->accessibilityIdentifier();
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "View(%p)", static_cast<const void*>(view));
    return buffer;
}

// %g drops trailing zeros and keeps six significant digits: 8.0 prints as 8.
std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

} // namespace

std::string Constraint::description() const {
    std::string text;
    if (!identifier_.empty())
        text += identifier_ + ": ";
    text += itemName(firstItem()) + "." + attributeName(firstAttribute_);
    text += relation_ == Relation::Equal ? " == " : (relation_ == Relation::LessThanOrEqual ? " <= " : " >= ");
    // Tests the stored pointer rather than secondItem(), so a second item that has gone still
    // prints as (gone) and the text doesn't pass for a rule with only a constant.
    bool hasSecond = secondItem_.view != nullptr;
    if (hasSecond) {
        text += itemName(secondItem()) + "." + attributeName(secondAttribute_);
        if (multiplier_ != 1.0)
            text += " * " + number(multiplier_);
        // The sign becomes the operator, hence fabs: a multiplier of 0.5 and a constant of -8 end
        // the text with "* 0.5 - 8", while 1 and 0 add nothing.
        if (constant_ != 0.0)
            text += (constant_ < 0 ? " - " : " + ") + number(std::fabs(constant_));
    } else {
        text += number(constant_);
    }
    if (priority_ < required)
        text += " @" + number(priority_);
    return text;
}

} // namespace quoravel::platform::ui::layout
