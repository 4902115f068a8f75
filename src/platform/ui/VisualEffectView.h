#pragma once

#include "platform/ui/BackdropLayer.h"
#include "platform/ui/View.h"

namespace quoravel::platform::ui {

enum class BlurEffectStyle { ExtraLight, Light, Dark };

// A blur of what lies behind the view, darkened or lightened by its style.
// Content goes into `contentView`, which fills it and is drawn sharp over the
// blur. Main thread.
class VisualEffectView : public View {
public:
    explicit VisualEffectView(BlurEffectStyle style, const Rect& frame = {});
    static std::shared_ptr<VisualEffectView> create(BlurEffectStyle style, const Rect& frame = {}) {
        return std::make_shared<VisualEffectView>(style, frame);
    }

    BlurEffectStyle style() const { return style_; }
    void setStyle(BlurEffectStyle style);
    const std::shared_ptr<View>& contentView() const { return contentView_; }
    BackdropLayer& backdropLayer() const { return static_cast<BackdropLayer&>(layer()); }

private:
    void attachContentView();
    BlurEffectStyle style_;
    std::shared_ptr<View> contentView_;
};

} // namespace quoravel::platform::ui
