#pragma once

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/layout/Constraint.h"

#include <functional>
#include <memory>
#include <optional>

namespace quoravel::views {

// A white rounded bubble with a short message and, 12 points below it, a
// downward arrow ("Full Player Dialog Arrow") whose centre sits
// `arrowXPosition` points from the bubble's left edge. `show` adds it to
// the view of `viewController` and fades it in; where it sits there is the
// owner's to set. Main thread.
class QVInfoBubble : public platform::ui::View {
public:
    static constexpr double showDuration = 0.5;
    static constexpr double dismissDuration = 0.5;
    static constexpr double arrowHeight = 12;

    explicit QVInfoBubble(const platform::ui::Rect& frame = {});
    static std::shared_ptr<QVInfoBubble> create(const platform::ui::Rect& frame = {}) {
        return std::make_shared<QVInfoBubble>(frame);
    }

    const std::shared_ptr<platform::ui::View>& bubbleView() const { return bubbleView_; }
    const std::shared_ptr<platform::ui::Label>& textView() const { return textView_; }
    const std::shared_ptr<platform::ui::ImageView>& arrow() const { return arrow_; }

    const std::optional<platform::ui::AttributedString>& attributedText() const { return textView_->attributedText(); }
    void setAttributedText(std::optional<platform::ui::AttributedString> text);
    double arrowXPosition() const;
    // Moves the arrow and lays the bubble out at once.
    void setArrowXPosition(double position);

    platform::ui::ViewController* viewController() const { return viewController_.lock().get(); }
    void setViewController(std::weak_ptr<platform::ui::ViewController> controller) {
        viewController_ = std::move(controller);
    }
    // Still true while a dismissal waits for its delay or runs.
    bool visable() const { return visable_; }

    // Adds the bubble to the screen's view and fades it in over 0.5 s;
    // nothing when already visible or when the screen has gone.
    void show();
    // After `delay` seconds fades the bubble out over 0.5 s, then marks it
    // not visible and calls `completion` (if any) with whether the fade ran
    // to its end. The bubble stays in its superview.
    void dismissAfterDelay(double delay, std::function<void(bool finished)> completion = {});

    platform::ui::Size intrinsicContentSize() const override;

private:
    std::shared_ptr<platform::ui::View> bubbleView_;
    std::shared_ptr<platform::ui::Label> textView_;
    std::shared_ptr<platform::ui::ImageView> arrow_;
    std::shared_ptr<platform::ui::layout::Constraint> arrowXConstraint_;
    bool visable_ = false;
    std::weak_ptr<platform::ui::ViewController> viewController_;
};

} // namespace quoravel::views
