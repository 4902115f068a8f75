/*
 * Lays out attributed text with Pango, measures it and draws it with its inline pictures. The
 * constructor does all the measuring: it caps very long text, lays out the whole in `full_`, and,
 * when lines must be dropped in a truncating mode, builds a second layout, `tail_`, for the last
 * visible line. `draw` then shows the whole lines of `full_` through a clip and puts `tail_`
 * beneath them. Pango works in integer units and byte offsets, while results are kept in points.
 * Layouts use a context kept per thread.
 */
#include "platform/ui/TextLayout.h"

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <string>

namespace quoravel::platform::ui {

namespace {

// A double, so dividing Pango's integer units by it keeps fractions of a point.
constexpr double pango = PANGO_SCALE;

// The most text one layout takes in; the rest is cut off behind an
// ellipsis. No screen shows more, Pango's time grows with every character
// it is given, and its widths (in 1/1024 points, in an int) overflow on a
// line of some hundred thousand characters, which then draws far outside
// its box.
constexpr std::size_t maximumLaidOutBytes = 10000;

// Breaking a word by its characters costs Pango time in the square of the
// word's length; text holding a longer word wraps by character throughout.
constexpr int longestWordWrapped = 128;

// Tells whether wrapping by word would be too slow. A cheap byte scan settles ordinary text; only
// a suspicious run pays for Pango's analysis.
bool hasLongWord(const std::string& text) {
    // Cheap first look: no run of bytes between spaces is that long.
    int run = 0;
    bool candidate = false;
    for (char c : text) {
        // Counts bytes, so it may overestimate: 43 CJK characters of 3 bytes make 129 and pass as
        // a candidate, which the second look then clears.
        run = c == ' ' || c == '\n' || c == '\t' ? 0 : run + 1;
        if (run > longestWordWrapped) {
            candidate = true;
            break;
        }
    }
    if (!candidate)
        return false;
    // Break opportunities as Pango finds them (CJK text has one between most
    // characters).
    auto characters = static_cast<int>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
    // Pango wants one entry more than there are characters, for the position after the last.
    std::vector<PangoLogAttr> attrs(static_cast<std::size_t>(characters) + 1);
    pango_get_log_attrs(text.data(), static_cast<int>(text.size()), -1, pango_language_get_default(), attrs.data(),
                        static_cast<int>(attrs.size()));
    run = 0;
    for (int i = 0; i < characters; ++i) {
        // A break allowed before character i makes that character the first of a new run, hence 1
        // rather than 0.
        run = attrs[static_cast<std::size_t>(i)].is_line_break ? 1 : run + 1;
        if (run > longestWordWrapped)
            return true;
    }
    return false;
}

// `text` cut to what a layout takes in, ending in an ellipsis, when longer.
std::optional<AttributedString> shortened(const AttributedString& text) {
    if (text.length() <= maximumLaidOutBytes)
        return std::nullopt;
    const std::string& bytes = text.string();
    std::size_t cut = maximumLaidOutBytes;
    // Steps back to the first byte of a UTF-8 character. If one fills bytes 9999 to 10001, the cut
    // moves from 10000 to 9999 and leaves the whole character out.
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    AttributedString head = text.substring(0, cut);
    TextAttributes attributes;
    // The ellipsis looks like the text before it, unless that is an attachment, whose attributes
    // aren't taken.
    if (!head.runs().empty() && !head.runs().back().attachment)
        attributes = head.runs().back().attributes;
    head.append("\u2026", attributes);
    return head;
}

// Owns the font map and context behind a thread's layouts, set up so that text measures the same
// at any scale.
struct ContextHolder {
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    ContextHolder() {
        // Asks for the FreeType backend first and falls back to the platform's default font map.
        map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        if (!map)
            map = pango_cairo_font_map_new();
        // At 72 dots per inch a 12 point font is 12 units high in user space, so font sizes and
        // layout share one unit.
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72.0);
        context = pango_font_map_create_context(map);
        cairo_font_options_t* options = cairo_font_options_create();
        // Without hinting or rounded positions, glyph advances stay fractional and grow in
        // proportion to the font size.
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(context, FALSE);
        pango_context_set_base_dir(context, PANGO_DIRECTION_LTR);
    }
    ~ContextHolder() {
        g_object_unref(context);
        g_object_unref(map);
    }
};

// Maps 0...1 to Pango's 16-bit range, rounding to nearest: 0.5 becomes 32768. Values outside are
// clamped first, so they can't wrap round.
guint16 channel(double v) { return static_cast<guint16>(std::clamp(v, 0.0, 1.0) * 65535 + 0.5); }

Size attachmentSize(const TextAttachment& a) {
    // Explicit bounds win only when both sides are positive; otherwise the picture's own size is
    // used, or zero without a picture.
    if (a.bounds.width() > 0 && a.bounds.height() > 0)
        return a.bounds.size;
    return a.image ? a.image->size() : Size{};
}

// A Pango layout of `text` with its runs' fonts, colours and attachments.
PangoLayout* makeLayout(const AttributedString& text, const Font& font, std::optional<double> width,
                        TextAlignment alignment, PangoWrapMode wrap, PangoEllipsizeMode ellipsize,
                        std::vector<std::pair<std::size_t, TextAttachment>>& attachments) {
    // The caller owns the returned layout and must unref it.
    PangoLayout* layout = pango_layout_new(TextLayout::pangoContext());
    pango_layout_set_text(layout, text.string().data(), static_cast<int>(text.length()));
    std::unique_ptr<PangoFontDescription, void (*)(PangoFontDescription*)> desc(font.pangoDescription(),
                                                                                 pango_font_description_free);
    pango_layout_set_font_description(layout, desc.get());
    PangoAttrList* attrs = pango_attr_list_new();
    // A line broken inside a word shows no hyphen, as on the phone.
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
    for (const auto& run : text.runs()) {
        // Pango's attribute ranges are byte offsets, end exclusive, so the runs are passed on as
        // byte ranges.
        auto start = static_cast<guint>(run.start), end = static_cast<guint>(run.start + run.length);
        auto add = [&](PangoAttribute* attr) {
            attr->start_index = start;
            attr->end_index = end;
            pango_attr_list_insert(attrs, attr);
        };
        if (run.attributes.font) {
            std::unique_ptr<PangoFontDescription, void (*)(PangoFontDescription*)> d(
                run.attributes.font->pangoDescription(), pango_font_description_free);
            add(pango_attr_font_desc_new(d.get()));
        }
        if (run.attributes.color) {
            const Color& c = *run.attributes.color;
            add(pango_attr_foreground_new(channel(c.red), channel(c.green), channel(c.blue)));
            // Pango reads an alpha of 0 as not set and would draw the text in the source's alpha,
            // so full transparency becomes the smallest value, 1.
            add(pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(c.alpha))));
        }
        if (run.attachment) {
            Size s = attachmentSize(*run.attachment);
            // Reserves room for the picture, measured from the baseline with y downwards. A height
            // of 20 with bounds y of -4 gives a top of -16: 16 points above the baseline and 4
            // below.
            PangoRectangle rect{0, static_cast<int>(-(s.height + run.attachment->bounds.y()) * pango),
                                static_cast<int>(s.width * pango), static_cast<int>(s.height * pango)};
            add(pango_attr_shape_new(&rect, &rect));
            attachments.emplace_back(run.start, *run.attachment);
        }
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    if (width) {
        // A negative width would mean unlimited to Pango, so it's raised to 0. Without a width
        // there is neither wrapping nor ellipsis.
        pango_layout_set_width(layout, static_cast<int>(std::max(0.0, *width) * pango));
        pango_layout_set_wrap(layout, wrap);
        pango_layout_set_ellipsize(layout, ellipsize);
    }
    switch (alignment) {
    case TextAlignment::Center:
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        break;
    case TextAlignment::Right:
        pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
        break;
    // Justification is a separate switch in Pango; the fall-through gives lines that aren't
    // stretched a left edge.
    case TextAlignment::Justified:
        pango_layout_set_justify(layout, TRUE);
        [[fallthrough]];
    default:
        pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
    }
    return layout;
}

// One laid-out line in points, measured from the top of its layout; `startIndex` is the byte where
// it begins.
struct LineBox {
    double top;
    double bottom;
    double baseline;
    double width;
    int startIndex;
};

// Returns at least one line, as Pango has one even for empty text; the constructor relies on this
// when it takes the last shown line.
std::vector<LineBox> lineBoxes(PangoLayout* layout) {
    std::vector<LineBox> lines;
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
        int y0 = 0, y1 = 0;
        pango_layout_iter_get_line_yrange(iter, &y0, &y1);
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
        lines.push_back({y0 / pango, y1 / pango, pango_layout_iter_get_baseline(iter) / pango, logical.width / pango,
                         line->start_index});
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return lines;
}

// Pango only leaves gaps for attachments, so their pictures are drawn here. The indexes must
// belong to this layout's own text, which is why the full and tail layouts have separate lists.
void drawAttachments(cairo_t* cr, PangoLayout* layout, Point origin,
                     const std::vector<std::pair<std::size_t, TextAttachment>>& attachments) {
    if (attachments.empty())
        return;
    auto lines = lineBoxes(layout);
    GraphicsContext context(cr);
    for (const auto& [index, attachment] : attachments) {
        if (!attachment.image)
            continue;
        PangoRectangle pos;
        pango_layout_index_to_pos(layout, static_cast<int>(index), &pos);
        int lineNumber = 0, x = 0;
        pango_layout_index_to_line_x(layout, static_cast<int>(index), FALSE, &lineNumber, &x);
        // Finds the line for its baseline, which the picture must stand on; an index outside the
        // known lines is passed over.
        if (lineNumber < 0 || lineNumber >= static_cast<int>(lines.size()))
            continue;
        Size s = attachmentSize(attachment);
        double baseline = lines[static_cast<std::size_t>(lineNumber)].baseline;
        // Pango gives a negative width for right-to-left text, so the smaller edge is the left
        // one. The vertical offset repeats the one used to reserve the gap.
        Rect r{origin.x + std::min(pos.x, pos.x + pos.width) / pango,
               origin.y + baseline - s.height - attachment.bounds.y(), s.width, s.height};
        context.drawImage(*attachment.image, r);
    }
}

} // namespace

// One context per thread, made on first use and released when the thread ends, so threads never
// share a font map through it.
PangoContext* TextLayout::pangoContext() {
    thread_local ContextHolder holder;
    return holder.context;
}

// Measures with no line limit. The colour doesn't affect the size, and text over the byte limit is
// measured as shortened.
Size TextLayout::boundingSize(const AttributedString& text, const Font& font, std::optional<double> width) {
    return TextLayout(text, font, Color::black(), width, TextAlignment::Left, LineBreakMode::WordWrap, 0).size();
}

TextLayout::TextLayout(const AttributedString& fullText, const Font& font, const Color& color,
                       std::optional<double> width, TextAlignment alignment, LineBreakMode mode, int numberOfLines)
    : color_(color), width_(width) {
    std::optional<AttributedString> cut = shortened(fullText);
    const AttributedString& text = cut ? *cut : fullText;
    // Pango aligns a layout as a whole, so the first run's alignment decides for all of the text.
    if (!text.runs().empty() && text.runs().front().attributes.alignment)
        alignment = *text.runs().front().attributes.alignment;
    bool truncating = mode == LineBreakMode::TruncateHead || mode == LineBreakMode::TruncateTail ||
                      mode == LineBreakMode::TruncateMiddle;
    // The long-word check matters only with a width, since nothing wraps without one.
    bool byCharacter = mode == LineBreakMode::CharWrap || (width && hasLongWord(text.string()));
    PangoWrapMode wrap = byCharacter ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR;
    // One clipped line: no wrapping, cut at the edge.
    clipWidth_ = mode == LineBreakMode::Clip && numberOfLines == 1 && width.has_value();
    std::vector<std::pair<std::size_t, TextAttachment>> fullAttachments, tailAttachments;
    // Never ellipsized itself: its natural line breaks show how many lines the text needs and
    // where the tail must begin.
    full_ = makeLayout(text, font, clipWidth_ ? std::nullopt : width, alignment, wrap, PANGO_ELLIPSIZE_NONE,
                       fullAttachments);
    for (auto& [i, a] : fullAttachments)
        fullAttachments_.push_back({i, a});
    auto lines = lineBoxes(full_);
    int total = static_cast<int>(lines.size());
    // Zero or less means no limit. The result is at least 1, so indexing with `limit - 1` is
    // valid.
    int limit = numberOfLines > 0 ? std::min(numberOfLines, total) : total;
    truncated_ = limit < total;
    fullLinesShown_ = limit;
    double bottom = lines[static_cast<std::size_t>(limit - 1)].bottom;
    double widest = 0;

    // With 10 lines, a limit of 3 and a truncating mode, `full_` shows two lines and the tail
    // starts at the third. Other modes simply stop after the third line.
    if (truncated_ && truncating) {
        // The last shown line carries the rest of the text, hard breaks
        // flattened, shortened with an ellipsis.
        fullLinesShown_ = limit - 1;
        auto start = static_cast<std::size_t>(lines[static_cast<std::size_t>(limit - 1)].startIndex);
        AttributedString rest = text.substring(start, text.length() - start);
        std::string flat = rest.string();
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        // Rebuild with the same runs over the flattened bytes (same length).
        AttributedString tailText;
        // Attachments are appended as such rather than as flattened bytes, so that they keep their
        // picture and their gap.
        for (const auto& run : rest.runs()) {
            if (run.attachment)
                tailText.append(AttributedString::attachment(*run.attachment, run.attributes));
            else
                tailText.append(flat.substr(run.start, run.length), run.attributes);
        }
        PangoEllipsizeMode ellipsize = mode == LineBreakMode::TruncateHead     ? PANGO_ELLIPSIZE_START
                                       : mode == LineBreakMode::TruncateMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                               : PANGO_ELLIPSIZE_END;
        tail_ = makeLayout(tailText, font, width, alignment, wrap, ellipsize, tailAttachments);
        // A negative height counts lines per paragraph, so with the breaks flattened the
        // ellipsized tail stays on one line.
        pango_layout_set_height(tail_, -1);
        for (auto& [i, a] : tailAttachments)
            tailAttachments_.push_back({i, a});
        tailTop_ = fullLinesShown_ > 0 ? lines[static_cast<std::size_t>(fullLinesShown_ - 1)].bottom : 0;
        auto tailLines = lineBoxes(tail_);
        bottom = tailTop_ + tailLines.front().bottom;
        widest = tailLines.front().width;
        // With a limit of one line nothing of `full_` shows, and the tail supplies the first
        // baseline.
        if (fullLinesShown_ == 0)
            firstBaseline_ = tailLines.front().baseline;
    }
    // Only visible lines count towards the width; a hidden longer line must not widen the result.
    for (int i = 0; i < fullLinesShown_; ++i)
        widest = std::max(widest, lines[static_cast<std::size_t>(i)].width);
    if (fullLinesShown_ > 0)
        firstBaseline_ = lines.front().baseline;
    fullClipBottom_ = fullLinesShown_ > 0 ? lines[static_cast<std::size_t>(fullLinesShown_ - 1)].bottom : 0;
    // A clipped line was laid out without a width, so its overflow shows only here: 300 points of
    // text in 200 reports 200 and counts as truncated.
    if (clipWidth_ && width && widest > *width) {
        widest = *width;
        truncated_ = true;
    }
    shownLines_ = limit;
    // Text cut at the byte limit counts as truncated even when all its remaining lines fit.
    truncated_ = truncated_ || cut.has_value();
    size_ = {widest, bottom};
}

TextLayout::~TextLayout() {
    if (full_)
        g_object_unref(full_);
    if (tail_)
        g_object_unref(tail_);
}

// Takes over both layouts and leaves null behind, so each is released once. The source keeps its
// line counts but has no layout, so it must not be drawn.
TextLayout::TextLayout(TextLayout&& other) noexcept
    : full_(std::exchange(other.full_, nullptr)), tail_(std::exchange(other.tail_, nullptr)),
      fullAttachments_(std::move(other.fullAttachments_)), tailAttachments_(std::move(other.tailAttachments_)),
      color_(other.color_), width_(other.width_), fullLinesShown_(other.fullLinesShown_),
      fullClipBottom_(other.fullClipBottom_), clipWidth_(other.clipWidth_), tailTop_(other.tailTop_),
      shownLines_(other.shownLines_), truncated_(other.truncated_), firstBaseline_(other.firstBaseline_),
      size_(other.size_) {}

void TextLayout::draw(cairo_t* cr, Point origin) const {
    auto convert = [](const std::vector<Attachment>& list) {
        std::vector<std::pair<std::size_t, TextAttachment>> out;
        for (auto& a : list)
            out.emplace_back(a.index, a.attachment);
        return out;
    };
    cairo_save(cr);
    // The base colour, used by runs that set none of their own.
    cairo_set_source_rgba(cr, color_.red, color_.green, color_.blue, color_.alpha);
    if (fullLinesShown_ > 0) {
        // This inner save confines the clip to the full layout; the tail lies below its bottom
        // edge and would be cut away.
        cairo_save(cr);
        double clipWidth = clipWidth_ && width_ ? *width_ : 1e6;
        double clipX = clipWidth_ ? origin.x : origin.x - 1e5;
        // The bottom edge lands at the last whole line, hiding the lines after it. The large
        // margins let glyphs overhang above and, unless one line is clipped to its width, at the
        // sides.
        cairo_rectangle(cr, clipX, origin.y - 1e3, clipWidth + (clipWidth_ ? 0 : 1e5), fullClipBottom_ + 1e3);
        cairo_clip(cr);
        cairo_move_to(cr, origin.x, origin.y);
        pango_cairo_show_layout(cr, full_);
        drawAttachments(cr, full_, origin, convert(fullAttachments_));
        cairo_restore(cr);
    }
    if (tail_) {
        // The tail's coordinates start at its own top, so text and attachments both move down by
        // the height of the lines above.
        Point at{origin.x, origin.y + tailTop_};
        cairo_move_to(cr, at.x, at.y);
        pango_cairo_show_layout(cr, tail_);
        drawAttachments(cr, tail_, at, convert(tailAttachments_));
    }
    cairo_restore(cr);
}

} // namespace quoravel::platform::ui
