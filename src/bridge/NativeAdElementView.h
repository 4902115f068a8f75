#pragma once

#include "platform/foundation/Object.h"
#include "platform/ui/View.h"

#include <string>

namespace quoravel::bridge {

// One element of a native ad placed by a page ("title", "body",
// "callToAction", "icon" or "cover"; any other type takes no role). Once
// placed it registers with the nearest NativeAdView above it, on the next
// turn of the main loop (after the page's properties are set). Main thread.
class NativeAdElementView : public platform::ui::View, public platform::Object {
public:
    void didMoveToSuperview() override;

    const std::string& elementType() const { return elementType_; }
    void setElementType(std::string type) { elementType_ = std::move(type); }
    bool tappable() const { return tappable_; }
    void setTappable(bool tappable) { tappable_ = tappable; }

private:
    std::string elementType_;
    bool tappable_ = false;
};

} // namespace quoravel::bridge
