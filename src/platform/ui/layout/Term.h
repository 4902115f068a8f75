#pragma once

#include "platform/ui/layout/Variable.h"

namespace quoravel::platform::ui::layout {

// coefficient × variable, one summand of an Expression.
struct Term {
    Variable variable;
    double coefficient = 1.0;
};

} // namespace quoravel::platform::ui::layout
