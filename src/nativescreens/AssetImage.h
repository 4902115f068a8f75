#pragma once

#include "platform/ui/Image.h"

#include <memory>
#include <string>

namespace quoravel::nativescreens {

// An asset by the name the screens use, which may carry a ".png" ending
// ("button-grey.png"): the ending is dropped and the asset found as any
// other (vector file first, then bitmaps). Main thread.
std::shared_ptr<const platform::ui::Image> assetImage(const std::string& name);

} // namespace quoravel::nativescreens
