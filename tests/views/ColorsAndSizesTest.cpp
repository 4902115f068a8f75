/*
 * Checks the small building blocks of the views: colour parsing, sizes per device kind, clock
 * text, a cross-fading image view and the cutting of sprite sheets. The parsing and formatting
 * tests are plain tables of input and result. The size test changes the shared main screen and
 * must reset it, and the fading tests step the fixture's virtual clock to look at a fade in
 * progress and after it.
 */
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "support/RunLoopFixture.h"
#include "views/ClockText.h"
#include "views/CrossFadeImageView.h"
#include "views/Dimen.h"
#include "views/HexColor.h"

#include <gtest/gtest.h>

#include <cairo.h>

namespace quoravel::views {
namespace {

using namespace platform::ui;

// The hash is optional, letter case does not matter, and three digits are doubled one by one, so
// "#abc" equals "#aabbcc". Alpha comes from the second argument and never from the text.
TEST(HexColorTest, parse_validForms_giveTheColour) {
    struct Case {
        const char* text;
        Color expected;
    };
    const Case cases[] = {
        {"#ffffff", Color(1, 1, 1)},
        {"#FFF", Color(1, 1, 1)},
        {"FFF", Color(1, 1, 1)},
        {"#abc", *HexColor::parse("#aabbcc")},
        {"52aad8", Color(0x52 / 255.0, 0xaa / 255.0, 0xd8 / 255.0)},
        {"#8A9dAB", Color(0x8a / 255.0, 0x9d / 255.0, 0xab / 255.0)},
    };
    for (const auto& c : cases) {
        auto color = HexColor::parse(c.text, 0.5);
        ASSERT_TRUE(color) << c.text;
        EXPECT_NEAR(color->red, c.expected.red, 1e-9) << c.text;
        EXPECT_NEAR(color->green, c.expected.green, 1e-9) << c.text;
        EXPECT_NEAR(color->blue, c.expected.blue, 1e-9) << c.text;
        EXPECT_EQ(color->alpha, 0.5) << c.text;
    }
}

// Just three or six hex digits are accepted. Four digits are not read as a colour with alpha, and
// surrounding spaces are not trimmed.
TEST(HexColorTest, parse_malformed_givesNone) {
    for (const char* text : {"##FFFFFF", "#FFFF", "#GGGGGG", "", "#", "FFFFFF ", " FFFFFF", "#FFFFFFF", "#12345"})
        EXPECT_FALSE(HexColor::parse(text)) << '"' << text << '"';
}

TEST(HexColorTest, accentBlue_isTheAppAccent) {
    EXPECT_EQ(HexColor::accentBlue(), *HexColor::parse("#52aad8"));
    // Equal addresses show that both calls return one lasting object, so a caller may keep the
    // reference.
    EXPECT_EQ(&HexColor::accentBlue(), &HexColor::accentBlue());
}

TEST(DimenTest, values_differOnlyOnThePad) {
    Screen::resetMain();
    EXPECT_EQ(Dimen::titleFontSize(), 16);
    EXPECT_EQ(Dimen::defaultMargin(), 15);
    EXPECT_EQ(Dimen::metadataViewHeight(), 71);
    Screen::main().idiom = UserInterfaceIdiom::Pad;
    EXPECT_EQ(Dimen::titleFontSize(), 22);
    EXPECT_EQ(Dimen::subtitleFontSize(), 16);
    EXPECT_EQ(Dimen::buttonFontSize(), 14);
    EXPECT_EQ(Dimen::defaultMargin(), 30);
    EXPECT_EQ(Dimen::metadataViewHeight(), 95);
    EXPECT_EQ(Dimen::followButtonHeight(), 26);
    // Going back after the pad checks proves that the sizes are worked out at the call and not
    // remembered from the first use.
    Screen::resetMain();
    EXPECT_EQ(Dimen::followButtonHeight(), 20);
}

// Hours have at least two digits but may grow, as 360000 / 3600 = 100 shows. Negative input and
// NaN count as zero, and a fraction is cut off, not rounded: 3599.9 stays 00:59:59.
TEST(ClockTextTest, fromSeconds_table) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "00:00:00"},     {65, "00:01:05"},      {3599, "00:59:59"},       {35999, "09:59:59"},
        {36000, "10:00:00"}, {359999, "99:59:59"}, {360000, "100:00:00"}, {-5, "00:00:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(ClockText::fromSeconds(seconds), text) << seconds;
    EXPECT_EQ(ClockText::fromSeconds(3599.9), "00:59:59");
    EXPECT_EQ(ClockText::fromSeconds(std::nan("")), "00:00:00");
}

std::shared_ptr<const Image> solid(Color color) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The surface reference is released right after this, so the image has to keep its own hold on
    // the pixels.
    auto image = Image::fromSurface(surface, 1);
    cairo_surface_destroy(surface);
    return image;
}

using CrossFadeImageViewTest = test::RunLoopFixture;

// The view's own image is the settled picture, and the foreground view above it carries the
// incoming one. A first picture has nothing to fade from and goes straight into both. Later the
// old picture stays below until the fade has ended, then the new one moves down and the foreground
// turns transparent again.
TEST_F(CrossFadeImageViewTest, firstImage_showsAtOnce_secondFadesIn) {
    auto view = CrossFadeImageView::create(Rect{0, 0, 40, 40});
    auto red = solid({1, 0, 0}), green = solid({0, 1, 0});
    view->crossFadeToImage(red);
    EXPECT_EQ(view->image(), red);
    EXPECT_EQ(view->foregroundImageView()->image(), red);
    EXPECT_EQ(view->foregroundImageView()->alpha(), 0);

    view->crossFadeToImage(green);
    EXPECT_EQ(view->image(), red);
    EXPECT_EQ(view->foregroundImageView()->image(), green);
    advanceSeconds(0.1);
    EXPECT_NEAR(view->foregroundImageView()->layer().presentation().opacity, 0.5, 0.15);
    advanceSeconds(0.15);
    EXPECT_EQ(view->image(), green);
    EXPECT_EQ(view->foregroundImageView()->alpha(), 0);
}

// Quick skips: the second fade's completion must not put its older picture
// back over the third.
TEST_F(CrossFadeImageViewTest, quickSuccession_endsOnTheLastImage) {
    auto view = CrossFadeImageView::create(Rect{0, 0, 40, 40});
    auto a = solid({1, 0, 0}), b = solid({0, 1, 0}), c = solid({0, 0, 1});
    view->crossFadeToImage(a);
    view->crossFadeToImage(b);
    advanceSeconds(0.05);
    view->crossFadeToImage(c);
    // A picture that arrives during a running fade is put in place at once, without a fade of its
    // own. The wait that follows outlasts the interrupted fade, so its completion has had its
    // chance to interfere.
    EXPECT_EQ(view->image(), c);
    advanceSeconds(0.5);
    EXPECT_EQ(view->image(), c);
    EXPECT_EQ(view->foregroundImageView()->alpha(), 0);
}

TEST_F(CrossFadeImageViewTest, contentMode_isCopiedToTheForeground) {
    auto view = CrossFadeImageView::create(Rect{0, 0, 40, 40});
    view->setContentMode(ContentMode::ScaleAspectFill);
    EXPECT_EQ(view->foregroundImageView()->contentMode(), ContentMode::ScaleAspectFill);
}

TEST(SpriteSheetTest, assets_cutIntoTheirFrames) {
    auto cast = Image::named("Full Player Chromecast Sprite");
    ASSERT_TRUE(cast);
    EXPECT_EQ(cast->sprites({21, 16}, 4).size(), 4u);
    auto playing = Image::named("Full Player Playing Animation White");
    ASSERT_TRUE(playing);
    auto frames = playing->sprites({8, 10}, 11);
    ASSERT_EQ(frames.size(), 11u);
    EXPECT_EQ(frames[0]->size().width, 8);
    EXPECT_EQ(frames[0]->size().height, 10);
    // A frame one point taller does not fit the sheet. The result is then empty, not a list of
    // clipped frames.
    EXPECT_TRUE(playing->sprites({8, 11}, 11).empty());
}

} // namespace
} // namespace quoravel::views
