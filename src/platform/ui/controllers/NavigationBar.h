#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <optional>

namespace quoravel::platform::ui {

class Image;
class ImageView;
class Label;
class NavigationItem;

// The bar across the top of a navigation controller, 44 points high: the
// top item's title (a label, identifier "navigation_bar_title") or title
// view in the middle, its left item (or, below the root, the back button,
// identifier "navigation_back_button") on the left and its right item on
// the right; a shadow line along the bottom. It follows changes of the item
// it shows. Look: tint (bar button colours, View::setTintColor), bar tint
// (background), translucency (a translucent bar lets the page run under it
// and shows its background at 85 %), title text attributes, shadow image
// (none: a hairline; an image: that image stretched). Its background
// reaches up over the space above it (the status bar's). Made and placed by
// its navigation controller. Main thread only.
class NavigationBar : public View {
public:
    static constexpr double barHeight = 44;

    explicit NavigationBar(const Rect& frame = {});
    ~NavigationBar() override;

    std::optional<Color> barTintColor() const { return barTint_; }
    void setBarTintColor(std::optional<Color> color);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool translucent);
    const TextAttributes& titleTextAttributes() const { return titleAttributes_; }
    void setTitleTextAttributes(TextAttributes attributes);
    const std::shared_ptr<const Image>& shadowImage() const { return shadowImage_; }
    void setShadowImage(std::shared_ptr<const Image> image);

    // What it shows: `top` with a back button when `back` (the item below)
    // is given; the back button runs `onBack`. Items are held weakly by the
    // caller's controllers; the bar keeps only its observation.
    void show(NavigationItem* top, NavigationItem* back, std::function<void()> onBack);
    const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
    // The back button shown now, or none.
    const std::shared_ptr<View>& backButton() const { return backButton_; }

    void layoutSubviews() override;
    // For the navigation controller: the bar's translucency changed, so the
    // page's frame may have to.
    void setOnTranslucencyChange(std::function<void()> handler) { onTranslucencyChange_ = std::move(handler); }

private:
    void rebuild();
    void applyBackground();

    NavigationItem* top_ = nullptr;
    NavigationItem* back_ = nullptr;
    std::function<void()> onBack_;
    std::function<void()> onTranslucencyChange_;
    ObserverToken observation_;
    std::optional<Color> barTint_;
    bool translucent_ = true;
    TextAttributes titleAttributes_;
    std::shared_ptr<const Image> shadowImage_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<View> titleView_;
    std::shared_ptr<View> leftView_;
    std::shared_ptr<View> rightView_;
    std::shared_ptr<View> backButton_;
    std::shared_ptr<ImageView> shadow_;
    // The bar's background reaching up behind the status bar above it.
    std::shared_ptr<View> underStatusBar_;
};

} // namespace quoravel::platform::ui
