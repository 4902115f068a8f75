#include "platform/ui/text/TextField.h"

#include "platform/ui/AttributedString.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/TextLayout.h"

#include <cmath>

namespace quoravel::platform::ui {

namespace {
// The process's focused field; cleared by the field when it goes.
TextField* focused = nullptr;
} // namespace

TextField::TextField(const Rect& frame) : View(frame), font_(Font::systemFont(14)) {}

TextField::~TextField() {
    if (focused == this)
        focused = nullptr;
}

void TextField::changed() {
    setNeedsDisplay();
    if (observer_)
        observer_();
}

void TextField::setMirroredOnScreen(bool mirrored) {
    if (mirrored == mirroredOnScreen_)
        return;
    mirroredOnScreen_ = mirrored;
    setNeedsDisplay();
}

void TextField::setText(std::string text) {
    if (text == text_)
        return;
    text_ = std::move(text);
    changed();
}

void TextField::setPlaceholder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    changed();
}

void TextField::setFont(Font font) {
    font_ = std::move(font);
    changed();
}

void TextField::setSecureTextEntry(bool secure) {
    secure_ = secure;
    changed();
}

void TextField::setKeyboardKind(KeyboardKind kind) {
    keyboard_ = kind;
    changed();
}

void TextField::setReturnKeyKind(ReturnKeyKind kind) {
    returnKey_ = kind;
    changed();
}

void TextField::setAutocapitalization(AutocapitalizationKind kind) {
    autocapitalization_ = kind;
    changed();
}

void TextField::setAutocorrection(AutocorrectionKind kind) {
    autocorrection_ = kind;
    changed();
}

bool TextField::isFirstResponder() const { return focused == this; }

TextField* TextField::currentFirstResponder() { return focused; }

bool TextField::becomeFirstResponder() {
    if (focused == this)
        return true;
    auto keep = shared_from_this();
    if (auto d = delegate_.lock(); d && !d->textFieldShouldBeginEditing(*this))
        return false;
    if (focused && !focused->resignFirstResponder())
        return false;
    focused = this;
    changed();
    return true;
}

bool TextField::resignFirstResponder() {
    if (focused != this)
        return true;
    focused = nullptr;
    changed();
    return true;
}

void TextField::setTextFromInput(std::string text) {
    if (text == text_)
        return;
    text_ = std::move(text);
    setNeedsDisplay();
    auto keep = shared_from_this();
    if (auto d = delegate_.lock())
        d->textFieldDidChange(*this);
}

bool TextField::returnKeyPressed() {
    auto keep = shared_from_this();
    if (auto d = delegate_.lock())
        return d->textFieldShouldReturn(*this);
    return true;
}

Size TextField::intrinsicContentSize() const { return {noIntrinsicMetric, std::ceil(font_.lineHeight()) + 8}; }

void TextField::draw(GraphicsContext& context, const Rect& rect) {
    // A window's entry mirrors the field and draws its text over a clear
    // background: drawn here too, the two would show through each other.
    if (mirroredOnScreen_)
        return;
    // Headless renders show the text, bullets for a secure field, or the
    // placeholder in grey.
    bool showPlaceholder = text_.empty();
    std::string shown = showPlaceholder ? placeholder_ : text_;
    if (secure_ && !showPlaceholder) {
        std::string bullets;
        std::size_t chars = 0;
        for (unsigned char c : text_)
            chars += (c & 0xC0) != 0x80;
        for (std::size_t i = 0; i < chars; ++i)
            bullets += "\u2022";
        shown = bullets;
    }
    if (shown.empty())
        return;
    Color color = showPlaceholder ? Color::gray(0.7) : Color::black();
    TextLayout layout(AttributedString(shown), font_, color, bounds().width(), TextAlignment::Left,
                      LineBreakMode::TruncateTail, 1);
    double y = (bounds().height() - layout.size().height) / 2;
    layout.draw(context.cairo(), {0, y});
}

} // namespace quoravel::platform::ui
