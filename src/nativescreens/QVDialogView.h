#pragma once

#include "nativescreens/QVDialogButton.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::nativescreens {

class QVDialogView;

// Taps on a card, on the main thread; both optional. Held weakly.
class QVDialogViewDelegate {
public:
    virtual ~QVDialogViewDelegate() = default;
    virtual void dialogViewButtonWasTapped(QVDialogView& dialog, QVDialogButton& button, unsigned index) {}
    virtual void dialogViewCancelButtonWasTapped(QVDialogView& dialog, platform::ui::Button& button) {}
};

// A white card with a title, an optional picture, a message, a column of
// dialog buttons and an optional plain cancel button. Each time it is about
// to move into a superview it lays itself out for its current width and the
// main screen's height, and takes the height its content adds up to while
// keeping its centre. Main thread.
class QVDialogView : public platform::ui::View {
public:
    QVDialogView(const std::string& title, std::shared_ptr<const platform::ui::Image> image, const std::string& message,
                 const std::vector<std::string>& buttons, std::optional<std::string> cancelButton);
    static std::shared_ptr<QVDialogView> create(const std::string& title,
                                                std::shared_ptr<const platform::ui::Image> image,
                                                const std::string& message, const std::vector<std::string>& buttons,
                                                std::optional<std::string> cancelButton = std::nullopt) {
        return std::make_shared<QVDialogView>(title, std::move(image), message, buttons, std::move(cancelButton));
    }
    ~QVDialogView() override;

    std::shared_ptr<QVDialogViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<QVDialogViewDelegate> delegate) { delegate_ = std::move(delegate); }

    void setDialogButtonStyle(std::int32_t style, unsigned index);
    // Builds the layout afresh (called on every move into a superview).
    void initLayoutConstraints();
    void willMoveToSuperview(platform::ui::View* newSuperview) override;

    void dialogButtonWasTapped(QVDialogButton& button);
    void dialogCancelButtonWasTapped();

    double totalHeight() const { return totalHeight_; }
    const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::ui::ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<platform::ui::Label>& messageView() const { return messageView_; }
    const std::shared_ptr<platform::ui::Button>& cancelButton() const { return cancelButton_; }
    const std::vector<std::shared_ptr<QVDialogButton>>& buttons() const { return buttons_; }

private:
    std::shared_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<platform::ui::ImageView> imageView_;
    std::shared_ptr<platform::ui::Label> messageView_;
    std::shared_ptr<platform::ui::Button> cancelButton_;
    std::vector<std::shared_ptr<QVDialogButton>> buttons_;
    std::shared_ptr<platform::ui::View> gapView1_, gapView2_, gapView3_, gapView4_;
    std::shared_ptr<platform::ui::View> seperator_;
    // The spacers below the buttons, remade by each layout.
    std::vector<std::shared_ptr<platform::ui::View>> buttonGaps_;
    double totalHeight_ = 0;
    std::weak_ptr<QVDialogViewDelegate> delegate_;
};

} // namespace quoravel::nativescreens
