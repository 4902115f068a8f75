/*
 * Holds a text and a font and paints them in `draw`; the setters here store their value and then
 * request a redraw. The font comes from two sides: `setFontSize` and `setFontName` rebuild it from
 * the stored name and size, while `makeAppropriateFontSize` searches for a size and replaces the
 * font alone, so a later call to either setter undoes the fit. Measuring goes by the plain text,
 * even while an attributed text is drawn.
 */
#include "nativescreens/QVTextView.h"

#include "platform/ui/GraphicsContext.h"

#include <cmath>

namespace quoravel::nativescreens {

using namespace platform::ui;

Font QVTextView::fontNamed(const std::string& name, double size) {
    // `appropriateFontSize` can return 0, which becomes 1 point here.
    double points = size > 0 ? size : 1;
    return Font::named(name, points).value_or(Font::systemFont(points));
}

QVTextView::QVTextView(const Rect& frame) : View(frame), font_(fontNamed("OpenSans", startingFontSize)) {
    setOpaque(false);
}

void QVTextView::setText(std::string text) {
    text_ = std::move(text);
    setNeedsDisplay();
}

void QVTextView::setAttributedText(std::optional<AttributedString> text) {
    attributedText_ = std::move(text);
    // Clearing the attributed text keeps its plain string, which is drawn from then on.
    if (attributedText_)
        text_ = attributedText_->string();
    setNeedsDisplay();
}

void QVTextView::setFontSize(double size) {
    fontSize_ = size;
    font_ = fontNamed(fontName_, fontSize_);
    setNeedsDisplay();
}

void QVTextView::setFontName(std::string name) {
    fontName_ = std::move(name);
    font_ = fontNamed(fontName_, fontSize_);
    setNeedsDisplay();
}

void QVTextView::setTextColor(Color color) {
    textColor_ = color;
    setNeedsDisplay();
}

Size QVTextView::textSize() const {
    return TextLayout::boundingSize(AttributedString(text_), font_, frame().width());
}

std::optional<std::string> QVTextView::longestWord() const {
    std::optional<std::string> longest;
    std::size_t start = 0;
    // `<=` also visits the empty part after a trailing space, and makes an empty text give an
    // empty word.
    while (start <= text_.size()) {
        std::size_t end = text_.find(' ', start);
        if (end == std::string::npos)
            end = text_.size();
        std::string word = text_.substr(start, end - start);
        if (!longest || word.size() > longest->size())
            longest = word;
        start = end + 1;
    }
    return longest;
}

double QVTextView::appropriateFontSize() const {
    double s = startingFontSize;
    const Rect area = bounds();
    const std::string word = longestWord().value_or("");
    auto measure = [&](double size, double& w, double& h) {
        Font font = fontNamed(fittingFontName, size);
        // Measured without a width limit, since a wrapped word would seem to fit. Rounding down
        // lets 100.6 pass in a width of 100.
        w = std::floor(TextLayout::boundingSize(AttributedString(word), font, std::nullopt).width);
        h = std::floor(TextLayout::boundingSize(AttributedString(text_), font, area.width()).height);
    };
    double w = 0, h = 0;
    measure(s, w, h);
    // A view 130 high leaves 100 for the text, so a height of 101 costs another point of size.
    while (s > 0 && (w > area.width() || h > area.height() - 30)) {
        s -= 1;
        if (s > 0)
            measure(s, w, h);
    }
    return s;
}

void QVTextView::makeAppropriateFontSize() {
    font_ = fontNamed(fittingFontName, appropriateFontSize());
    setNeedsDisplay();
}

void QVTextView::draw(GraphicsContext& context, const Rect& rect) {
    Rect area = rect;
    // Text 80 high in a view 200 high starts at 60; taller text than the view gives a negative
    // start.
    if (verticallyCentered_)
        area = Rect{area.x(), (bounds().height() - textSize().height) / 2, area.width(), area.height()};
    AttributedString shown = attributedText_ ? *attributedText_ : AttributedString(text_);
    context.drawText(shown, area, font_, textColor_, alignment_, LineBreakMode::WordWrap);
}

} // namespace quoravel::nativescreens
