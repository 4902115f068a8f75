#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quoravel {

namespace platform::ui {
class BarButtonItem;
}

// The debug screens' close button for the navigation bar: the "Arrow
// Minimize" image, or a "Close" title when the asset is not installed (a
// missing decoration must not keep the developer out of the screens).
std::shared_ptr<platform::ui::BarButtonItem> makeDismissButton(std::function<void()> action,
                                                              const std::string& accessibilityIdentifier);

} // namespace quoravel
