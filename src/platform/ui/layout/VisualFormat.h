#pragma once

#include "platform/foundation/Error.h"
#include "platform/ui/layout/Constraint.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quoravel::platform::ui::layout {

// Constraints from a line of the visual format language, for example
//   "H:|[loadingView]|"   "V:|-20-[title]-8-[body(>=40)]-(>=0)-|"
//
// Supported: an optional "H:" (the default) or "V:" orientation; "|" for the
// superview at either end; views as "[name]" with optional size predicates
// "[name(100)]", "[name(>=40,<=80@750)]", "[name(==other)]"; connections "-"
// (8 points between views, 20 to the superview), "-12-", "-(>=12)-", and none
// (adjacent). A predicate is an optional relation (==, <=, >=), a number or a
// view name, and an optional "@priority". Names come from `views`.
//
// Returns the constraints, inactive (add them to a view or activate them),
// or an error naming what could not be read; nothing is installed then.
// Main thread only.
class VisualFormat {
public:
    static constexpr const char* errorDomain = "LayoutVisualFormat";

    static Result<std::vector<std::shared_ptr<Constraint>>> constraints(const std::string& format,
                                                                         const std::map<std::string, View*>& views);
};

} // namespace quoravel::platform::ui::layout
