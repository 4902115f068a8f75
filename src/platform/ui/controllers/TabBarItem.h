#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quoravel::platform::ui {

class Image;

// A controller's entry in a tab bar: title, image (and the image while
// selected), a badge and a tag. A plain value owned by its controller; the
// tab bar reads it when it lays out. Main thread.
struct TabBarItem {
    std::optional<std::string> title;
    std::shared_ptr<const Image> image;
    std::shared_ptr<const Image> selectedImage;
    std::optional<std::string> badgeValue;
    long tag = 0;
    std::string accessibilityIdentifier;
};

} // namespace quoravel::platform::ui
