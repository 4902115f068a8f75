#pragma once

#include "platform/ui/Color.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel::platform::ui {

class Image;
class View;

enum class BarButtonItemStyle { Plain, Done };
enum class BarButtonSystemItem { FlexibleSpace, FixedSpace };

// An entry of a navigation bar or toolbar: an image or a title with an
// action, or a space between entries (flexible: takes a share of what is
// left; fixed: `width` points). Not a view: the bar that shows it makes the
// button and calls `perform` when it is tapped. Main thread only.
class BarButtonItem : public std::enable_shared_from_this<BarButtonItem> {
public:
    using Action = std::function<void(BarButtonItem& sender)>;

    BarButtonItem() = default;
    static std::shared_ptr<BarButtonItem> withImage(std::shared_ptr<const Image> image, BarButtonItemStyle style,
                                                    Action action);
    static std::shared_ptr<BarButtonItem> withTitle(std::string title, BarButtonItemStyle style, Action action);
    static std::shared_ptr<BarButtonItem> withSystemItem(BarButtonSystemItem item, Action action = nullptr);
    static std::shared_ptr<BarButtonItem> withCustomView(std::shared_ptr<View> view);

    const std::shared_ptr<const Image>& image() const { return image_; }
    void setImage(std::shared_ptr<const Image> image) { image_ = std::move(image); }
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
    BarButtonItemStyle style() const { return style_; }
    void setStyle(BarButtonItemStyle style) { style_ = style; }
    std::optional<BarButtonSystemItem> systemItem() const { return systemItem_; }
    bool isSpace() const { return systemItem_.has_value(); }
    // Of a fixed space (and of any item the bar should size so).
    double width() const { return width_; }
    void setWidth(double width) { width_ = width; }
    const std::shared_ptr<View>& customView() const { return customView_; }
    std::optional<Color> tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> tint) { tint_ = tint; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string identifier) { accessibilityIdentifier_ = std::move(identifier); }

    const Action& action() const { return action_; }
    void setAction(Action action) { action_ = std::move(action); }
    // Runs the action, when the item is enabled and has one; spaces do nothing.
    void perform();

private:
    std::shared_ptr<const Image> image_;
    std::optional<std::string> title_;
    BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
    std::optional<BarButtonSystemItem> systemItem_;
    double width_ = 0;
    std::shared_ptr<View> customView_;
    std::optional<Color> tint_;
    bool enabled_ = true;
    std::string accessibilityLabel_;
    std::string accessibilityIdentifier_;
    Action action_;
};

} // namespace quoravel::platform::ui
