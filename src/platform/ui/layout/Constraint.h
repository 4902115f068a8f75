#pragma once

#include "platform/ui/View.h"
#include "platform/ui/layout/Attribute.h"
#include "platform/ui/layout/Relation.h"

#include <memory>
#include <string>
#include <vector>

namespace quoravel::platform::ui::layout {

// One layout rule between views:
//   first.firstAttribute  (relation)  multiplier × second.secondAttribute + constant
// or, without a second item, first.firstAttribute (relation) constant (a
// width or height of its own; a position then counts from the root view's
// top-left corner).
//
// A constraint is active while a view holds it (View::addConstraint, or
// setActive, which picks the closest common ancestor of its items). The
// constant and the priority may change at any time; the layout engine applies
// the change on the next pass without solving the tree afresh. Items are not
// owned: a constraint whose item has gone, or has left the holder's subtree,
// is taken off its holder by the next layout pass.
//
// Main thread only. Made with `create`, as views keep it by shared pointer.
class Constraint : public std::enable_shared_from_this<Constraint> {
public:
    static constexpr LayoutPriority required = 1000;

    static std::shared_ptr<Constraint> create(View* firstItem, Attribute firstAttribute, Relation relation,
                                              View* secondItem, Attribute secondAttribute, double multiplier,
                                              double constant);
    // first (relation) constant.
    static std::shared_ptr<Constraint> create(View* firstItem, Attribute firstAttribute, Relation relation,
                                              double constant);

    Constraint(View* firstItem, Attribute firstAttribute, Relation relation, View* secondItem,
               Attribute secondAttribute, double multiplier, double constant);
    Constraint(const Constraint&) = delete;
    Constraint& operator=(const Constraint&) = delete;

    // The items while they live; null once gone (or when there is none).
    View* firstItem() const;
    View* secondItem() const;
    Attribute firstAttribute() const { return firstAttribute_; }
    Attribute secondAttribute() const { return secondItem_.view ? secondAttribute_ : Attribute::NotAnAttribute; }
    Relation relation() const { return relation_; }
    double multiplier() const { return multiplier_; }

    double constant() const { return constant_; }
    void setConstant(double constant);
    // 1...1000, default 1000 (required); values outside are clamped.
    LayoutPriority priority() const { return priority_; }
    void setPriority(LayoutPriority priority);

    // Active means held by some view. Activating installs the constraint on
    // the closest common ancestor of its items (the item itself when there is
    // one); items in different trees can't be related, and the constraint
    // then stays inactive, with a log line. Deactivating takes it off the view
    // that holds it.
    bool isActive() const;
    void setActive(bool active);
    static void activate(const std::vector<std::shared_ptr<Constraint>>& constraints);
    static void deactivate(const std::vector<std::shared_ptr<Constraint>>& constraints);

    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

    // "<identifier: >first.top == second.bottom × 0.5 + 10 @750" for logs.
    std::string description() const;

    // The view that held it at the last activation or layout pass.
    View* owner() const;
    // For the layout engine.
    void setOwner(View* owner);

private:
    // A non-owning reference that notices when its view has gone: through
    // the view's own weak reference once the view is shared, and through its
    // layer before that (a view may make constraints in its constructor).
    struct ItemRef {
        View* view = nullptr;
        mutable std::weak_ptr<View> weak;
        mutable bool hasWeak = false;
        std::weak_ptr<Layer> layer;

        ItemRef() = default;
        explicit ItemRef(View* v);
        View* get() const;
    };

    void markNeedsLayout() const;
    View* findOwner() const;

    ItemRef firstItem_;
    ItemRef secondItem_;
    Attribute firstAttribute_;
    Attribute secondAttribute_;
    Relation relation_;
    double multiplier_;
    double constant_;
    LayoutPriority priority_ = required;
    std::string identifier_;
    mutable ItemRef owner_;
};

} // namespace quoravel::platform::ui::layout
