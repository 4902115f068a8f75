#pragma once

#include "nativescreens/QVNativeButton.h"
#include "nativescreens/QVTextField.h"

#include "platform/ui/View.h"

#include <memory>
#include <vector>

namespace quoravel::nativescreens {

class QVFormView;

// What a form reports, on the main thread. Every operation is optional (the
// defaults do nothing). Held weakly.
class QVFormViewDelegate {
public:
    virtual ~QVFormViewDelegate() = default;
    // A field is about to take the keyboard.
    virtual void formViewTextFieldSelected(QVFormView& form, QVTextField& field) {}
    // The return key on the last field; the form has already resigned.
    virtual void formViewFinishedEditing(QVFormView& form) {}
    // The Continue button; the keyboard stays where it is.
    virtual void formViewReturned(QVFormView& form) {}
};

// A stack of text fields, each 50 high and sharing the height above a
// full-width 50-point Continue button evenly. The return key moves the focus
// to the next field; on the last field it finishes editing. Main thread.
class QVFormView : public platform::ui::View {
public:
    explicit QVFormView(unsigned numberOfTextFields, const platform::ui::Rect& frame = {});
    ~QVFormView() override;
    static std::shared_ptr<QVFormView> create(unsigned numberOfTextFields) {
        return std::make_shared<QVFormView>(numberOfTextFields);
    }

    // Field i carries the tag i.
    const std::vector<std::shared_ptr<QVTextField>>& textFields() const { return textFields_; }
    const std::shared_ptr<QVNativeButton>& continueButton() const { return continueButton_; }

    std::shared_ptr<QVFormViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<QVFormViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // Every field gives up the keyboard; true when each one did.
    bool resignFirstResponder();
    void continueButtonPressed();

private:
    class FieldEvents;
    bool fieldShouldBeginEditing(platform::ui::TextField& field);
    bool fieldShouldReturn(platform::ui::TextField& field);

    std::vector<std::shared_ptr<QVTextField>> textFields_;
    std::shared_ptr<QVNativeButton> continueButton_;
    std::weak_ptr<QVFormViewDelegate> delegate_;
    std::shared_ptr<FieldEvents> fieldEvents_;
};

} // namespace quoravel::nativescreens
