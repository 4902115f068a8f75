/*
 * Says how a constraint's left side must compare with its right.
 */
#pragma once

namespace quoravel::platform::ui::layout {

enum class Relation { LessThanOrEqual, Equal, GreaterThanOrEqual };

} // namespace quoravel::platform::ui::layout
