#pragma once

#include "platform/ui/Label.h"

#include <optional>

namespace quoravel::views {

// A label whose text is drawn inside its bounds narrowed by `padding`. The
// padding does not change the intrinsic size: owners leave room for it with
// constraints. Main thread.
class UILabelWithPadding : public platform::ui::Label {
public:
    explicit UILabelWithPadding(const platform::ui::Rect& frame = {}) : Label(frame) {}
    static std::shared_ptr<UILabelWithPadding> create(const platform::ui::Rect& frame = {}) {
        return std::make_shared<UILabelWithPadding>(frame);
    }

    const std::optional<platform::ui::EdgeInsets>& padding() const { return padding_; }
    void setPadding(std::optional<platform::ui::EdgeInsets> padding);

    void drawTextInRect(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) override;

private:
    std::optional<platform::ui::EdgeInsets> padding_;
};

} // namespace quoravel::views
