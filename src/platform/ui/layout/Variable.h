#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace quoravel::platform::ui::layout {

// A value the solver chooses. Copies share one value; identity is the shared
// state, so two variables with the same name are still different unknowns.
// Main thread only, like the solver that writes it.
class Variable {
public:
    explicit Variable(std::string name = {}) : state_(std::make_shared<State>(State{std::move(name), 0.0})) {}

    const std::string& name() const { return state_->name; }
    // The value from the last Solver::updateVariables (0 before any).
    double value() const { return state_->value; }
    // The value lives in the shared state, so a const handle may set it.
    void setValue(double value) const { state_->value = value; }

    const void* id() const { return state_.get(); }
    friend bool operator==(const Variable& a, const Variable& b) { return a.state_ == b.state_; }

private:
    struct State {
        std::string name;
        double value;
    };
    std::shared_ptr<State> state_;
};

} // namespace quoravel::platform::ui::layout

template <>
struct std::hash<quoravel::platform::ui::layout::Variable> {
    std::size_t operator()(const quoravel::platform::ui::layout::Variable& v) const noexcept {
        return std::hash<const void*>()(v.id());
    }
};
