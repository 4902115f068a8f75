#pragma once

#include "platform/ui/controls/Button.h"

#include <cstdint>
#include <memory>

namespace quoravel::nativescreens {

// A dialog card's button in one of three looks: 0 grey, 1 blue (the
// default), 2 green, each a stretchable background picture with a darker
// one while pressed. Any other style leaves the look as it was. Main thread.
class QVDialogButton : public platform::ui::Button {
public:
    explicit QVDialogButton(const platform::ui::Rect& frame = {});
    static std::shared_ptr<QVDialogButton> create(const platform::ui::Rect& frame = {}) {
        return std::make_shared<QVDialogButton>(frame);
    }

    std::int32_t style() const { return style_; }
    void setStyle(std::int32_t style);

private:
    std::int32_t style_ = 0;
};

} // namespace quoravel::nativescreens
