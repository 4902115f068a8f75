#pragma once

#include "platform/foundation/Error.h"
#include "platform/ui/layout/LinearConstraint.h"
#include "platform/ui/layout/Variable.h"

#include <memory>

namespace quoravel::platform::ui::layout {

// An incremental linear-arithmetic constraint solver: the Cassowary algorithm
// (a simplex tableau kept optimal and feasible across edits).
//
// Required constraints (priority 1000) hold exactly or are refused; weaker ones
// are met as closely as their priorities allow, where priorities compare in
// order (one unit of error at 751 outweighs any error at 750 and below). Adding
// or removing a constraint pivots the existing tableau; a changed constant or
// a suggested edit value re-optimises with the dual simplex method, so small
// changes cost little next to building the system again.
//
// Main thread only; never blocks. Variables keep their values only after
// updateVariables(). A refused constraint leaves the solver as it was.
class Solver {
public:
    static constexpr const char* errorDomain = "LayoutSolver";
    enum ErrorCode : long {
        DuplicateConstraint = 1,
        UnknownConstraint = 2,
        UnsatisfiableConstraint = 3,
        DuplicateEditVariable = 4,
        UnknownEditVariable = 5,
        InternalError = 6,
    };

    Solver();
    ~Solver();
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;

    Result<void> addConstraint(const LinearConstraint& constraint);
    Result<void> removeConstraint(const LinearConstraint& constraint);
    bool hasConstraint(const LinearConstraint& constraint) const;

    // Makes the constraint's (lhs - rhs) constant `constant` and re-optimises
    // in place. When a required constraint can no longer hold, the old
    // constant is restored and UnsatisfiableConstraint returned.
    Result<void> setConstant(const LinearConstraint& constraint, double constant);

    // An edit variable is a variable whose wanted value changes often; its
    // priority must be below required (1000 is taken as 999).
    Result<void> addEditVariable(const Variable& variable, double priority);
    Result<void> removeEditVariable(const Variable& variable);
    bool hasEditVariable(const Variable& variable) const;
    Result<void> suggestValue(const Variable& variable, double value);

    // Copies the solution into the variables.
    void updateVariables();

    // Forgets every constraint and edit variable.
    void reset();

    std::size_t constraintCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quoravel::platform::ui::layout
