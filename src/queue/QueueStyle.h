#pragma once

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"

#include <memory>
#include <string>
#include <string_view>

namespace quoravel::queue {

// The colours the mini player and the queue screen share, made once on
// first use. Main thread.
const platform::ui::Color& alertRed();
const platform::ui::Color& slateBlue();
const platform::ui::Color& plainWhite();

// An image a control cannot work without: a missing asset is a broken
// install and ends the process.
std::shared_ptr<const platform::ui::Image> requiredImage(const std::string& name);
// The named font, or the system font of that size when the family is not
// installed, so text still shows.
platform::ui::Font namedFont(const std::string& name, double size);
// Full Unicode upper-casing of UTF-8 text (invalid text comes back as given).
std::string upperCased(std::string_view text);

} // namespace quoravel::queue
