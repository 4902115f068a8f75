#include "debug/DismissButton.h"

#include "platform/ui/Image.h"
#include "platform/ui/controls/BarButtonItem.h"

namespace quoravel {

using namespace platform::ui;

std::shared_ptr<BarButtonItem> makeDismissButton(std::function<void()> action,
                                                 const std::string& accessibilityIdentifier) {
    auto fire = [action = std::move(action)](BarButtonItem&) {
        if (action)
            action();
    };
    // Bar buttons draw their image in the bar's tint, as the white arrow
    // would otherwise vanish on the light navigation bar.
    auto image = Image::named("Arrow Minimize");
    if (image)
        image = image->withRenderingMode(Image::RenderingMode::AlwaysTemplate);
    auto item = image ? BarButtonItem::withImage(image, BarButtonItemStyle::Plain, std::move(fire))
                      : BarButtonItem::withTitle("Close", BarButtonItemStyle::Plain, std::move(fire));
    item->setAccessibilityIdentifier(accessibilityIdentifier);
    return item;
}

} // namespace quoravel
