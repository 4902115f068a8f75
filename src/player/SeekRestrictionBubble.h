#pragma once

#include "platform/ui/AttributedString.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>

namespace quoravel::player {

// The white speech bubble that explains a refused backward seek: wrapped
// text over an arrow on its lower edge that points at a position on the
// scrubber below. Sizes itself to its text for constraint layout.
// Main thread only.
class SeekRestrictionBubble : public platform::ui::View {
public:
    static constexpr double arrowHeight = 8;
    static constexpr double arrowHalfWidth = 8;
    static constexpr double padding = 10;

    static std::shared_ptr<SeekRestrictionBubble> create();
    SeekRestrictionBubble();

    void setAttributedText(platform::ui::AttributedString text);
    const std::shared_ptr<platform::ui::Label>& textLabel() const { return label_; }

    // The arrow's tip, in the bubble's own x; kept inside the rounded body.
    double arrowXPosition() const { return arrowX_; }
    void setArrowXPosition(double x);

    // Fades out after `delay` seconds, then runs `completion` once.
    void dismissAfterDelay(double delay, std::function<void()> completion);
    bool isDismissing() const { return dismissing_; }

    platform::ui::Size intrinsicContentSize() const override;
    void layoutSubviews() override;
    void draw(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) override;

private:
    std::shared_ptr<platform::ui::Label> label_;
    double arrowX_ = 0;
    bool dismissing_ = false;
};

} // namespace quoravel::player
