/*
 * Draws a navigation bar from the items its controller hands over. show stores the items and the
 * back action and watches the top item; rebuild then drops the old item views and makes new ones,
 * and layoutSubviews places them. Background colours take a shorter path: applyBackground sets
 * them on the bar and on the strip above it without a rebuild. The title label, shadow and strip
 * live as long as the bar, while the title view, side views and back button are replaced at each
 * rebuild.
 */
#include "platform/ui/controllers/NavigationBar.h"

#include "platform/ui/controllers/BarStyle.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/BarItemViews.h"
#include "platform/ui/controllers/NavigationItem.h"
#include "platform/ui/controls/BarButtonItem.h"
#include "platform/ui/controls/Button.h"

#include <algorithm>

namespace quoravel::platform::ui {

namespace {
constexpr double sideMargin = 8;
}

NavigationBar::NavigationBar(const Rect& frame) : View(frame) {
    titleLabel_ = Label::create();
    titleLabel_->setAccessibilityIdentifier("navigation_bar_title");
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setFont(Font::boldSystemFont(17));
    shadow_ = std::make_shared<ImageView>();
    underStatusBar_ = View::create();
    underStatusBar_->setUserInteractionEnabled(false);
    // Added first and left alone by rebuild, so the strip stays behind the other subviews.
    addSubview(underStatusBar_);
    // Every bar starts with the application's look.
    const BarStyle& style = BarStyle::navigationBars();
    barTint_ = style.barTintColor;
    translucent_ = style.translucent;
    titleAttributes_ = style.titleTextAttributes;
    if (style.tintColor)
        setTintColor(style.tintColor);
    applyBackground();
}

NavigationBar::~NavigationBar() = default;

void NavigationBar::setBarTintColor(std::optional<Color> color) {
    barTint_ = color;
    applyBackground();
}

void NavigationBar::setTranslucent(bool translucent) {
    translucent_ = translucent;
    applyBackground();
    // Runs after the new value is stored, because the navigation controller's handler lays out the
    // page from isTranslucent.
    if (onTranslucencyChange_)
        onTranslucencyChange_();
}

void NavigationBar::setTitleTextAttributes(TextAttributes attributes) {
    titleAttributes_ = std::move(attributes);
    // The attributes are part of the title's attributed string, so a new set needs a rebuild.
    rebuild();
}

void NavigationBar::setShadowImage(std::shared_ptr<const Image> image) {
    shadowImage_ = std::move(image);
    rebuild();
}

void NavigationBar::applyBackground() {
    Color base = barTint_.value_or(Color::white());
    // Translucency scales the tint's own alpha: 1 becomes 0.85 and 0.5 becomes 0.425.
    if (translucent_)
        base = base.withAlpha(base.alpha * 0.85);
    setBackgroundColor(base);
    setOpaque(!translucent_);
    underStatusBar_->setBackgroundColor(base);
    underStatusBar_->setOpaque(!translucent_);
}

void NavigationBar::show(NavigationItem* top, NavigationItem* back, std::function<void()> onBack) {
    // Both items are kept as plain pointers that later rebuilds read, so show has to run again
    // before either item goes away.
    top_ = top;
    back_ = back;
    onBack_ = std::move(onBack);
    // The old observation ends before the new one starts, so the former top item no longer
    // triggers a rebuild.
    observation_.reset();
    if (top_)
        observation_ = top_->observe([this](NavigationItem&, const std::string&) { rebuild(); });
    rebuild();
}

void NavigationBar::rebuild() {
    // An item's view may have been moved to another bar meanwhile; the superview test leaves it
    // where it is now.
    for (View* view : std::initializer_list<View*>{titleLabel_.get(), titleView_.get(), leftView_.get(), rightView_.get(), backButton_.get(),
                       static_cast<View*>(shadow_.get())})
        if (view && view->superview() == this)
            view->removeFromSuperview();
    titleView_.reset();
    leftView_.reset();
    rightView_.reset();
    backButton_.reset();
    if (top_) {
        if (top_->titleView()) {
            titleView_ = top_->titleView();
            addSubview(titleView_);
        } else {
            titleLabel_->setAttributedText(AttributedString(top_->title().value_or(""), titleAttributes_));
            addSubview(titleLabel_);
        }
        if (top_->leftBarButtonItem()) {
            leftView_ = makeBarItemView(top_->leftBarButtonItem());
        } else if (back_ && !top_->hidesBackButton()) {
            auto button = Button::create(ButtonType::System);
            // The name comes from the item below: its back item's title if set, even an empty one,
            // then its own title if not empty, then "Back".
            std::string title = "Back";
            if (back_->backBarButtonItem() && back_->backBarButtonItem()->title())
                title = *back_->backBarButtonItem()->title();
            else if (back_->title() && !back_->title()->empty())
                title = *back_->title();
            button->setTitle(title, ControlState::Normal);
            button->setAccessibilityIdentifier("navigation_back_button");
            button->setAccessibilityLabel("Back");
            button->addTarget(
                [this](Control&) {
                    if (onBack_) {
                        // A pop calls show, which replaces onBack_ in the middle of the call; the
                        // copy keeps the running function alive.
                        auto back = onBack_;
                        back();
                    }
                },
                ControlEvent::TouchUpInside);
            Size fit = button->sizeThatFits({1000, barHeight});
            button->setFrame({0, 0, std::max(fit.width, 44.0), barHeight});
            backButton_ = button;
        }
        if (leftView_)
            addSubview(leftView_);
        if (backButton_)
            addSubview(backButton_);
        rightView_ = makeBarItemView(top_->rightBarButtonItem());
        if (rightView_)
            addSubview(rightView_);
    }
    if (shadowImage_)
        shadow_->setImage(shadowImage_);
    else
        shadow_->setImage(nullptr);
    shadow_->setBackgroundColor(shadowImage_ ? std::nullopt : std::optional<Color>(Color(0, 0, 0, 0.3)));
    addSubview(shadow_);
    setNeedsLayout();
}

void NavigationBar::layoutSubviews() {
    Rect b = bounds();
    double left = sideMargin, right = b.width() - sideMargin;
    if (auto& view = leftView_ ? leftView_ : backButton_) {
        Rect f = view->frame();
        view->setFrame({left, (b.height() - f.height()) / 2, f.width(), f.height()});
        left += f.width() + sideMargin;
    }
    if (rightView_) {
        Rect f = rightView_->frame();
        rightView_->setFrame({right - f.width(), (b.height() - f.height()) / 2, f.width(), f.height()});
        right -= f.width() + sideMargin;
    }
    // The title keeps the wider of the two side gaps free on both sides, which centres it. In a
    // bar 320 wide with a left view of 60 and a right one of 44, left is 76 and the right gap 60,
    // so the middle runs from 76 to 244.
    double inset = std::max(left, b.width() - right);
    Rect middle{inset, 0, std::max(0.0, b.width() - 2 * inset), b.height()};
    if (titleView_) {
        Rect f = titleView_->frame();
        titleView_->setFrame({middle.x() + (middle.width() - std::min(f.width(), middle.width())) / 2,
                              (b.height() - f.height()) / 2, std::min(f.width(), middle.width()), f.height()});
    } else {
        titleLabel_->setFrame(middle);
    }
    // Its controller places it under the status bar: a light strip there
    // over a dark bar would stand out.
    const double above = Screen::main().statusBarFrame().height();
    // The strip lies above the bar's own bounds and has no height while the status bar is hidden.
    underStatusBar_->setFrame({0, -above, b.width(), above});
    double shadowHeight = shadowImage_ ? shadowImage_->size().height : 0.5;
    shadow_->setFrame({0, b.height(), b.width(), shadowHeight});
}

} // namespace quoravel::platform::ui
