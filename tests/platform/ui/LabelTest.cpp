/*
 * Checks text from the font up to the label: that font names load the intended faces, how a layout
 * wraps, truncates and measures, and that a label measures and draws accordingly. Many
 * expectations are not fixed numbers but are worked out from the font's line height, from one
 * measured glyph or from a second layout. A width of nullopt lets a line run on, and 0 lines sets
 * no limit on their number.
 */
#include "UiTestSupport.h"

#include "platform/ui/ImageContext.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextLayout.h"

#include <gtest/gtest.h>
#include <pango/pango.h>

#include <cmath>
#include <string>

namespace quoravel::platform::ui::test {
namespace {

using LabelTest = UiTest;

const std::string longText = "The quick brown fox jumps over the lazy dog near the river bank";

// Dereferences without a check, so it relies on this name loading, which the first test below
// asserts.
Font openSans16() { return *Font::named("OpenSans", 16); }

TEST_F(LabelTest, font_namesOfTheScreens_loadOpenSansFaces) {
    struct Case {
        const char* name;
        int weight;
    };
    // Both spellings of Semibold must give weight 600, and the Gotham name must be served by the
    // bold Open Sans face.
    std::vector<Case> cases = {{"OpenSans", 400},        {"OpenSans-Semibold", 600}, {"OpenSans-SemiBold", 600},
                               {"OpenSans-Bold", 700},   {"OpenSans-Light", 300},    {"GothamHTF-Bold", 700}};
    for (const auto& c : cases) {
        auto font = Font::named(c.name, 16);
        ASSERT_TRUE(font) << c.name;
        PangoFontDescription* desc = font->pangoDescription();
        // A description only says what is wanted. Loading it through the layout's own Pango
        // context and describing the result shows which face is really used, so a silent fallback
        // is caught.
        PangoFont* loaded = pango_context_load_font(TextLayout::pangoContext(), desc);
        ASSERT_NE(loaded, nullptr) << c.name;
        PangoFontDescription* got = pango_font_describe(loaded);
        EXPECT_STREQ(pango_font_description_get_family(got), "Open Sans") << c.name << ": no fallback face";
        EXPECT_EQ(static_cast<int>(pango_font_description_get_weight(got)), c.weight) << c.name;
        // Both descriptions are owned here and freed as such, while the loaded font is a GObject
        // reference and is released with g_object_unref.
        pango_font_description_free(got);
        pango_font_description_free(desc);
        g_object_unref(loaded);
    }
    // An unknown name gives no font instead of a substitute.
    EXPECT_FALSE(Font::named("Helvetica-Neue", 16));
    EXPECT_EQ(Font::systemFont(12).weight(), Font::Weight::Regular);
    EXPECT_EQ(Font::boldSystemFont(12).weight(), Font::Weight::Bold);
    // Heavier faces are wider: the faces really differ.
    auto width = [](const Font& f) {
        // Without a width limit the size is the natural width of the word, which makes the faces
        // comparable.
        return TextLayout(AttributedString("Setwaves"), f, Color::black(), std::nullopt, TextAlignment::Left,
                          LineBreakMode::WordWrap, 0)
            .size()
            .width;
    };
    EXPECT_LT(width(*Font::named("OpenSans", 16)), width(*Font::named("OpenSans-Semibold", 16)));
    EXPECT_LT(width(*Font::named("OpenSans-Semibold", 16)), width(*Font::named("OpenSans-Bold", 16)));
}

TEST_F(LabelTest, layout_openSans16Within130_wrapsBreaksAndTruncates) {
    Font font = openSans16();
    double lineHeight = font.lineHeight();
    // 16 * 1.362 is about 21.8 points; later checks multiply this height by the number of lines.
    EXPECT_NEAR(lineHeight, 16 * 1.362, 0.5) << "Open Sans's line height";
    auto layout = [&](const std::string& text, std::optional<double> width, LineBreakMode mode, int lines) {
        return TextLayout(AttributedString(text), font, Color::black(), width, TextAlignment::Left, mode, lines);
    };

    auto wrapped = layout(longText, 130, LineBreakMode::WordWrap, 0);
    // Unwrapped, the text is more than 400 wide, as checked below, and 400 / 130 is just over 3,
    // so at least four lines are needed.
    EXPECT_GE(wrapped.lineCount(), 4);
    EXPECT_LE(wrapped.size().width, 130);
    EXPECT_NEAR(wrapped.size().height, wrapped.lineCount() * lineHeight, 1);
    EXPECT_FALSE(wrapped.isTruncated());

    auto single = layout(longText, std::nullopt, LineBreakMode::WordWrap, 0);
    EXPECT_EQ(single.lineCount(), 1);
    EXPECT_GT(single.size().width, 400);

    auto hardBreak = layout("Tracklist\nChapter 1", std::nullopt, LineBreakMode::WordWrap, 0);
    EXPECT_EQ(hardBreak.lineCount(), 2);
    EXPECT_NEAR(hardBreak.size().height, 2 * lineHeight, 1);

    auto two = layout(longText, 130, LineBreakMode::WordWrap, 2);
    EXPECT_EQ(two.lineCount(), 2);
    // Word wrap with a line limit drops the rest of the text, and this must be reported just as in
    // the truncating modes.
    EXPECT_TRUE(two.isTruncated());
    EXPECT_NEAR(two.size().height, 2 * lineHeight, 1);

    for (auto mode : {LineBreakMode::TruncateTail, LineBreakMode::TruncateHead, LineBreakMode::TruncateMiddle}) {
        auto one = layout(longText, 130, mode, 1);
        EXPECT_EQ(one.lineCount(), 1);
        EXPECT_TRUE(one.isTruncated());
        EXPECT_LE(one.size().width, 130);
        // The lower bound catches a layout that cuts far too early: the shortened line must use
        // most of the 130.
        EXPECT_GT(one.size().width, 100) << "the ellipsis fills the line";
        auto twoLines = layout(longText, 130, mode, 2);
        EXPECT_NEAR(twoLines.size().height, 2 * lineHeight, 1);
    }
    // A hard break in a one-line truncating label joins the lines.
    auto joined = layout("Tracklist\nChapter", 130, LineBreakMode::TruncateTail, 1);
    EXPECT_EQ(joined.lineCount(), 1);
    EXPECT_NEAR(joined.size().height, lineHeight, 1);

    auto clipped = layout(longText, 130, LineBreakMode::Clip, 1);
    // Clipping reports exactly the given width because the text runs on past it; a truncated line
    // may end a little short.
    EXPECT_EQ(clipped.size().width, 130);
    EXPECT_TRUE(clipped.isTruncated());
}

std::string repeated(const std::string& piece, std::size_t count) {
    std::string out;
    // Reserves the full size at once, as the callers build strings of up to 210,000 bytes. A count
    // of 0 gives an empty string.
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

TEST_F(LabelTest, layout_hugeText_showsItsStartBehindAnEllipsis) {
    Font font = openSans16();
    auto layout = [&](const std::string& text, std::optional<double> width, int lines = 0) {
        return TextLayout(AttributedString(text), font, Color::black(), width, TextAlignment::Left,
                          LineBreakMode::WordWrap, lines);
    };
    // What is shown of a long text is its start: the same as the first
    // 10,000 bytes followed by an ellipsis.
    struct Case {
        const char* name;
        std::string text;
        std::optional<double> width;
    };
    // These cover text with and without places to break, with and without a width, and characters
    // of more than one byte.
    std::vector<Case> cases = {
        {"one word, wrapped", std::string(200000, 'w'), 300},
        {"one word, one line", std::string(200000, 'w'), std::nullopt},
        {"words, wrapped", repeated("tracklist ", 20000), 300},
        // Three-byte characters: the cut falls between characters.
        {"CJK, wrapped", repeated("\u97f3", 70000), 300},
    };
    for (const auto& c : cases) {
        auto huge = layout(c.text, c.width);
        std::size_t cut = 10000;
        // UTF-8 continuation bytes have the form 10xxxxxx, so this steps back to the start of a
        // character. With three-byte characters 10000 = 3 * 3333 + 1 is a second byte and the cut
        // becomes 9999; with plain letters it stays at 10000.
        while ((static_cast<unsigned char>(c.text[cut]) & 0xC0) == 0x80)
            --cut;
        // Builds by hand what the huge text should look like. Equal line counts and sizes then
        // stand for equal content.
        auto start = layout(c.text.substr(0, cut) + "\u2026", c.width);
        EXPECT_TRUE(huge.isTruncated()) << c.name;
        EXPECT_EQ(huge.lineCount(), start.lineCount()) << c.name;
        EXPECT_NEAR(huge.size().width, start.size().width, 0.01) << c.name;
        EXPECT_NEAR(huge.size().height, start.size().height, 0.01) << c.name;
        // The width can bound the result only where one was given; otherwise the text stays on one
        // line and must be long.
        if (c.width)
            EXPECT_LE(huge.size().width, *c.width) << c.name;
        else
            EXPECT_GT(huge.size().width, 1000) << c.name << ": one line of a few thousand characters";
    }
    // 9000 bytes lie below the 10,000 that are kept, so nothing is cut and no ellipsis is added.
    auto shorter = layout(std::string(9000, 'w'), 300);
    EXPECT_FALSE(shorter.isTruncated()) << "a text within the limit is laid out whole";
    // The caller's line limit still holds after the cut, since the first 10,000 letters alone need
    // far more than three lines.
    EXPECT_EQ(layout(std::string(200000, 'w'), 300, 3).lineCount(), 3);
}

TEST_F(LabelTest, layout_longWord_wrapsByCharacterWithinTheWidth) {
    Font font = openSans16();
    auto layout = [&](const std::string& text) {
        return TextLayout(AttributedString(text), font, Color::black(), 130, TextAlignment::Left,
                          LineBreakMode::WordWrap, 0);
    };
    double lineHeight = font.lineHeight();
    double glyph = TextLayout(AttributedString("w"), font, Color::black(), std::nullopt, TextAlignment::Left,
                              LineBreakMode::WordWrap, 0)
                       .size()
                       .width;
    // Only whole glyphs fit on a line: if one were 12.5 wide, 130 / 12.5 = 10.4 would give 10.
    int perLine = static_cast<int>(std::floor(130 / glyph));
    // Lines are filled to the width, whatever the length of the word.
    for (int length : {60, 129, 1000, 5000}) {
        auto word = layout(std::string(static_cast<std::size_t>(length), 'w'));
        // Integer division rounded up: with 10 to a line, 129 letters give (129 + 9) / 10 = 13
        // lines, the last one partly filled.
        EXPECT_EQ(word.lineCount(), (length + perLine - 1) / perLine) << length;
        EXPECT_LE(word.size().width, 130) << length;
        EXPECT_NEAR(word.size().height, word.lineCount() * lineHeight, 1) << length;
    }
    // Ordinary words after a short long word still move whole to the next
    // line: the text takes as many lines as its words need.
    auto words = layout(std::string(20, 'w') + " " + longText);
    // The long word takes two lines and the text then starts on a fresh one, so its own line count
    // is simply added.
    EXPECT_EQ(words.lineCount(), 2 + layout(longText).lineCount()) << "20 w: a line and a bit, then the words";
    // Text without spaces that breaks between its characters (CJK).
    auto cjk = layout(repeated("\u97f3\u697d", 300));
    EXPECT_LE(cjk.size().width, 130);
    EXPECT_GT(cjk.lineCount(), 10);
}

TEST_F(LabelTest, label_anyText_drawsOnlyInsideItsArea) {
    struct Case {
        const char* name;
        std::string text;
        Rect frame;
        int lines;
        TextAlignment alignment;
    };
    // The frames are chosen to be too small: too few lines of height, a box one point wide, and a
    // box lower than a single line.
    std::vector<Case> cases = {
        {"200,000 w, all lines", std::string(200000, 'w'), {50, 60, 100, 60}, 0, TextAlignment::Center},
        {"200,000 w, one line", std::string(200000, 'w'), {50, 60, 100, 60}, 1, TextAlignment::Right},
        {"wider glyphs than the box", "WWWWWW", {90, 60, 1, 80}, 0, TextAlignment::Left},
        {"a tall line in a flat box", "Setwave", {50, 90, 100, 4}, 0, TextAlignment::Left},
    };
    for (const auto& c : cases) {
        auto label = Label::create(c.frame);
        label->setFont(openSans16());
        label->setText(c.text);
        label->setNumberOfLines(c.lines);
        label->setTextAlignment(c.alignment);
        // At scale 1 a pixel is a point, and an opaque context starts white, so any pixel that is
        // not white is ink.
        auto canvas = ImageContext::begin({200, 200}, Opaque::Yes, 1);
        ASSERT_TRUE(canvas);
        // The label draws in its own coordinates, starting at 0, 0, so the canvas is moved to the
        // frame's origin. The drawn area is shifted by the same amount below.
        canvas->context().translate(c.frame.x(), c.frame.y());
        // Drawing is called directly, so no parent view clips the result and ink outside the area
        // comes from the label itself.
        label->draw(canvas->context(), label->bounds());
        auto image = canvas->image();
        Rect area = label->drawnArea().offsetBy(c.frame.x(), c.frame.y());
        int outside = 0, inside = 0;
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 200; ++x) {
                // The small tolerance ignores rounding but still counts faint edges of smoothed
                // glyphs.
                bool inked = !colorNear(image->pixel(x, y), Color::white(), 0.02);
                if (!inked)
                    continue;
                // Tests the middle of the pixel: with an area starting at x = 50, pixel 50 is
                // tested at 50.5 and counts as inside, pixel 49 at 49.5 as outside.
                if (area.contains({x + 0.5, y + 0.5}))
                    ++inside;
                else
                    ++outside;
            }
        }
        EXPECT_EQ(outside, 0) << c.name;
        // Without this check a label that drew nothing would pass.
        EXPECT_GT(inside, 0) << c.name << ": the text is drawn";
    }
}

TEST_F(LabelTest, label_intrinsicSizeAndSizeThatFits_followLinesAndPreferredWidth) {
    auto label = Label::create();
    label->setFont(openSans16());
    label->setText(longText);
    EXPECT_FALSE(label->isUserInteractionEnabled());
    // Neither a line count nor a preferred width is set yet, so the label measures as one
    // unwrapped line.
    Size oneLine = label->intrinsicContentSize();
    EXPECT_GT(oneLine.width, 400);
    double lineHeight = openSans16().lineHeight();
    EXPECT_NEAR(oneLine.height, lineHeight, 1);
    // Sizes are whole pixels at scale 2.
    EXPECT_EQ(oneLine.width * 2, std::round(oneLine.width * 2));

    // Both settings are needed to wrap here: the line count allows more lines, and the preferred
    // width says where they break.
    label->setNumberOfLines(0);
    label->setPreferredMaxLayoutWidth(130);
    Size wrapped = label->intrinsicContentSize();
    EXPECT_LE(wrapped.width, 130);
    EXPECT_GT(wrapped.height, 3 * lineHeight);
    label->setNumberOfLines(2);
    EXPECT_NEAR(label->intrinsicContentSize().height, 2 * lineHeight, 1);
    // The height of 1000 is an upper bound and not the answer; the limit of two lines decides the
    // result.
    EXPECT_NEAR(label->sizeThatFits({130, 1000}).height, 2 * lineHeight, 1);

    label->setText("");
    // Empty text measures as nothing at all, not as one empty line.
    EXPECT_EQ(label->intrinsicContentSize(), (Size{0, 0}));
}

TEST_F(LabelTest, label_baseline_isFromTheTopOfTheCentredText) {
    auto label = Label::create();
    label->setFont(openSans16());
    label->setText("Setwave");
    Size size = label->intrinsicContentSize();
    double ascent = openSans16().ascender();
    EXPECT_NEAR(label->firstBaselineOffsetFromTop(), ascent, 1);
    // The 20 extra points are split evenly above and below the text, so the baseline moves down by
    // 10.
    label->setFrame({0, 0, 200, size.height + 20});
    EXPECT_NEAR(label->firstBaselineOffsetFromTop(), 10 + ascent, 1) << "text is centred vertically";
}

TEST_F(LabelTest, attributedText_runsAndAttachment_measureAsOne) {
    auto image = Image::fromSurface(nullptr, 1);
    // Without a surface there is no picture object at all, so callers get null and not an empty
    // picture.
    EXPECT_EQ(image, nullptr);
    AttributedString text("Play ", {openSans16(), Color(1, 0, 0)});
    text.append("now", {Font::named("OpenSans-Bold", 16), std::nullopt});
    auto plain = TextLayout(text, openSans16(), Color::black(), std::nullopt, TextAlignment::Left,
                            LineBreakMode::WordWrap, 0);
    TextAttachment attachment;
    // The attachment is given bounds but no picture, so the layout has to reserve its 30 points
    // from the bounds alone.
    attachment.bounds = {0, 0, 30, 10};
    AttributedString withIcon = text;
    withIcon.append(AttributedString::attachment(attachment));
    auto icon = TextLayout(withIcon, openSans16(), Color::black(), std::nullopt, TextAlignment::Left,
                           LineBreakMode::WordWrap, 0);
    EXPECT_NEAR(icon.size().width, plain.size().width + 30, 0.5);

    AttributedString styled("Hello world");
    // Start 6 and length 5 cover "world", which splits the string into two runs, "Hello " and
    // "world".
    styled.addAttributes({std::nullopt, Color(0, 0, 1)}, 6, 5);
    ASSERT_EQ(styled.runs().size(), 2u);
    EXPECT_EQ(styled.runs()[1].start, 6u);
    EXPECT_EQ(styled.runs()[1].attributes.color, Color(0, 0, 1));
    // The run before the range keeps its colour unset rather than taking on some default.
    EXPECT_FALSE(styled.runs()[0].attributes.color);
}

} // namespace
} // namespace quoravel::platform::ui::test
