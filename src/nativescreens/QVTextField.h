#pragma once

#include "platform/ui/View.h"
#include "platform/ui/text/TextField.h"

#include <memory>
#include <string>

namespace quoravel::nativescreens {

// A white box with 5-point rounded corners around one text field, inset 20
// points on each side. The placeholder and text are the inner field's. Main
// thread.
class QVTextField : public platform::ui::View {
public:
    explicit QVTextField(const platform::ui::Rect& frame = {});
    static std::shared_ptr<QVTextField> create(const platform::ui::Rect& frame = {}) {
        return std::make_shared<QVTextField>(frame);
    }

    const std::shared_ptr<platform::ui::TextField>& underlyingTextField() const { return underlyingTextField_; }
    const std::string& placeholder() const { return underlyingTextField_->placeholder(); }
    void setPlaceholder(std::string placeholder) { underlyingTextField_->setPlaceholder(std::move(placeholder)); }
    const std::string& text() const { return underlyingTextField_->text(); }
    void setText(std::string text) { underlyingTextField_->setText(std::move(text)); }

private:
    std::shared_ptr<platform::ui::TextField> underlyingTextField_;
};

} // namespace quoravel::nativescreens
