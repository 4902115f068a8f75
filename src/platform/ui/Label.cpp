#include "platform/ui/Label.h"

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Screen.h"

#include <cmath>

namespace quoravel::platform::ui {

namespace {

// Sizes are whole pixels of the main screen, rounded up, so text is never cut.
double ceilToPixel(double v) {
    double s = Screen::main().scale > 0 ? Screen::main().scale : 1;
    return std::ceil(v * s - 1e-6) / s;
}

// A few layouts are enough: the intrinsic one and the drawn one.
constexpr std::size_t cacheLimit = 4;

} // namespace

Label::Label(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
    setOpaque(false);
    setContentMode(ContentMode::Redraw);
}

void Label::textChanged() {
    cache_.clear();
    invalidateIntrinsicContentSize();
    redrawText();
}

// What a label draws stays in its drawn area, so its window repaints only there.
void Label::redrawText() { layer().setNeedsDisplayIn(drawnArea()); }

void Label::setText(std::string text) {
    text_ = std::move(text);
    attributedText_.reset();
    textChanged();
}

void Label::setAttributedText(std::optional<AttributedString> text) {
    attributedText_ = std::move(text);
    text_ = attributedText_ ? attributedText_->string() : std::string();
    textChanged();
}

void Label::setFont(Font font) {
    font_ = std::move(font);
    textChanged();
}

void Label::setTextColor(Color color) {
    textColor_ = color;
    cache_.clear();
    redrawText();
}

void Label::setTextAlignment(TextAlignment alignment) {
    alignment_ = alignment;
    cache_.clear();
    redrawText();
}

void Label::setLineBreakMode(LineBreakMode mode) {
    lineBreakMode_ = mode;
    textChanged();
}

void Label::setNumberOfLines(int lines) {
    numberOfLines_ = std::max(0, lines);
    textChanged();
}

void Label::setPreferredMaxLayoutWidth(double width) {
    preferredMaxLayoutWidth_ = std::max(0.0, width);
    textChanged();
}

void Label::setEnabled(bool enabled) {
    enabled_ = enabled;
    cache_.clear();
    redrawText();
}

AttributedString Label::displayedText() const {
    if (attributedText_)
        return *attributedText_;
    return AttributedString(text_);
}

TextLayout Label::layoutText(std::optional<double> width, int numberOfLines) const {
    Color color = enabled_ ? textColor_ : textColor_.withAlpha(textColor_.alpha * 0.5);
    return TextLayout(displayedText(), font_, color, width, alignment_, lineBreakMode_, numberOfLines);
}

const TextLayout& Label::cachedLayout(std::optional<double> width, int numberOfLines) const {
    for (auto& entry : cache_)
        if (entry->width == width && entry->numberOfLines == numberOfLines)
            return entry->layout;
    if (cache_.size() >= cacheLimit)
        cache_.erase(cache_.begin());
    cache_.push_back(std::make_unique<CachedLayout>(CachedLayout{width, numberOfLines, layoutText(width, numberOfLines)}));
    return cache_.back()->layout;
}

void Label::setFrame(const Rect& frame) {
    double oldWidth = bounds().width();
    View::setFrame(frame);
    if (bounds().width() != oldWidth && numberOfLines_ != 1 && preferredMaxLayoutWidth_ <= 0)
        invalidateIntrinsicContentSize();
}

void Label::setBounds(const Rect& bounds) {
    double oldWidth = this->bounds().width();
    View::setBounds(bounds);
    if (this->bounds().width() != oldWidth && numberOfLines_ != 1 && preferredMaxLayoutWidth_ <= 0)
        invalidateIntrinsicContentSize();
}

Size Label::sizeThatFits(Size size) const {
    if (text_.empty() && !attributedText_)
        return {0, 0};
    std::optional<double> width;
    if (size.width > 0 && numberOfLines_ != 1)
        width = size.width;
    Size measured = cachedLayout(width, numberOfLines_).size();
    return {ceilToPixel(measured.width), ceilToPixel(measured.height)};
}

Size Label::intrinsicContentSize() const {
    if (displayedText().empty())
        return {0, 0};
    double width = 0;
    if (numberOfLines_ != 1)
        width = preferredMaxLayoutWidth_ > 0 ? preferredMaxLayoutWidth_ : bounds().width();
    return sizeThatFits({width, 0});
}

Rect Label::textRectForBounds(const Rect& bounds, int numberOfLines) const {
    std::optional<double> width = bounds.width();
    const TextLayout* layout = &cachedLayout(width, numberOfLines);
    // Lines that don't fit the height are left out; the last one shown is
    // truncated as the mode says.
    if (layout->size().height > bounds.height() + 0.5 && layout->lineCount() > 1) {
        double lineHeight = layout->size().height / layout->lineCount();
        int fit = std::max(1, static_cast<int>(std::floor((bounds.height() + 0.5) / lineHeight)));
        if (fit < layout->lineCount())
            layout = &cachedLayout(width, fit);
    }
    Size s = layout->size();
    double y = bounds.y() + (bounds.height() - s.height) / 2;
    return {bounds.x(), y, bounds.width(), s.height};
}

double Label::firstBaselineOffsetFromTop() const {
    const Rect b = bounds();
    if (b.width() <= 0 || b.height() <= 0) {
        Size intrinsic = intrinsicContentSize();
        std::optional<double> width;
        if (numberOfLines_ != 1 && intrinsic.width > 0)
            width = intrinsic.width;
        return cachedLayout(width, numberOfLines_).firstBaseline();
    }
    Rect text = textRectForBounds(b, numberOfLines_);
    return text.y() - b.y() + cachedLayout(b.width(), numberOfLines_).firstBaseline();
}

void Label::draw(GraphicsContext& context, const Rect&) {
    // However long the text, nothing lands outside the area the label
    // repaints.
    context.save();
    context.clipToRect(drawnArea());
    drawTextInRect(context, bounds());
    context.restore();
}

Rect Label::drawnArea() const {
    const double size = font_.pointSize();
    return bounds().insetBy(-size / 2, -size * 1.5);
}

void Label::drawTextInRect(GraphicsContext& context, const Rect& rect) {
    if (text_.empty() && !attributedText_)
        return;
    Rect textRect = textRectForBounds(rect, numberOfLines_);
    int lines = numberOfLines_;
    const TextLayout* layout = &cachedLayout(rect.width(), lines);
    if (layout->size().height > textRect.height() + 0.5 && layout->lineCount() > 1) {
        double lineHeight = layout->size().height / layout->lineCount();
        lines = std::max(1, static_cast<int>(std::floor((rect.height() + 0.5) / lineHeight)));
        layout = &cachedLayout(rect.width(), lines);
    }
    layout->draw(context.cairo(), textRect.origin);
}

} // namespace quoravel::platform::ui
