#pragma once

#include "platform/ui/View.h"

#include <memory>

namespace quoravel::nativescreens {

// A view that takes touches only on its subviews; elsewhere they go to the
// views behind it. Main thread.
class QVTransparentView : public platform::ui::View {
public:
    using View::View;
    static std::shared_ptr<QVTransparentView> create(const platform::ui::Rect& frame = {}) {
        return std::make_shared<QVTransparentView>(frame);
    }
    bool pointInside(platform::ui::Point point) const override;
};

} // namespace quoravel::nativescreens
