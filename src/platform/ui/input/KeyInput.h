#pragma once

namespace quoravel::platform::ui {

// The keys of a desktop keyboard that the screens answer themselves (text
// goes to the text fields' entries): Escape to back out of an alert, Return
// to take its one answer.
enum class KeyInput { Escape, Return };

} // namespace quoravel::platform::ui
