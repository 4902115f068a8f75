#pragma once

#include "platform/ui/View.h"

namespace quoravel::queue {

// A white-outlined black disc drawn behind a queue row's play button; the
// fill's opacity darkens while a finger is down. Main thread.
class PlayerCircle : public platform::ui::View {
public:
    static constexpr double restingAlpha = 0.4;
    static constexpr double pressedAlpha = 0.5;

    explicit PlayerCircle(const platform::ui::Rect& frame = {});

    double innerCircleAlpha() const { return innerCircleAlpha_; }
    // Redraws.
    void setInnerCircleAlpha(double alpha);

    platform::ui::Size intrinsicContentSize() const override { return {42, 42}; }
    void draw(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) override;

private:
    double innerCircleAlpha_ = restingAlpha;
};

} // namespace quoravel::queue
