/*
 * Looks an image up by name with one ".png" ending cut off; a name that is only ".png" stays
 * whole.
 */
#include "nativescreens/AssetImage.h"

namespace quoravel::nativescreens {

std::shared_ptr<const platform::ui::Image> assetImage(const std::string& name) {
    constexpr std::string_view ending = ".png";
    if (name.size() > ending.size() && name.ends_with(ending))
        return platform::ui::Image::named(name.substr(0, name.size() - ending.size()));
    return platform::ui::Image::named(name);
}

} // namespace quoravel::nativescreens
