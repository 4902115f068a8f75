/*
 * Lets layout rules be written as ordinary arithmetic on solver variables. The operators build new
 * expressions from copies and leave their operands alone; subtraction goes through negation and
 * addition, so scaling and joining do the real work.
 */
#pragma once

#include "platform/ui/layout/Term.h"

#include <vector>

namespace quoravel::platform::ui::layout {

// A linear sum of terms plus a constant. Terms may repeat a variable; the
// solver adds them up.
struct Expression {
    std::vector<Term> terms;
    double constant = 0.0;

    Expression() = default;
    // The one-argument constructors convert implicitly, so in e + 8 the 8 becomes an expression
    // without terms.
    Expression(double c) : constant(c) {}
    Expression(const Variable& v) : terms{Term{v, 1.0}} {}
    Expression(const Term& t) : terms{t} {}
    Expression(std::vector<Term> t, double c) : terms(std::move(t)), constant(c) {}

    // The value with the variables' current values.
    double value() const {
        double sum = constant;
        for (const auto& t : terms)
            sum += t.coefficient * t.variable.value();
        return sum;
    }
};

// Scales the constant along with the terms: (x + 4) * 0.5 is 0.5x + 2.
inline Expression operator*(const Expression& e, double k) {
    Expression out = e;
    for (auto& t : out.terms)
        t.coefficient *= k;
    out.constant *= k;
    return out;
}
inline Expression operator*(double k, const Expression& e) { return e * k; }
inline Expression operator*(const Variable& v, double k) { return Expression(Term{v, k}); }
inline Expression operator*(double k, const Variable& v) { return Expression(Term{v, k}); }

// Joins the term lists without merging: (left + width) - left keeps three terms, with left at 1
// and at -1.
inline Expression operator+(const Expression& a, const Expression& b) {
    Expression out = a;
    out.terms.insert(out.terms.end(), b.terms.begin(), b.terms.end());
    // LayoutEngine repeats this constant arithmetic on plain doubles and compares exactly, so a
    // different order of operations here could make unchanged constraints look changed.
    out.constant += b.constant;
    return out;
}
inline Expression operator-(const Expression& e) { return e * -1.0; }
inline Expression operator-(const Expression& a, const Expression& b) { return a + (-b); }
inline Expression operator+(const Variable& a, const Expression& b) { return Expression(a) + b; }
inline Expression operator-(const Variable& a, const Expression& b) { return Expression(a) - b; }
inline Expression operator+(const Variable& a, const Variable& b) { return Expression(a) + Expression(b); }
inline Expression operator-(const Variable& a, const Variable& b) { return Expression(a) - Expression(b); }
inline Expression operator+(const Variable& a, double b) { return Expression(a) + Expression(b); }
inline Expression operator-(const Variable& a, double b) { return Expression(a) - Expression(b); }

} // namespace quoravel::platform::ui::layout
