#include "platform/ui/layout/Solver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quoravel::platform::ui::layout {

namespace {

constexpr double epsilon = 1.0e-8;

bool nearZero(double value) { return std::fabs(value) < epsilon; }

enum class Kind : std::uint8_t { Invalid, External, Slack, Error, Dummy };

// An unknown of the tableau: a variable of the caller (External), or one the
// solver made for a constraint. Ids grow, so the lowest id is the oldest; the
// pivot rules break ties by it, which keeps the simplex from cycling.
struct Symbol {
    // Packed into one word: row cells are searched and copied all the time,
    // and the smaller they are the more of a row each cache line holds.
    std::uint64_t id : 56 = 0;
    Kind kind : 8 = Kind::Invalid;

    bool valid() const { return kind != Kind::Invalid; }
    // Slack and error symbols are never negative and may enter the basis.
    bool restricted() const { return kind == Kind::Slack || kind == Kind::Error; }
    friend bool operator==(Symbol a, Symbol b) { return a.id == b.id; }
};

struct SymbolHash {
    std::size_t operator()(Symbol s) const noexcept { return std::hash<std::uint64_t>()(s.id); }
};

// basic = constant + Σ coefficient × parametric symbol. Cells are kept sorted
// by symbol in one flat array: rows are short and merged often, and a merge
// of two sorted arrays beats a tree of nodes.
struct Row {
    // Trivially copyable (a pair is not), so shifting cells is one memmove.
    struct Cell {
        Symbol first;
        double second;
    };
    double constant = 0.0;
    std::vector<Cell> cells;
    std::size_t hint_ = 0; // where the last search ended

    Row() = default;
    explicit Row(double c) : constant(c) {}

    double add(double value) { return constant += value; }

    // The first cell not below s, searched outwards from where the last
    // search ended: substituting symbols one after another touches each
    // long row at neighbouring places, a step or two apart.
    std::vector<Cell>::iterator lowerBound(Symbol s) {
        auto& all = cells;
        const std::uint64_t key = s.id;
        const std::size_t n = all.size();
        const std::size_t h = std::min(hint_, n);
        std::size_t lo = 0, hi = h;
        if (h < n && all[h].first.id < key) {
            std::size_t step = 1;
            lo = h + 1;
            while (h + step < n && all[h + step].first.id < key) {
                lo = h + step + 1;
                step *= 2;
            }
            hi = std::min(h + step, n);
        } else {
            for (std::size_t step = 1; step <= h; step *= 2) {
                if (all[h - step].first.id < key) {
                    lo = h - step + 1;
                    break;
                }
                hi = h - step;
            }
        }
        auto it = std::lower_bound(all.begin() + lo, all.begin() + hi, key,
                                   [](const Cell& cell, std::uint64_t k) { return cell.first.id < k; });
        hint_ = static_cast<std::size_t>(it - all.begin());
        return it;
    }

    std::vector<Cell>::iterator find(Symbol s) {
        if (cells.empty() || s.id < cells.front().first.id || s.id > cells.back().first.id)
            return cells.end();
        auto it = lowerBound(s);
        return it != cells.end() && it->first == s ? it : cells.end();
    }
    std::vector<Cell>::const_iterator find(Symbol s) const { return const_cast<Row*>(this)->find(s); }

    void insert(Symbol s, double coefficient) {
        // The newest symbol goes last: no search. A new constraint's symbols
        // are the newest, and substituting one adds them to many rows.
        if (cells.empty() || s.id > cells.back().first.id) {
            if (!nearZero(coefficient))
                cells.push_back({s, coefficient});
            return;
        }
        auto it = lowerBound(s);
        if (it != cells.end() && it->first == s) {
            it->second += coefficient;
            if (nearZero(it->second))
                cells.erase(it);
        } else if (!nearZero(coefficient)) {
            cells.insert(it, {s, coefficient});
        }
    }

    // this += other × coefficient, as one merge.
    void insert(const Row& other, double coefficient) {
        constant += other.constant * coefficient;
        if (other.cells.empty())
            return;
        // A few cells into a long row: in place, each a short move of the
        // tail, instead of copying the whole row.
        if (other.cells.size() * 8 < cells.size()) {
            for (const auto& [s, c] : other.cells)
                insert(s, c * coefficient);
            return;
        }
        // One scratch array per thread takes the merge and then swaps with
        // the row, so merges reuse storage instead of allocating.
        static thread_local std::vector<Cell> merged;
        merged.clear();
        merged.reserve(cells.size() + other.cells.size());
        auto a = cells.begin();
        auto b = other.cells.begin();
        while (a != cells.end() || b != other.cells.end()) {
            if (b == other.cells.end() || (a != cells.end() && a->first.id < b->first.id)) {
                merged.push_back(*a++);
            } else if (a == cells.end() || b->first.id < a->first.id) {
                double c = b->second * coefficient;
                if (!nearZero(c))
                    merged.emplace_back(b->first, c);
                ++b;
            } else {
                double c = a->second + b->second * coefficient;
                if (!nearZero(c))
                    merged.emplace_back(a->first, c);
                ++a;
                ++b;
            }
        }
        cells.swap(merged);
    }

    void remove(Symbol s) {
        if (auto it = find(s); it != cells.end())
            cells.erase(it);
    }

    void reverseSign() {
        constant = -constant;
        for (auto& [s, c] : cells)
            c = -c;
    }

    // Turns "0 = constant + c·s + rest" into "s = (constant + rest) / -c".
    void solveFor(Symbol s) {
        auto it = find(s);
        double k = -1.0 / it->second;
        cells.erase(it);
        constant *= k;
        for (auto& [sym, c] : cells)
            c *= k;
    }

    // This row is "lhs = ..."; makes it "rhs = ...".
    void solveFor(Symbol lhs, Symbol rhs) {
        insert(lhs, -1.0);
        solveFor(rhs);
    }

    double coefficientFor(Symbol s) const {
        auto it = find(s);
        return it == cells.end() ? 0.0 : it->second;
    }

    void substitute(Symbol s, const Row& row) {
        auto it = find(s);
        if (it == cells.end())
            return;
        double c = it->second;
        cells.erase(it);
        insert(row, c);
    }
};

// The objective to minimise: one row per priority level, highest first. Two
// objective values compare level by level, so a higher level always decides.
struct Objective {
    std::vector<std::pair<double, Row>> levels;

    Row& level(double priority) {
        auto it = levels.begin();
        while (it != levels.end() && it->first > priority)
            ++it;
        if (it != levels.end() && it->first == priority)
            return it->second;
        return levels.insert(it, {priority, Row()})->second;
    }

    void substitute(Symbol s, const Row& row) {
        for (auto& [p, r] : levels)
            r.substitute(s, row);
    }

    void remove(Symbol s) {
        for (auto& [p, r] : levels)
            r.remove(s);
    }

    // The sign of the symbol's coefficient, deciding at the highest level
    // where it is not zero.
    int sign(Symbol s) const {
        for (const auto& [p, r] : levels) {
            double c = r.coefficientFor(s);
            if (!nearZero(c))
                return c < 0 ? -1 : 1;
        }
        return 0;
    }

    // The oldest symbol whose increase lowers the objective (Bland's rule).
    Symbol entering() const {
        Symbol best;
        for (const auto& [p, r] : levels) {
            for (const auto& [s, c] : r.cells) {
                if (s.kind == Kind::Dummy || c >= 0 || (best.valid() && best.id <= s.id))
                    continue;
                if (sign(s) < 0)
                    best = s;
            }
        }
        return best;
    }

    // Is (objective column of a) / ca lower than that of b / cb, level by level?
    bool ratioLess(Symbol a, double ca, Symbol b, double cb) const {
        for (const auto& [p, r] : levels) {
            double ra = r.coefficientFor(a) / ca;
            double rb = r.coefficientFor(b) / cb;
            if (std::fabs(ra - rb) > epsilon)
                return ra < rb;
        }
        return a.id < b.id;
    }
};

Result<void> failure(Solver::ErrorCode code, std::string text) {
    return makeError(Solver::errorDomain, code, std::move(text));
}

} // namespace

struct Solver::Impl {
    // The symbols that stand for one constraint in the tableau: the marker
    // (its slack, dummy or positive error) and, for weak constraints, the
    // other error symbol.
    struct Tag {
        Symbol marker;
        Symbol other;
    };
    struct EditInfo {
        Tag tag;
        LinearConstraint constraint;
        double constant;
    };
    struct VariableInfo {
        Symbol symbol;
        std::size_t uses = 0;
    };

    std::unordered_map<LinearConstraint, Tag> constraints;
    std::unordered_map<Variable, VariableInfo> variables;
    std::unordered_map<Variable, EditInfo> edits;
    std::unordered_map<Symbol, Row, SymbolHash> rows;
    std::vector<Symbol> infeasible;
    Objective objective;
    std::optional<Objective> artificial;
    std::uint64_t nextId = 1;

    Symbol newSymbol(Kind kind) { return Symbol{nextId++, kind}; }

    Symbol symbolFor(const Variable& v) {
        auto [it, inserted] = variables.try_emplace(v);
        if (inserted)
            it->second.symbol = newSymbol(Kind::External);
        return it->second.symbol;
    }

    Row* rowFor(Symbol s) {
        auto it = rows.find(s);
        return it == rows.end() ? nullptr : &it->second;
    }

    Row createRow(const LinearConstraint& constraint, Tag& tag) {
        const Expression& expr = constraint.expression();
        Row row(expr.constant);
        for (const auto& term : expr.terms) {
            if (nearZero(term.coefficient))
                continue;
            Symbol s = symbolFor(term.variable);
            if (const Row* basic = rowFor(s))
                row.insert(*basic, term.coefficient);
            else
                row.insert(s, term.coefficient);
        }
        bool required = constraint.isRequired();
        switch (constraint.relation()) {
        case Relation::LessThanOrEqual:
        case Relation::GreaterThanOrEqual: {
            double coefficient = constraint.relation() == Relation::LessThanOrEqual ? 1.0 : -1.0;
            tag.marker = newSymbol(Kind::Slack);
            row.insert(tag.marker, coefficient);
            if (!required) {
                tag.other = newSymbol(Kind::Error);
                row.insert(tag.other, -coefficient);
                objective.level(constraint.priority()).insert(tag.other, 1.0);
            }
            break;
        }
        case Relation::Equal:
            if (required) {
                tag.marker = newSymbol(Kind::Dummy);
                row.insert(tag.marker, 1.0);
            } else {
                tag.marker = newSymbol(Kind::Error);
                tag.other = newSymbol(Kind::Error);
                row.insert(tag.marker, -1.0);
                row.insert(tag.other, 1.0);
                Row& level = objective.level(constraint.priority());
                level.insert(tag.marker, 1.0);
                level.insert(tag.other, 1.0);
            }
            break;
        }
        if (row.constant < 0.0)
            row.reverseSign();
        return row;
    }

    static Symbol chooseSubject(const Row& row, const Tag& tag) {
        for (const auto& [s, c] : row.cells)
            if (s.kind == Kind::External)
                return s;
        if (tag.marker.restricted() && row.coefficientFor(tag.marker) < 0.0)
            return tag.marker;
        if (tag.other.restricted() && row.coefficientFor(tag.other) < 0.0)
            return tag.other;
        return {};
    }

    static bool allDummies(const Row& row) {
        for (const auto& [s, c] : row.cells)
            if (s.kind != Kind::Dummy)
                return false;
        return true;
    }

    void substitute(Symbol s, const Row& row) {
        for (auto& [basic, r] : rows) {
            r.substitute(s, row);
            if (basic.kind != Kind::External && r.constant < 0.0)
                infeasible.push_back(basic);
        }
        objective.substitute(s, row);
        if (artificial)
            artificial->substitute(s, row);
    }

    void pivot(Symbol leaving, Symbol entering) {
        auto it = rows.find(leaving);
        Row row = std::move(it->second);
        rows.erase(it);
        row.solveFor(leaving, entering);
        substitute(entering, row);
        rows.emplace(entering, std::move(row));
    }

    // The restricted row that limits how far `entering` may grow.
    Symbol leavingFor(Symbol entering) {
        Symbol best;
        double bestRatio = std::numeric_limits<double>::max();
        for (const auto& [basic, r] : rows) {
            if (basic.kind == Kind::External)
                continue;
            double c = r.coefficientFor(entering);
            if (c >= 0.0)
                continue;
            double ratio = -r.constant / c;
            if (ratio < bestRatio - epsilon || (std::fabs(ratio - bestRatio) <= epsilon && basic.id < best.id)) {
                bestRatio = ratio;
                best = basic;
            }
        }
        return best;
    }

    // Primal simplex on a feasible tableau. False only when the objective is
    // unbounded, which the error terms (never negative) rule out.
    bool optimize(Objective& target) {
        for (;;) {
            Symbol entering = target.entering();
            if (!entering.valid())
                return true;
            Symbol leaving = leavingFor(entering);
            if (!leaving.valid())
                return false;
            pivot(leaving, entering);
        }
    }

    // Dual simplex on an optimal tableau whose listed rows went negative.
    // False when no pivot can repair a row: the required constraints can't
    // all hold.
    bool dualOptimize() {
        while (!infeasible.empty()) {
            Symbol leaving = infeasible.back();
            infeasible.pop_back();
            Row* row = rowFor(leaving);
            if (!row || row->constant >= 0.0 || nearZero(row->constant))
                continue;
            Symbol entering;
            double enteringCoefficient = 0.0;
            for (const auto& [s, c] : row->cells) {
                if (s.kind == Kind::Dummy || c <= 0.0)
                    continue;
                if (!entering.valid() || objective.ratioLess(s, c, entering, enteringCoefficient)) {
                    entering = s;
                    enteringCoefficient = c;
                }
            }
            if (!entering.valid()) {
                infeasible.clear();
                return false;
            }
            pivot(leaving, entering);
        }
        return true;
    }

    // Adds the row of a required constraint that has no obvious subject, by
    // minimising an artificial variable equal to it. On failure the row is
    // dropped and the tableau still describes the old system.
    bool addWithArtificialVariable(const Row& row) {
        Symbol art = newSymbol(Kind::Slack);
        rows.emplace(art, row);
        artificial.emplace();
        artificial->level(0).insert(row, 1.0);
        optimize(*artificial);
        bool success = nearZero(artificial->levels.front().second.constant);
        artificial.reset();

        if (auto it = rows.find(art); it != rows.end()) {
            Row r = std::move(it->second);
            rows.erase(it);
            if (!success || r.cells.empty())
                return success;
            Symbol entering;
            for (const auto& [s, c] : r.cells) {
                if (s.restricted()) {
                    entering = s;
                    break;
                }
                if (!entering.valid() && s.kind == Kind::External)
                    entering = s;
            }
            if (!entering.valid())
                return true; // Only dummies: the row restates what holds already.
            r.solveFor(art, entering);
            substitute(entering, r);
            rows.emplace(entering, std::move(r));
        }
        for (auto& [basic, r] : rows)
            r.remove(art);
        objective.remove(art);
        return success;
    }

    // The row to pivot on so a non-basic marker can leave the tableau.
    Symbol markerLeavingRow(Symbol marker) {
        Symbol first, second, third;
        double r1 = std::numeric_limits<double>::max();
        double r2 = r1;
        for (const auto& [basic, r] : rows) {
            double c = r.coefficientFor(marker);
            if (c == 0.0)
                continue;
            if (basic.kind == Kind::External) {
                if (!third.valid() || basic.id < third.id)
                    third = basic;
            } else if (c < 0.0) {
                double ratio = -r.constant / c;
                if (ratio < r1 || (ratio == r1 && basic.id < first.id)) {
                    r1 = ratio;
                    first = basic;
                }
            } else {
                double ratio = r.constant / c;
                if (ratio < r2 || (ratio == r2 && basic.id < second.id)) {
                    r2 = ratio;
                    second = basic;
                }
            }
        }
        return first.valid() ? first : (second.valid() ? second : third);
    }

    void removeMarkerEffects(Symbol marker, double priority) {
        Row& level = objective.level(priority);
        if (const Row* row = rowFor(marker))
            level.insert(*row, -1.0);
        else
            level.insert(marker, -1.0);
    }

    void releaseVariables(const LinearConstraint& constraint) {
        for (const auto& term : constraint.expression().terms) {
            auto it = variables.find(term.variable);
            if (it == variables.end() || nearZero(term.coefficient))
                continue;
            if (it->second.uses > 0)
                --it->second.uses;
            if (it->second.uses == 0)
                forgetVariable(it);
        }
    }

    // A variable no constraint mentions any more appears in no row but its
    // own; dropping it keeps long-lived solvers from growing.
    void forgetVariable(std::unordered_map<Variable, VariableInfo>::iterator it) {
        Symbol s = it->second.symbol;
        if (!rows.erase(s)) {
            for (auto& [basic, r] : rows)
                r.remove(s);
            objective.remove(s);
        }
        variables.erase(it);
    }

    // Shifts the constraint's marker so its (lhs - rhs) constant moves by
    // delta. Afterwards every restricted row below zero is listed.
    void shiftMarker(const Tag& tag, Relation relation, bool required, double delta) {
        // marker_old = marker_new + sign·delta, from how createRow placed it.
        double sign = 1.0;
        if (relation == Relation::GreaterThanOrEqual || (relation == Relation::Equal && !required))
            sign = -1.0;
        if (Row* row = rowFor(tag.marker)) {
            row->add(-sign * delta);
        } else {
            for (auto& [basic, r] : rows) {
                double c = r.coefficientFor(tag.marker);
                if (c != 0.0)
                    r.add(c * sign * delta);
            }
        }
        infeasible.clear();
        for (const auto& [basic, r] : rows)
            if (basic.kind != Kind::External && r.constant < 0.0 && !nearZero(r.constant))
                infeasible.push_back(basic);
    }
};

Solver::Solver() : impl_(std::make_unique<Impl>()) {}
Solver::~Solver() = default;

Result<void> Solver::addConstraint(const LinearConstraint& constraint) {
    Impl& d = *impl_;
    if (d.constraints.contains(constraint))
        return failure(DuplicateConstraint, "the constraint is in the solver already");

    Impl::Tag tag;
    const std::uint64_t firstNewId = d.nextId;
    Row row = d.createRow(constraint, tag);
    Symbol subject = Impl::chooseSubject(row, tag);
    bool added = true;
    if (!subject.valid() && Impl::allDummies(row)) {
        if (nearZero(row.constant))
            subject = tag.marker; // Redundant: it holds whatever else holds.
        else
            added = false;
    }
    if (added && !subject.valid()) {
        added = d.addWithArtificialVariable(row);
    } else if (added) {
        row.solveFor(subject);
        // A symbol made for this row appears in no other row: only the
        // objective can hold it. Skipping the walk over every row keeps
        // building a large system from growing with the square of its size.
        if (subject.id >= firstNewId)
            d.objective.substitute(subject, row);
        else
            d.substitute(subject, row);
        d.rows.emplace(subject, std::move(row));
    }

    for (const auto& term : constraint.expression().terms) {
        if (nearZero(term.coefficient))
            continue;
        auto it = d.variables.find(term.variable);
        if (added)
            ++it->second.uses;
        else if (it->second.uses == 0)
            d.forgetVariable(it);
    }
    if (!added) {
        d.optimize(d.objective);
        return failure(UnsatisfiableConstraint, "the required constraint conflicts with others");
    }
    d.constraints.emplace(constraint, tag);
    if (!d.optimize(d.objective))
        return failure(InternalError, "the objective is unbounded");
    return {};
}

Result<void> Solver::removeConstraint(const LinearConstraint& constraint) {
    Impl& d = *impl_;
    auto found = d.constraints.find(constraint);
    if (found == d.constraints.end())
        return failure(UnknownConstraint, "the constraint is not in the solver");
    Impl::Tag tag = found->second;
    d.constraints.erase(found);

    if (tag.marker.kind == Kind::Error)
        d.removeMarkerEffects(tag.marker, constraint.priority());
    if (tag.other.kind == Kind::Error)
        d.removeMarkerEffects(tag.other, constraint.priority());

    if (!d.rows.erase(tag.marker)) {
        Symbol leaving = d.markerLeavingRow(tag.marker);
        if (leaving.valid()) {
            auto it = d.rows.find(leaving);
            Row row = std::move(it->second);
            d.rows.erase(it);
            row.solveFor(leaving, tag.marker);
            d.substitute(tag.marker, row);
        }
    }
    d.releaseVariables(constraint);
    if (!d.optimize(d.objective))
        return failure(InternalError, "the objective is unbounded");
    return {};
}

bool Solver::hasConstraint(const LinearConstraint& constraint) const {
    return impl_->constraints.contains(constraint);
}

Result<void> Solver::setConstant(const LinearConstraint& constraint, double constant) {
    Impl& d = *impl_;
    auto found = d.constraints.find(constraint);
    if (found == d.constraints.end())
        return failure(UnknownConstraint, "the constraint is not in the solver");
    double old = constraint.expression().constant;
    double delta = constant - old;
    if (delta == 0.0)
        return {};
    Impl::Tag tag = found->second;

    // A redundant required equality is basic on its dummy; a new constant may
    // make it conflict, which only adding it afresh can tell.
    if (tag.marker.kind == Kind::Dummy && d.rowFor(tag.marker)) {
        if (auto removed = removeConstraint(constraint); !removed)
            return removed;
        constraint.state_->expression.constant = constant;
        if (auto added = addConstraint(constraint); !added) {
            constraint.state_->expression.constant = old;
            if (auto restored = addConstraint(constraint); !restored)
                return restored;
            return added;
        }
        return {};
    }

    d.shiftMarker(tag, constraint.relation(), constraint.isRequired(), delta);
    if (!d.dualOptimize()) {
        d.shiftMarker(tag, constraint.relation(), constraint.isRequired(), -delta);
        if (!d.dualOptimize())
            return failure(InternalError, "the old constant no longer holds");
        return failure(UnsatisfiableConstraint, "the new constant conflicts with required constraints");
    }
    constraint.state_->expression.constant = constant;
    return {};
}

Result<void> Solver::addEditVariable(const Variable& variable, double priority) {
    Impl& d = *impl_;
    if (d.edits.contains(variable))
        return failure(DuplicateEditVariable, "the variable is an edit variable already");
    LinearConstraint constraint(Expression(variable), Relation::Equal, Expression(0.0),
                                std::min(Strength::clamp(priority), Strength::required - 1));
    if (auto added = addConstraint(constraint); !added)
        return added;
    d.edits.emplace(variable, Impl::EditInfo{d.constraints.at(constraint), constraint, 0.0});
    return {};
}

Result<void> Solver::removeEditVariable(const Variable& variable) {
    Impl& d = *impl_;
    auto it = d.edits.find(variable);
    if (it == d.edits.end())
        return failure(UnknownEditVariable, "the variable is not an edit variable");
    LinearConstraint constraint = it->second.constraint;
    d.edits.erase(it);
    return removeConstraint(constraint);
}

bool Solver::hasEditVariable(const Variable& variable) const {
    return impl_->edits.contains(variable);
}

Result<void> Solver::suggestValue(const Variable& variable, double value) {
    Impl& d = *impl_;
    auto it = d.edits.find(variable);
    if (it == d.edits.end())
        return failure(UnknownEditVariable, "the variable is not an edit variable");
    Impl::EditInfo& info = it->second;
    double delta = value - info.constant;
    info.constant = value;
    // The edit constraint is "variable - value = 0": moving the value moves
    // its constant by -delta.
    d.shiftMarker(info.tag, Relation::Equal, false, -delta);
    if (!d.dualOptimize())
        return failure(InternalError, "an edit could not be applied");
    return {};
}

void Solver::updateVariables() {
    Impl& d = *impl_;
    for (auto& [variable, info] : d.variables) {
        const Row* row = d.rowFor(info.symbol);
        double value = row ? row->constant : 0.0;
        variable.setValue(value == 0.0 ? 0.0 : value);
    }
}

void Solver::reset() { impl_ = std::make_unique<Impl>(); }

std::size_t Solver::constraintCount() const { return impl_->constraints.size(); }

} // namespace quoravel::platform::ui::layout
