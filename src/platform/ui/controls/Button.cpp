/*
 * Draws a button from a background image, an image and a title, each chosen by the control's
 * current state. The setters keep per-state values in maps; `refresh` looks up the ones for the
 * state, puts them into three subviews and asks for layout. Measuring and layout then read sizes
 * back from those subviews, so a change to a map shows only after `refresh` has run.
 */
#include "platform/ui/controls/Button.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

#include <algorithm>

namespace quoravel::platform::ui {

Button::Button(ButtonType type, const Rect& frame) : Control(frame), type_(type) {
    backgroundView_ = ImageView::create();
    backgroundView_->setUserInteractionEnabled(false);
    backgroundView_->setHidden(true);
    imageView_ = ImageView::create();
    imageView_->setUserInteractionEnabled(false);
    imageView_->setContentMode(ContentMode::Center);
    titleLabel_ = Label::create();
    titleLabel_->setUserInteractionEnabled(false);
    titleLabel_->setFont(Font::systemFont(15));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    setOpaque(false);
    // The subviews are added by the first layout: a view made in its own
    // constructor has no owner yet to hand out.
}

Button::~Button() = default;

// Tries the exact state first, then Selected, Highlighted and Disabled alone where the state
// contains them, then Normal. For Highlighted with Selected, and values only for Highlighted and
// Normal, the Highlighted one is returned. No match gives nullopt, which leaves the default to the
// caller.
template <class T>
std::optional<T> Button::lookup(const std::map<ControlState, T>& values, ControlState state) {
    if (auto it = values.find(state); it != values.end())
        return it->second;
    // Highlighted while selected falls back to selected, then to normal.
    if (contains(state, ControlState::Selected))
        if (auto it = values.find(ControlState::Selected); it != values.end())
            return it->second;
    if (contains(state, ControlState::Highlighted))
        if (auto it = values.find(ControlState::Highlighted); it != values.end())
            return it->second;
    if (contains(state, ControlState::Disabled))
        if (auto it = values.find(ControlState::Disabled); it != values.end())
            return it->second;
    if (auto it = values.find(ControlState::Normal); it != values.end())
        return it->second;
    return std::nullopt;
}

// A null image erases the entry instead of storing null, since a stored null would count as a
// match in `lookup` and stop the fallback to other states.
void Button::setImage(std::shared_ptr<const Image> image, ControlState state) {
    if (image)
        images_[state] = std::move(image);
    else
        images_.erase(state);
    refresh();
}

std::shared_ptr<const Image> Button::imageForState(ControlState state) const {
    return lookup(images_, state).value_or(nullptr);
}

void Button::setBackgroundImage(std::shared_ptr<const Image> image, ControlState state) {
    if (image)
        backgroundImages_[state] = std::move(image);
    else
        backgroundImages_.erase(state);
    refresh();
}

std::shared_ptr<const Image> Button::backgroundImageForState(ControlState state) const {
    return lookup(backgroundImages_, state).value_or(nullptr);
}

// Only nullopt brings the fallback back. An empty title is stored as a value, so it hides the
// label in that state even when Normal has a title.
void Button::setTitle(std::optional<std::string> title, ControlState state) {
    if (title)
        titles_[state] = std::move(*title);
    else
        titles_.erase(state);
    refresh();
}

std::optional<std::string> Button::titleForState(ControlState state) const {
    return lookup(titles_, state);
}

void Button::setTitleColor(std::optional<Color> color, ControlState state) {
    if (color)
        titleColors_[state] = *color;
    else
        titleColors_.erase(state);
    refresh();
}

std::optional<Color> Button::titleColorForState(ControlState state) const {
    return lookup(titleColors_, state);
}

void Button::setContentEdgeInsets(EdgeInsets insets) {
    contentInsets_ = insets;
    invalidateIntrinsicContentSize();
    setNeedsLayout();
}

// Needs no new intrinsic size: these insets are applied after the content has been measured and
// centred.
void Button::setImageEdgeInsets(EdgeInsets insets) {
    imageInsets_ = insets;
    setNeedsLayout();
}

void Button::setTitleEdgeInsets(EdgeInsets insets) {
    titleInsets_ = insets;
    setNeedsLayout();
}

void Button::setAdjustsImageWhenHighlighted(bool adjusts) {
    adjustsImageWhenHighlighted_ = adjusts;
    refresh();
}

void Button::stateDidChange() {
    refresh();
}

void Button::tintColorDidChange() {
    refresh();
}

void Button::refresh() {
    ControlState s = state();
    auto image = imageForState(s);
    imageView_->setImage(image);
    auto background = backgroundImageForState(s);
    backgroundView_->setImage(background);
    backgroundView_->setHidden(!background);
    auto title = titleForState(s);
    titleLabel_->setText(title.value_or(""));
    titleLabel_->setHidden(!title || title->empty());
    Color fallback = type_ == ButtonType::System ? tintColor() : Color::white();
    // This grey is only a fallback: a title colour that `lookup` finds for the state, Normal's
    // included, wins over it.
    if (!isEnabled() && type_ == ButtonType::System && !titleColors_.count(ControlState::Disabled))
        fallback = Color::gray(0.5, 0.5);
    titleLabel_->setTextColor(titleColorForState(s).value_or(fallback));
    // A system button dims its content while pressed.
    double contentAlpha = 1;
    // The system type dims image and title alike to 0.2. Other types dim only the image, to 0.6,
    // and not when an image is set for exactly Highlighted, as that image already shows the press.
    if (type_ == ButtonType::System && isHighlighted())
        contentAlpha = 0.2;
    else if (isHighlighted() && adjustsImageWhenHighlighted_ && !images_.count(ControlState::Highlighted))
        contentAlpha = 0.6;
    imageView_->setAlpha(image ? contentAlpha : 1);
    titleLabel_->setAlpha(type_ == ButtonType::System ? contentAlpha : 1);
    if (type_ == ButtonType::System)
        imageView_->setTintColor(tintColor());
    invalidateIntrinsicContentSize();
    setNeedsLayout();
}

Size Button::imageSize() const {
    auto image = imageView_->image();
    return image ? image->size() : Size{};
}

Size Button::titleSize() const {
    if (titleLabel_->isHidden())
        return {};
    return titleLabel_->intrinsicContentSize();
}

// With a 20 x 20 image, a 50 x 18 title and content insets of 4 on each side this gives 78 x 28:
// widths add up, while the height is that of the taller part. A 100 x 30 background image would
// raise it to 100 x 30.
Size Button::intrinsicContentSize() const {
    Size image = imageSize(), title = titleSize();
    double w = image.width + title.width + contentInsets_.left + contentInsets_.right;
    double h = std::max(image.height, title.height) + contentInsets_.top + contentInsets_.bottom;
    if (auto bg = backgroundImageForState(state())) {
        w = std::max(w, bg->size().width);
        h = std::max(h, bg->size().height);
    }
    // A system button with only a title keeps a touchable height.
    if (type_ == ButtonType::System && image.width == 0)
        h = std::max(h, 30.0);
    return {w, h};
}

Size Button::sizeThatFits(Size) const {
    return intrinsicContentSize();
}

void Button::layoutSubviews() {
    // True on the first pass only. The order of adding sets the stacking: background at the
    // bottom, then image, then title.
    if (backgroundView_->superview() != this) {
        insertSubview(backgroundView_, 0);
        addSubview(imageView_);
        addSubview(titleLabel_);
    }
    Rect b = bounds();
    backgroundView_->setFrame(b);
    Rect content = contentInsets_.inset(b);
    Size image = imageSize(), title = titleSize();
    // The title gives way when space is short; the image keeps its width. In a content width of
    // 100, a 20 wide image leaves a 120 wide title 80. The inner max keeps the width from going
    // negative when the image alone is wider than the content.
    title.width = std::min(title.width, std::max(0.0, content.width() - image.width));
    double total = image.width + title.width;
    // Image and title are centred as one block: widths 20 and 40 in a content width of 100 start
    // at 20, with the title at 40.
    double x = content.x() + (content.width() - total) / 2;
    Rect imageFrame{x, content.y() + (content.height() - image.height) / 2, image.width, image.height};
    Rect titleFrame{x + image.width, content.y() + (content.height() - title.height) / 2, title.width, title.height};
    // Applied last, so each part's insets change its own frame without shifting the other.
    imageView_->setFrame(imageInsets_.inset(imageFrame));
    titleLabel_->setFrame(titleInsets_.inset(titleFrame));
}

} // namespace quoravel::platform::ui
