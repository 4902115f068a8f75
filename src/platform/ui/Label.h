#pragma once

#include "platform/ui/AttributedString.h"
#include "platform/ui/Font.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/View.h"

#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform::ui {

// Read-only text: plain (`text` in `font` and `textColor`) or attributed
// (runs; what they leave unset comes from `font` and `textColor`). Text is
// centred vertically in the bounds and wraps at the bounds' width; lines
// beyond `numberOfLines` (0: any number) or beyond the height are left out,
// the last one truncated by `lineBreakMode`. Its intrinsic size is the
// measured text, wrapped at `preferredMaxLayoutWidth` when set (else at the
// current width, for a label of several lines that has one). Interaction is
// off by default. Main thread.
class Label : public View {
public:
    explicit Label(const Rect& frame = {});
    static std::shared_ptr<Label> create(const Rect& frame = {}) { return std::make_shared<Label>(frame); }

    const std::string& text() const { return text_; }
    // Replaces any attributed text.
    void setText(std::string text);
    const std::optional<AttributedString>& attributedText() const { return attributedText_; }
    void setAttributedText(std::optional<AttributedString> text);
    const Font& font() const { return font_; }
    void setFont(Font font);
    const Color& textColor() const { return textColor_; }
    void setTextColor(Color color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode mode);
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int lines);
    double preferredMaxLayoutWidth() const { return preferredMaxLayoutWidth_; }
    void setPreferredMaxLayoutWidth(double width);
    bool isEnabled() const { return enabled_; }
    // A disabled label draws its text faded.
    void setEnabled(bool enabled);

    // What is drawn: the attributed text, else the plain text in one run.
    AttributedString displayedText() const;
    // The text laid out for a width (none: unbounded).
    TextLayout layoutText(std::optional<double> width, int numberOfLines) const;

    void setFrame(const Rect& frame) override;
    void setBounds(const Rect& bounds) override;
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    double firstBaselineOffsetFromTop() const override;
    void draw(GraphicsContext& context, const Rect& rect) override;
    // A line taller than the box spills over it, and glyphs overhang.
    Rect drawnArea() const override;

    // Draws the text in `rect`; a subclass narrows it for padding.
    virtual void drawTextInRect(GraphicsContext& context, const Rect& rect);
    // Where the text of up to `numberOfLines` lines goes in `bounds`.
    virtual Rect textRectForBounds(const Rect& bounds, int numberOfLines) const;

private:
    void redrawText();
    void textChanged();
    // The layout for this width and line limit, kept until the text or its
    // look changes (drawing every frame reuses it).
    const TextLayout& cachedLayout(std::optional<double> width, int numberOfLines) const;

    struct CachedLayout {
        std::optional<double> width;
        int numberOfLines;
        TextLayout layout;
    };
    mutable std::vector<std::unique_ptr<CachedLayout>> cache_;

    std::string text_;
    std::optional<AttributedString> attributedText_;
    Font font_ = Font::systemFont(17);
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Natural;
    LineBreakMode lineBreakMode_ = LineBreakMode::TruncateTail;
    int numberOfLines_ = 1;
    double preferredMaxLayoutWidth_ = 0;
    bool enabled_ = true;
};

} // namespace quoravel::platform::ui
