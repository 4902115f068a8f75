/*
 * Sets a button's font, title alignment, background and corner radius at construction, so callers
 * can override them afterwards.
 */
#include "nativescreens/QVNativeButton.h"

#include "platform/ui/Font.h"
#include "platform/ui/Label.h"

namespace quoravel::nativescreens {

using namespace platform::ui;

QVNativeButton::QVNativeButton(const Rect& frame) : Button(ButtonType::Custom, frame) {
    // The system font steps in when the named one isn't found.
    titleLabel()->setFont(Font::named("OpenSans-Semibold", 16).value_or(Font::systemFont(16)));
    titleLabel()->setTextAlignment(TextAlignment::Center);
    // The platform's green.
    setBackgroundColor(Color(76.0 / 255, 217.0 / 255, 100.0 / 255));
    layer().setCornerRadius(5);
}

} // namespace quoravel::nativescreens
