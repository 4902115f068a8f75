/*
 * Turns a style number into a look: the number picks a picture name, from which a normal and an
 * active picture are loaded and set per control state. The constructor applies style 1.
 */
#include "nativescreens/QVDialogButton.h"

#include "nativescreens/AssetImage.h"

#include "platform/ui/Font.h"
#include "platform/ui/Label.h"

namespace quoravel::nativescreens {

using namespace platform::ui;

namespace {

std::shared_ptr<const Image> stretchable(const std::string& name) {
    auto image = assetImage(name);
    // The border within the insets keeps its size while the middle stretches; a picture that
    // cannot be loaded gives null.
    return image ? image->resizableImage(EdgeInsets{4, 3.5, 4, 3.5}) : nullptr;
}

} // namespace

QVDialogButton::QVDialogButton(const Rect& frame) : Button(ButtonType::Custom, frame) {
    titleLabel()->setFont(Font::named("OpenSans-Bold", 14).value_or(Font::boldSystemFont(14)));
    setStyle(1);
}

void QVDialogButton::setStyle(std::int32_t style) {
    style_ = style;
    const char* stem = nullptr;
    Color title = Color::white();
    switch (style) {
    case 0:
        stem = "button-grey";
        title = Color(100.0 / 255, 122.0 / 255, 144.0 / 255);
        break;
    case 1: stem = "button-blue"; break;
    case 2: stem = "button-green"; break;
    // Leaves before the null stem could reach std::string, which must not be built from a null
    // pointer.
    default: return;
    }
    auto normal = stretchable(std::string(stem) + ".png");
    auto active = stretchable(std::string(stem) + "-active.png");
    setBackgroundImage(normal, ControlState::Normal);
    setBackgroundImage(active, ControlState::Highlighted);
    setBackgroundImage(active, ControlState::Selected);
    setTitleColor(title, ControlState::Normal);
}

} // namespace quoravel::nativescreens
