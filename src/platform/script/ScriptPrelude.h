#pragma once

namespace quoravel::platform::detail {

// The script side of the runtime, evaluated before the bundle: a function
// of (global object, native functions) that installs the page API and
// returns the entry points the engine calls.
extern const char* const scriptPrelude;

} // namespace quoravel::platform::detail
