#pragma once

#include "platform/ui/Font.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel::platform::ui {

class TextField;

enum class KeyboardKind { Default, EmailAddress };
enum class ReturnKeyKind { Default, Done };
enum class AutocapitalizationKind { None, Sentences };
enum class AutocorrectionKind { Default, No };

// Asked by a text field, on the main thread. Held weakly.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    // Whether the field may take the focus.
    virtual bool textFieldShouldBeginEditing(TextField& field) { return true; }
    // The return key; whether it is taken.
    virtual bool textFieldShouldReturn(TextField& field) { return true; }
    virtual void textFieldDidChange(TextField& field) {}
};

// One line of editable text: the model the screens read and write, headless.
// In a window a real GTK entry sits at its frame (see gtk/WindowHost) and is
// kept in step through `setTextFromInput`, `returnKeyPressed` and the change
// observer. At most one field of the process is first responder. Main
// thread only.
class TextField : public View {
public:
    explicit TextField(const Rect& frame = {});
    ~TextField() override;
    static std::shared_ptr<TextField> create(const Rect& frame = {}) { return std::make_shared<TextField>(frame); }

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);
    const Font& font() const { return font_; }
    void setFont(Font font);
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool secure);
    KeyboardKind keyboardKind() const { return keyboard_; }
    void setKeyboardKind(KeyboardKind kind);
    ReturnKeyKind returnKeyKind() const { return returnKey_; }
    void setReturnKeyKind(ReturnKeyKind kind);
    AutocapitalizationKind autocapitalization() const { return autocapitalization_; }
    void setAutocapitalization(AutocapitalizationKind kind);
    AutocorrectionKind autocorrection() const { return autocorrection_; }
    void setAutocorrection(AutocorrectionKind kind);

    std::weak_ptr<TextFieldDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }

    bool isFirstResponder() const;
    // Takes the focus when the delegate allows; the field that had it
    // resigns. Returns whether this field has the focus.
    bool becomeFirstResponder();
    bool resignFirstResponder();
    // The field that has the focus, if any.
    static TextField* currentFirstResponder();

    // From the entry on screen (or a test typing): the text the person made.
    void setTextFromInput(std::string text);
    // The return key on the entry; asks the delegate. Returns its answer.
    bool returnKeyPressed();

    // Called after any change of the model (text, placeholder, traits, focus),
    // for the window host to mirror it. One observer.
    void setChangeObserver(std::function<void()> observer) { observer_ = std::move(observer); }
    // Whether an entry on screen shows the text now (the field then draws
    // none of it); while something drawn above hides the entry, the field
    // draws its text itself.
    void setMirroredOnScreen(bool mirrored);
    bool isMirroredOnScreen() const { return mirroredOnScreen_; }

    Size intrinsicContentSize() const override;
    void draw(GraphicsContext& context, const Rect& rect) override;

private:
    void changed();

    std::string text_;
    std::string placeholder_;
    Font font_;
    bool secure_ = false;
    KeyboardKind keyboard_ = KeyboardKind::Default;
    ReturnKeyKind returnKey_ = ReturnKeyKind::Default;
    AutocapitalizationKind autocapitalization_ = AutocapitalizationKind::Sentences;
    AutocorrectionKind autocorrection_ = AutocorrectionKind::Default;
    std::weak_ptr<TextFieldDelegate> delegate_;
    std::function<void()> observer_;
    bool mirroredOnScreen_ = false;
};

} // namespace quoravel::platform::ui
