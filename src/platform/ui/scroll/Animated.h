#pragma once

namespace quoravel::platform::ui {

// Whether a change is shown with an animation or at once.
enum class Animated { No, Yes };

} // namespace quoravel::platform::ui
