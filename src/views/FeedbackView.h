#pragma once

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

#include <memory>
#include <string>

namespace quoravel::views {

// The toast: an icon over a short text on a dark blurred rounded square,
// centred on the key window, fading in over 0.09 s, staying, and fading out
// by 3.0 s, when it removes itself. At most one shows: a new one hides the
// last at once. Main thread.
class FeedbackView : public platform::ui::View {
public:
    static constexpr double displayDuration = 3.0;

    explicit FeedbackView(const platform::ui::Rect& frame = {});

    // Shows a new toast on the key window; with no key window nothing
    // happens (a toast already showing goes on). The identifier goes on the
    // text label.
    static void display(const std::string& text, std::shared_ptr<const platform::ui::Image> image,
                        const std::string& accessibilityIdentifier);
    // Hides the last toast at once, if any (it is still removed at the end
    // of its own 3 s). For callers whose optimistic toast turned out wrong.
    static void killCurrentFeedbackView();
    // The toast shown last, even after it has gone from the window.
    static std::shared_ptr<FeedbackView> currentFeedbackView();

    const std::shared_ptr<platform::ui::ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }

    platform::ui::Size intrinsicContentSize() const override { return {150, 150}; }

private:
    std::shared_ptr<platform::ui::ImageView> imageView_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
};

} // namespace quoravel::views
