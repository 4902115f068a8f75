#pragma once

#include "platform/ui/controls/Button.h"

#include <memory>

namespace quoravel::nativescreens {

// The login screen's rounded button: semibold 16-point centred title on a
// green background with 5-point corners. Users set the colours and titles
// they need. Main thread.
class QVNativeButton : public platform::ui::Button {
public:
    explicit QVNativeButton(const platform::ui::Rect& frame = {});
    static std::shared_ptr<QVNativeButton> create(const platform::ui::Rect& frame = {}) {
        return std::make_shared<QVNativeButton>(frame);
    }
};

} // namespace quoravel::nativescreens
