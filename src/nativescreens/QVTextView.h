#pragma once

#include "platform/ui/AttributedString.h"
#include "platform/ui/Font.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/View.h"

#include <optional>
#include <string>

namespace quoravel::nativescreens {

// A view that draws a text (or an attributed text, which wins while set)
// itself, optionally centred vertically, and can pick the largest bold font
// size, 45 down to 1, at which its longest word fits the width and the whole
// text the height less 30 points. Main thread.
class QVTextView : public platform::ui::View {
public:
    static constexpr const char* fittingFontName = "GothamHTF-Bold";
    static constexpr double startingFontSize = 45;

    explicit QVTextView(const platform::ui::Rect& frame = {});
    static std::shared_ptr<QVTextView> create(const platform::ui::Rect& frame = {}) {
        return std::make_shared<QVTextView>(frame);
    }

    bool verticallyCentered() const { return verticallyCentered_; }
    void setVerticallyCentered(bool centred) { verticallyCentered_ = centred; }
    const std::string& text() const { return text_; }
    void setText(std::string text);
    const std::optional<platform::ui::AttributedString>& attributedText() const { return attributedText_; }
    // Also sets `text` to its plain string.
    void setAttributedText(std::optional<platform::ui::AttributedString> text);
    double fontSize() const { return fontSize_; }
    void setFontSize(double size);
    const std::string& fontName() const { return fontName_; }
    void setFontName(std::string name);
    const platform::ui::Color& textColor() const { return textColor_; }
    void setTextColor(platform::ui::Color color);
    platform::ui::TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(platform::ui::TextAlignment alignment) { alignment_ = alignment; }
    // The font drawn with (the attributes' font).
    const platform::ui::Font& font() const { return font_; }

    // The text's size wrapped at the frame's width.
    platform::ui::Size textSize() const;
    // The longest part of the text split at " "; the first on a tie.
    std::optional<std::string> longestWord() const;
    double appropriateFontSize() const;
    // Draws in the fitting font at `appropriateFontSize`; `fontName` and
    // `fontSize` keep their values.
    void makeAppropriateFontSize();

    void draw(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) override;

private:
    static platform::ui::Font fontNamed(const std::string& name, double size);

    platform::ui::Font font_;
    platform::ui::Color textColor_ = platform::ui::Color::white();
    platform::ui::TextAlignment alignment_ = platform::ui::TextAlignment::Left;
    bool verticallyCentered_ = false;
    std::string text_;
    std::optional<platform::ui::AttributedString> attributedText_;
    double fontSize_ = 0;
    std::string fontName_ = "OpenSans";
};

} // namespace quoravel::nativescreens
