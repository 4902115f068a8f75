/*
 * Exercises the constraint solver on bare variables, with no views involved. A table of small
 * systems with known answers comes first, then tests that change a live solver through edits,
 * removals and new constants, and finally two comparisons of a solver changed step by step with
 * one built afresh. Variables live outside the solver and receive their solution in
 * updateVariables, so values are read only after that call. Calls that can be refused return a
 * result, which the tests check for a value or for a particular error code.
 */
#include "platform/ui/layout/Solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace quoravel::platform::ui::layout;

namespace {

constexpr double tolerance = 1e-6;

// A variable that no constraint mentions keeps the value 0, which is why the table below expects 0
// for the ones a case leaves out.
struct Vars {
    Variable x{"x"}, y{"y"}, z{"z"};
};

// Both sides convert implicitly from a variable or a number, so eq(v.x, 10) works. The constraint
// keeps them as one expression, left minus right, compared with zero.
LinearConstraint eq(const Expression& a, const Expression& b, double p = Strength::required) {
    return LinearConstraint(a, Relation::Equal, b, p);
}
LinearConstraint le(const Expression& a, const Expression& b, double p = Strength::required) {
    return LinearConstraint(a, Relation::LessThanOrEqual, b, p);
}
LinearConstraint ge(const Expression& a, const Expression& b, double p = Strength::required) {
    return LinearConstraint(a, Relation::GreaterThanOrEqual, b, p);
}

// One row of the table. The build function gets the test's own variables, so the constraints it
// returns write to the values the test reads back.
struct SystemCase {
    std::string name;
    std::function<std::vector<LinearConstraint>(const Vars&)> build;
    double x, y, z;
};

class SolverSystems : public ::testing::TestWithParam<SystemCase> {};

TEST_P(SolverSystems, solve_smallSystem_matchesKnownSolution) {
    const SystemCase& c = GetParam();
    Vars v;
    Solver solver;
    // The vector from build dies with this loop, before updateVariables runs, so the solver has to
    // hold what it needs from each constraint by itself.
    for (const auto& constraint : c.build(v))
        ASSERT_TRUE(solver.addConstraint(constraint).has_value()) << c.name;
    solver.updateVariables();
    EXPECT_NEAR(v.x.value(), c.x, tolerance) << c.name;
    EXPECT_NEAR(v.y.value(), c.y, tolerance) << c.name;
    EXPECT_NEAR(v.z.value(), c.z, tolerance) << c.name;
}

// The name of each case becomes part of a test name, so it must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SolverSystems,
    ::testing::Values(
        SystemCase{"required_equal", [](const Vars& v) { return std::vector{eq(v.x, 10)}; }, 10, 0, 0},
        SystemCase{"two_equations",
                   [](const Vars& v) { return std::vector{eq(v.x + v.y, 30), eq(v.x, 2 * v.y)}; }, 20, 10, 0},
        SystemCase{"lower_bound_beats_weak",
                   [](const Vars& v) { return std::vector{ge(v.x, 10), eq(v.x, 0, Strength::weak)}; }, 10, 0, 0},
        SystemCase{"upper_bound_beats_strong",
                   [](const Vars& v) { return std::vector{le(v.x, 5), eq(v.x, 8, Strength::strong)}; }, 5, 0, 0},
        SystemCase{"strong_beats_weak",
                   [](const Vars& v) {
                       // The weak wish goes in first and is met until the strong one arrives, so
                       // the later constraint has to move a value that was already settled.
                       return std::vector{eq(v.x, 0, Strength::weak), eq(v.x, 100, Strength::strong)};
                   },
                   100, 0, 0},
        // Three 750s pull against one 751: the higher level still decides.
        SystemCase{"higher_priority_beats_many_lower",
                   [](const Vars& v) {
                       // Added up as plain weights, moving x off 0 would cost 750 * (1 + 2 + 3) =
                       // 4500 per unit against 751 gained, and x would stay at 0. The expected 10
                       // shows that levels are compared in order, not summed.
                       return std::vector{eq(v.x, 0, 750), eq(2 * v.x, 0, 750), eq(3 * v.x, 0, 750),
                                          eq(v.x, 10, 751)};
                   },
                   10, 0, 0},
        // left 0, right = left + width <= 100, preferred width 150.
        SystemCase{"cap_on_preferred_width",
                   [](const Vars& v) {
                       // With x at 0 the cap leaves y at most 100, so the medium wish for 150 is
                       // missed by 50 rather than refused.
                       return std::vector{eq(v.x, 0), le(v.x + v.y, 100), eq(v.y, 150, Strength::medium)};
                   },
                   0, 100, 0},
        // Two equal spacers share what 40 points of content leave of 100.
        SystemCase{"equal_spacers",
                   [](const Vars& v) {
                       // x = y turns the second equation into 2x = 60, so both are 30 and z is 30
                       // + 40 = 70.
                       return std::vector{eq(v.x, v.y), eq(v.x + v.y + 40, 100), eq(v.z, v.x + 40)};
                   },
                   30, 30, 70},
        SystemCase{"zero_coefficient_ignored",
                   [](const Vars& v) { return std::vector{eq(v.x + 0.0 * v.y, 7), eq(v.y, 3)}; }, 7, 3, 0},
        // Needs the artificial-variable phase: no external symbol is free.
        SystemCase{"bounded_sum",
                   [](const Vars& v) {
                       // The two opposite bounds together force x + y to be exactly 10, so x = 4
                       // leaves 6 for y.
                       return std::vector{eq(v.x, 4), ge(v.y, 0), le(v.x + v.y, 10), ge(v.x + v.y, 10)};
                   },
                   4, 6, 0},
        SystemCase{"redundant_equal_accepted",
                   [](const Vars& v) {
                       // The first two already give y = 5. The last two add nothing new and must
                       // be accepted, not taken for a conflict.
                       return std::vector{eq(v.x, 5), eq(v.y, v.x), eq(v.y, 5), eq(2 * v.y, 10)};
                   },
                   5, 5, 0}),
    [](const auto& info) { return info.param.name; });

TEST(Solver, suggestValue_withinAndBeyondBounds_tracksAndClamps) {
    Vars v;
    Solver solver;
    // Together with the two bounds below, this keeps x between 0 and 90: y = x + 10 may not pass
    // 100.
    ASSERT_TRUE(solver.addConstraint(eq(v.y, v.x + 10)).has_value());
    ASSERT_TRUE(solver.addConstraint(le(v.y, 100)).has_value());
    ASSERT_TRUE(solver.addConstraint(ge(v.x, 0)).has_value());
    // The edit is only strong, so a suggestion outside the required bounds is still accepted and x
    // stops at the nearest bound.
    ASSERT_TRUE(solver.addEditVariable(v.x, Strength::strong).has_value());
    struct Step {
        double suggested, x, y;
    };
    // Steps beyond a bound alternate with steps inside it, to show that x comes free again.
    // Suggesting 200 stops x at 90 with y at 100, and the following 5 is met exactly.
    for (Step step : {Step{20, 20, 30}, Step{200, 90, 100}, Step{5, 5, 15}, Step{-50, 0, 10}, Step{42, 42, 52}}) {
        ASSERT_TRUE(solver.suggestValue(v.x, step.suggested).has_value());
        solver.updateVariables();
        EXPECT_NEAR(v.x.value(), step.x, tolerance) << "suggested " << step.suggested;
        EXPECT_NEAR(v.y.value(), step.y, tolerance) << "suggested " << step.suggested;
    }
    // z was never made an edit variable, so there is nothing to suggest a value to.
    EXPECT_FALSE(solver.suggestValue(v.z, 1).has_value());
    ASSERT_TRUE(solver.removeEditVariable(v.x).has_value());
    EXPECT_FALSE(solver.hasEditVariable(v.x));
    EXPECT_EQ(solver.removeEditVariable(v.x).error().code, Solver::UnknownEditVariable);
}

TEST(Solver, removeConstraint_required_weakerTakesOver) {
    Vars v;
    Solver solver;
    // Kept in a variable so that the same constraint can be handed to removeConstraint later.
    LinearConstraint pin = eq(v.x, 10);
    ASSERT_TRUE(solver.addConstraint(eq(v.x, 3, Strength::weak)).has_value());
    ASSERT_TRUE(solver.addConstraint(pin).has_value());
    ASSERT_TRUE(solver.addConstraint(eq(v.y, v.x * 2)).has_value());
    solver.updateVariables();
    EXPECT_NEAR(v.y.value(), 20, tolerance);

    ASSERT_TRUE(solver.removeConstraint(pin).has_value());
    solver.updateVariables();
    // Without the pin the weak wish is the only thing left that decides x, and y follows as 2 * 3.
    EXPECT_NEAR(v.x.value(), 3, tolerance);
    EXPECT_NEAR(v.y.value(), 6, tolerance);
    // The failed second removal must leave the count alone: the weak wish and the y equation
    // remain.
    EXPECT_EQ(solver.removeConstraint(pin).error().code, Solver::UnknownConstraint);
    EXPECT_EQ(solver.constraintCount(), 2u);
}

TEST(Solver, removeConstraint_weakAndInequalities_leaveNoResidue) {
    Vars v;
    Solver solver;
    LinearConstraint cap = le(v.x, 50);
    LinearConstraint floor = ge(v.x, 20, Strength::strong);
    LinearConstraint want = eq(v.x, 80, Strength::medium);
    // The braces hold copies, yet cap and want are removed below through the original variables: a
    // copy still counts as the same constraint.
    for (const auto& c : {cap, floor, want})
        ASSERT_TRUE(solver.addConstraint(c).has_value());
    solver.updateVariables();
    // The medium wish for 80 is cut to the required 50, which also satisfies the strong lower
    // bound of 20.
    EXPECT_NEAR(v.x.value(), 50, tolerance);
    ASSERT_TRUE(solver.removeConstraint(cap).has_value());
    solver.updateVariables();
    EXPECT_NEAR(v.x.value(), 80, tolerance);
    // If any of this constraint's pull stayed in the objective, x would not drop to the floor of
    // 20 once the weak wish for 0 is added.
    ASSERT_TRUE(solver.removeConstraint(want).has_value());
    ASSERT_TRUE(solver.addConstraint(eq(v.x, 0, Strength::weak)).has_value());
    solver.updateVariables();
    EXPECT_NEAR(v.x.value(), 20, tolerance);
}

TEST(Solver, addConstraint_conflictingRequired_refusedAndStateKept) {
    Vars v;
    Solver solver;
    ASSERT_TRUE(solver.addConstraint(eq(v.x, 10)).has_value());
    auto refused = solver.addConstraint(eq(v.x, 20));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, Solver::UnsatisfiableConstraint);

    // The same through the artificial-variable phase.
    ASSERT_TRUE(solver.addConstraint(ge(v.y, 10)).has_value());
    ASSERT_TRUE(solver.addConstraint(ge(v.z, 10)).has_value());
    // The two lower bounds make the sum at least 20, so a limit of 15 can't be met.
    EXPECT_EQ(solver.addConstraint(le(v.y + v.z, 15)).error().code, Solver::UnsatisfiableConstraint);

    // Adding and solving once more after two refusals shows that neither left a trace in the
    // solver's state.
    ASSERT_TRUE(solver.addConstraint(eq(v.y, 12, Strength::weak)).has_value());
    solver.updateVariables();
    EXPECT_NEAR(v.x.value(), 10, tolerance);
    EXPECT_NEAR(v.y.value(), 12, tolerance);
    // Nothing pulls z, so any value from 10 upwards would satisfy the constraints. The check
    // relies on the solver leaving z at its bound.
    EXPECT_NEAR(v.z.value(), 10, tolerance);
    // Only accepted constraints count: x = 10, the two lower bounds and the weak wish for y.
    EXPECT_EQ(solver.constraintCount(), 4u);
}

TEST(Solver, addConstraint_twice_refusedAsDuplicate) {
    Vars v;
    Solver solver;
    LinearConstraint c = eq(v.x, 1);
    ASSERT_TRUE(solver.addConstraint(c).has_value());
    // This concerns one constraint object added twice. Separate constraints that merely agree are
    // accepted, as the redundant case in the table shows.
    EXPECT_EQ(solver.addConstraint(c).error().code, Solver::DuplicateConstraint);
}

TEST(Solver, setConstant_eachRelation_resolvesInPlace) {
    Vars v;
    Solver solver;
    // x = y + 10 is kept as x - y - 10 = 0, so its constant is -10.
    LinearConstraint offset = eq(v.x, v.y + 10);
    LinearConstraint cap = le(v.z, 50);
    LinearConstraint floor = ge(v.z, 10);
    LinearConstraint preferred = eq(v.y, 5, Strength::medium);
    for (const auto& c : {offset, cap, floor, preferred, eq(v.z, 30, Strength::weak)})
        ASSERT_TRUE(solver.addConstraint(c).has_value());

    // Constants are given in the stored form, with the sign turned: -25 means x = y + 25, and -20
    // on the cap means z <= 20. With y preferred at 7, x becomes 32, and z is held at 20 below its
    // wish for 30.
    ASSERT_TRUE(solver.setConstant(offset, -25).has_value());
    ASSERT_TRUE(solver.setConstant(preferred, -7).has_value());
    ASSERT_TRUE(solver.setConstant(cap, -20).has_value());
    solver.updateVariables();
    EXPECT_NEAR(v.y.value(), 7, tolerance);
    EXPECT_NEAR(v.x.value(), 32, tolerance);
    EXPECT_NEAR(v.z.value(), 20, tolerance);

    // Now z may lie between 15 and 100, so the weak wish for 30 is met in full.
    ASSERT_TRUE(solver.setConstant(floor, -15).has_value());
    ASSERT_TRUE(solver.setConstant(cap, -100).has_value());
    solver.updateVariables();
    EXPECT_NEAR(v.z.value(), 30, tolerance);
}

TEST(Solver, setConstant_conflicting_refusedAndOldKept) {
    Vars v;
    Solver solver;
    LinearConstraint cap = le(v.x, 50);
    LinearConstraint floor = ge(v.x, 10);
    for (const auto& c : {cap, floor, eq(v.x, 0, Strength::weak)})
        ASSERT_TRUE(solver.addConstraint(c).has_value());
    // This would require x >= 60 under a required cap of 50.
    auto refused = solver.setConstant(floor, -60);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, Solver::UnsatisfiableConstraint);
    // A refusal must also leave the constraint's own constant as it was, not just the solver's
    // rows.
    EXPECT_DOUBLE_EQ(floor.expression().constant, -10);
    solver.updateVariables();
    EXPECT_NEAR(v.x.value(), 10, tolerance);
    // A floor of 40 fits under the cap, so the constraint can still be changed after the refusal.
    ASSERT_TRUE(solver.setConstant(floor, -40).has_value());
    solver.updateVariables();
    EXPECT_NEAR(v.x.value(), 40, tolerance);
}

// A row of boxes of fixed widths and a gap that stretches: changing widths in
// place must land where a fresh solver lands.
TEST(Solver, incrementalChanges_sameAsFreshSolve) {
    constexpr int count = 12;
    auto build = [](Solver& solver, std::vector<Variable>& left, std::vector<LinearConstraint>& widths,
                    const std::vector<double>& w) {
        left.clear();
        widths.clear();
        for (int i = 0; i < count; ++i)
            left.emplace_back("left" + std::to_string(i));
        // The variable goes out of scope when build returns, while the constraints go on using it.
        Variable gap("gap");
        EXPECT_TRUE(solver.addConstraint(eq(left[0], 0)).has_value());
        for (int i = 0; i + 1 < count; ++i) {
            // Stored as left[i + 1] - left[i] - gap - w[i] = 0, which is why a new width is later
            // set as the constant -w[i].
            widths.push_back(eq(left[i + 1], left[i] + gap + w[i]));
            EXPECT_TRUE(solver.addConstraint(widths.back()).has_value());
        }
        EXPECT_TRUE(solver.addConstraint(ge(gap, 2)).has_value());
        EXPECT_TRUE(solver.addConstraint(le(left[count - 1] + 10, 400)).has_value());
        // The wish is out of reach, so the gap grows until the row meets its limit. With all
        // widths at 20, 11 * gap + 220 = 390 gives a gap of about 15.45. This makes the solution
        // unique, so positions can be compared directly.
        EXPECT_TRUE(solver.addConstraint(eq(gap, 1000, Strength::weak)).has_value());
    };
    std::vector<double> w(count, 20.0);
    Solver incremental;
    std::vector<Variable> left;
    std::vector<LinearConstraint> widths;
    build(incremental, left, widths, w);
    for (int step = 0; step < 6; ++step) {
        // Visits 0, 5, 10, 4, 9 and 3: six different widths, out of order and within the 11 that
        // exist.
        int i = (step * 5) % (count - 1);
        w[i] = 10.0 + step * 7;
        ASSERT_TRUE(incremental.setConstant(widths[i], -w[i]).has_value());
        incremental.updateVariables();

        Solver fresh;
        std::vector<Variable> freshLeft;
        std::vector<LinearConstraint> freshWidths;
        build(fresh, freshLeft, freshWidths, w);
        fresh.updateVariables();
        for (int k = 0; k < count; ++k)
            ASSERT_NEAR(left[k].value(), freshLeft[k].value(), tolerance) << "step " << step << " box " << k;
    }
}

} // namespace

namespace {

// Lexicographic objective of a solution: per priority level, highest first,
// the summed error of the weak constraints; and whether the required ones
// hold. Two optimal solutions may differ but never in this.
struct Score {
    std::map<double, double, std::greater<>> errors;
    bool requiredHold = true;
};

// Reads the variables as they stand, so call it after updateVariables and before another solver
// writes to the same variables.
Score score(const std::vector<LinearConstraint>& constraints) {
    Score s;
    for (const auto& c : constraints) {
        double v = c.expression().value();
        // The distance by which the relation is missed: x <= 50, kept as x - 50, gives 3 at x = 53
        // and 0 at x = 40.
        double error = c.relation() == Relation::Equal ? std::fabs(v)
                       : c.relation() == Relation::LessThanOrEqual ? std::max(0.0, v)
                                                                   : std::max(0.0, -v);
        if (c.isRequired())
            s.requiredHold = s.requiredHold && error < 1e-6;
        else
            s.errors[c.priority()] += error;
    }
    return s;
}

// Random systems changed step by step (adds, removals, constant changes,
// edits) must score exactly as a fresh solver given the same constraints.
TEST(Solver, randomIncrementalEdits_scoreAsFreshSolve) {
    // The seed is constant, so a round named in a failure message comes up again on the next run
    // of the same build.
    std::mt19937 random(20261213);
    constexpr int variableCount = 6;
    const double priorities[] = {1000, 1000, 999, 750, 500, 250};
    for (int round = 0; round < 30; ++round) {
        std::vector<Variable> vars;
        for (int i = 0; i < variableCount; ++i)
            vars.emplace_back("v" + std::to_string(i));
        auto pick = [&](int n) { return static_cast<int>(random() % n); };
        auto coefficient = [&]() { return static_cast<double>(pick(7) - 3); };
        auto randomConstraint = [&]() {
            // Coefficients run from -3 to 3, and both terms may pick the same variable, so zero
            // and cancelling terms occur as well.
            Expression e = vars[pick(variableCount)] * coefficient() + vars[pick(variableCount)] * coefficient();
            e.constant = pick(201) - 100;
            return LinearConstraint(e, static_cast<Relation>(pick(3)), 0.0, priorities[pick(6)]);
        };

        Solver solver;
        std::vector<LinearConstraint> held;
        // Weak pins keep every variable bounded.
        for (const auto& v : vars) {
            // The pins take the first variableCount places in held. Removals and constant changes
            // pick an index beyond them, so the pins stay in for the whole round.
            held.emplace_back(v, Relation::Equal, pick(100), 1);
            ASSERT_TRUE(solver.addConstraint(held.back()).has_value());
        }
        // At 600 the edit outranks the random wishes at 500 and 250 and yields to those at 750 and
        // above.
        ASSERT_TRUE(solver.addEditVariable(vars[0], 600).has_value());
        double suggested = 0;
        for (int step = 0; step < 40; ++step) {
            // 0 to 4 adds, 5 and 6 remove, 7 and 8 change a constant, 9 suggests. While only the
            // pins are held, 5 to 8 suggest a value too.
            int action = pick(10);
            if (action < 5) {
                LinearConstraint c = randomConstraint();
                // A random constraint may conflict with the required ones; it is then left out of
                // held, so both solvers work from the same accepted set.
                if (solver.addConstraint(c))
                    held.push_back(c);
            } else if (action < 7 && held.size() > variableCount) {
                std::size_t i = variableCount + pick(static_cast<int>(held.size() - variableCount));
                ASSERT_TRUE(solver.removeConstraint(held[i]).has_value());
                held.erase(held.begin() + static_cast<long>(i));
            } else if (action < 9 && held.size() > variableCount) {
                std::size_t i = variableCount + pick(static_cast<int>(held.size() - variableCount));
                // An accepted change shows in held[i] itself, since it shares its constant with
                // the solver's constraint. A refused one leaves the old constant there.
                auto changed = solver.setConstant(held[i], pick(201) - 100);
                ASSERT_TRUE(changed || changed.error().code == Solver::UnsatisfiableConstraint);
            } else {
                suggested = pick(201) - 100;
                ASSERT_TRUE(solver.suggestValue(vars[0], suggested).has_value());
            }
        }
        solver.updateVariables();
        // Must be taken before the fresh solver runs, because that one writes to the same
        // variables.
        Score incremental = score(held);
        // The edit is not among the held constraints, so its miss is added by hand at its own
        // level.
        incremental.errors[600] += std::fabs(vars[0].value() - suggested);

        Solver fresh;
        std::vector<LinearConstraint> copies;
        for (const auto& c : held) {
            // Built anew from the current expression, so the fresh solver shares variables with
            // the first one but no constraints.
            copies.emplace_back(c.expression(), c.relation(), 0.0, c.priority());
            ASSERT_TRUE(fresh.addConstraint(copies.back()).has_value()) << "round " << round;
        }
        ASSERT_TRUE(fresh.addEditVariable(vars[0], 600).has_value());
        ASSERT_TRUE(fresh.suggestValue(vars[0], suggested).has_value());
        fresh.updateVariables();
        Score expected = score(copies);
        expected.errors[600] += std::fabs(vars[0].value() - suggested);
        EXPECT_TRUE(incremental.requiredHold) << "round " << round;
        EXPECT_TRUE(expected.requiredHold) << "round " << round;
        for (const auto& [priority, error] : expected.errors) {
            // Equal optima at the levels above leave the same room below.
            EXPECT_NEAR(incremental.errors[priority], error, 1e-6) << "round " << round << " level " << priority;
        }
    }
}

} // namespace
