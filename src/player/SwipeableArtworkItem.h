#pragma once

#include "platform/foundation/Object.h"
#include "platform/ui/Image.h"

#include <memory>

namespace quoravel::player {

// One carousel entry: the owner's tag for it and its picture. Two items are
// the same item only when they are the same object. Immutable; main thread.
class SwipeableArtworkItem {
public:
    SwipeableArtworkItem(std::shared_ptr<platform::Object> tag, std::shared_ptr<const platform::ui::Image> artwork)
        : tag_(std::move(tag)), artwork_(std::move(artwork)) {}

    const std::shared_ptr<platform::Object>& tag() const { return tag_; }
    const std::shared_ptr<const platform::ui::Image>& artwork() const { return artwork_; }

private:
    std::shared_ptr<platform::Object> tag_;
    std::shared_ptr<const platform::ui::Image> artwork_;
};

} // namespace quoravel::player
