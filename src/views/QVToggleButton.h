#pragma once

#include "platform/ui/Image.h"
#include "platform/ui/controls/Button.h"

#include <memory>

namespace quoravel::views {

// Two overlaid buttons of which one shows: the first state is `button1` at
// alpha 1 and `button2` at 0, the second the reverse. Owners attach their
// actions to the buttons. Main thread.
class QVToggleButton : public platform::ui::View {
public:
    enum class Animated { No, Yes };
    static constexpr double toggleDuration = 0.2;

    QVToggleButton(const platform::ui::Rect& frame, std::shared_ptr<const platform::ui::Image> firstImage,
                   std::shared_ptr<const platform::ui::Image> secondImage);
    static std::shared_ptr<QVToggleButton> create(const platform::ui::Rect& frame,
                                                  std::shared_ptr<const platform::ui::Image> firstImage,
                                                  std::shared_ptr<const platform::ui::Image> secondImage) {
        return std::make_shared<QVToggleButton>(frame, std::move(firstImage), std::move(secondImage));
    }

    void setToFirstState(Animated animated);
    void setToSecondState(Animated animated);
    // To the second state only from a fully shown first button, else back
    // to the first.
    void toggle(Animated animated);

    const std::shared_ptr<platform::ui::Button>& button1() const { return button1_; }
    void setButton1(std::shared_ptr<platform::ui::Button> button) { button1_ = std::move(button); }
    const std::shared_ptr<platform::ui::Button>& button2() const { return button2_; }
    void setButton2(std::shared_ptr<platform::ui::Button> button) { button2_ = std::move(button); }

    platform::ui::Size intrinsicContentSize() const override;

private:
    void show(double first, double second, Animated animated);

    std::shared_ptr<platform::ui::Button> button1_;
    std::shared_ptr<platform::ui::Button> button2_;
};

} // namespace quoravel::views
