#pragma once

#include "platform/ui/layout/Expression.h"
#include "platform/ui/layout/Relation.h"
#include "platform/ui/layout/Strength.h"

#include <memory>

namespace quoravel::platform::ui::layout {

// lhs (relation) rhs at a priority, kept as (lhs - rhs) (relation) 0. Copies
// share one constraint: the solver knows a constraint by this shared identity,
// so keep the value to remove it later.
class LinearConstraint {
public:
    LinearConstraint(const Expression& lhs, Relation relation, const Expression& rhs = Expression(0.0),
                     double priority = Strength::required)
        : state_(std::make_shared<State>(State{lhs - rhs, relation, Strength::clamp(priority)})) {}

    // lhs - rhs.
    const Expression& expression() const { return state_->expression; }
    Relation relation() const { return state_->relation; }
    double priority() const { return state_->priority; }
    bool isRequired() const { return state_->priority >= Strength::required; }

    const void* id() const { return state_.get(); }
    friend bool operator==(const LinearConstraint& a, const LinearConstraint& b) { return a.state_ == b.state_; }

private:
    friend class Solver;
    struct State {
        Expression expression;
        Relation relation;
        double priority;
    };
    std::shared_ptr<State> state_;
};

} // namespace quoravel::platform::ui::layout

template <>
struct std::hash<quoravel::platform::ui::layout::LinearConstraint> {
    std::size_t operator()(const quoravel::platform::ui::layout::LinearConstraint& c) const noexcept {
        return std::hash<const void*>()(c.id());
    }
};
