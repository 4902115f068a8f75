#pragma once

#include "platform/ui/AttributedString.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

#include <optional>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoContext PangoContext;

namespace quoravel::platform::ui {

enum class TextAlignment { Left, Center, Right, Justified, Natural };

enum class LineBreakMode {
    WordWrap, // wrap at word boundaries (inside a word longer than the line)
    CharWrap, // wrap at any character
    Clip, // wrap at words over several lines; one line is cut at the edge
    TruncateHead, // "…end" on the last shown line
    TruncateTail, // "start…"
    TruncateMiddle, // "sta…end"
};

// Text laid out for measuring and drawing, through Pango. Measurement is in
// points and independent of the screen's scale: one Pango context per
// thread at 72 dpi, no hinting, unrounded glyph positions. "\n" is a hard
// break. With `numberOfLines` (0: no limit) the text shows at most that many
// lines; the truncating modes end the last one with an ellipsis, the others
// cut it off. Only the first 10,000 bytes are laid out, the cut marked by
// an ellipsis (and the layout truncated), and a text holding a word of more
// than 128 characters wraps by character throughout, so the time a layout
// takes stays in proportion to its length. Move-only; main thread.
class TextLayout {
public:
    // `width`: wrap at this width; none lays the text out on its hard lines.
    TextLayout(const AttributedString& text, const Font& font, const Color& color, std::optional<double> width,
               TextAlignment alignment, LineBreakMode lineBreakMode, int numberOfLines);
    ~TextLayout();
    TextLayout(TextLayout&& other) noexcept;
    TextLayout& operator=(TextLayout&&) = delete;
    TextLayout(const TextLayout&) = delete;

    // The size of `text` wrapped at `width` (none: on its hard lines) with no
    // line limit: what a screen measures text with.
    static Size boundingSize(const AttributedString& text, const Font& font, std::optional<double> width);

    // Width of the widest shown line and height of the shown lines.
    Size size() const { return size_; }
    // Distance from the top to the first line's baseline.
    double firstBaseline() const { return firstBaseline_; }
    int lineCount() const { return shownLines_; }
    // Lines were left out or shortened.
    bool isTruncated() const { return truncated_; }
    // Draws with the layout's top left at `origin`, in user space.
    void draw(cairo_t* cr, Point origin) const;

    // This thread's Pango context.
    static PangoContext* pangoContext();

private:
    struct Attachment {
        std::size_t index;
        TextAttachment attachment;
    };
    PangoLayout* full_ = nullptr;
    PangoLayout* tail_ = nullptr;
    std::vector<Attachment> fullAttachments_;
    std::vector<Attachment> tailAttachments_;
    Color color_;
    std::optional<double> width_;
    // Lines of the full layout drawn, and the clip below them (points).
    int fullLinesShown_ = 0;
    double fullClipBottom_ = 0;
    bool clipWidth_ = false;
    double tailTop_ = 0;
    int shownLines_ = 0;
    bool truncated_ = false;
    double firstBaseline_ = 0;
    Size size_;
};

} // namespace quoravel::platform::ui
