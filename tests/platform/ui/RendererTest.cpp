/*
 * Builds small view and layer trees, renders them off screen and compares chosen pixels with the
 * colours the geometry predicts. A test usually starts from a white canvas(), adds views in
 * back-to-front order, calls Renderer::render and reads points back through at() and colorNear.
 * Render results are still pictures, so a change to the tree shows up after another render. The
 * two clipping tests near the end draw into a cairo context instead, count draw calls, and compare
 * the clipped area with an unclipped render. State outside the tree, such as the asset cache and
 * the resources folder, comes from the UiTest fixture.
 */
#include "UiTestSupport.h"

#include "platform/graphics/Image.h"
#include "platform/ui/GradientLayer.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/ImageContext.h"
#include "platform/ui/ImageEffects.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/VisualEffectView.h"
#include "platform/ui/render/Renderer.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace quoravel::platform::ui::test {
namespace {

using render::Renderer;
using RendererTest = UiTest;

// Pure channels keep the checks far apart: a wrong layer differs from the right one by a whole
// channel, well beyond the tolerance of colorNear.
const Color red(1, 0, 0), green(0, 1, 0), blue(0, 0, 1), white = Color::white();

// The colour at a point (in points) of a picture rendered at scale 2.
Color at(const Image& image, double x, double y) {
    // The scale comes from the image itself, so the same helper works at other scales. The cast
    // truncates to the pixel that holds the point: x = 98.5 at scale 2 reads pixel column 197.
    return image.pixel(static_cast<int>(x * image.scale()), static_cast<int>(y * image.scale()));
}

// Makes a picture of one colour. w and h count pixels, and the size in points is that divided by
// the scale, so solid(80, 40, 2, red) measures 40 × 20 points.
std::shared_ptr<const Image> solid(int w, int h, double scale, Color c) {
    // Widening w first makes the whole product std::size_t arithmetic instead of int. Four bytes
    // per pixel follow in the order red, green, blue, alpha.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = static_cast<std::uint8_t>(c.red * 255);
        px[i + 1] = static_cast<std::uint8_t>(c.green * 255);
        px[i + 2] = static_cast<std::uint8_t>(c.blue * 255);
        px[i + 3] = static_cast<std::uint8_t>(c.alpha * 255);
    }
    // The byte buffer is moved into the image, so px must not be used after this call.
    return Image::fromBitmap(*platform::Image::fromRgba(w, h, std::move(px)), scale);
}

// The opaque white background matters: colorNear also compares alpha, so a spot that nothing
// covers has to come out as white with alpha 1 rather than as transparent.
std::shared_ptr<View> canvas(double w = 200, double h = 200) {
    auto root = View::create({0, 0, w, h});
    root->setBackgroundColor(white);
    return root;
}

// The card covers 50 to 150 on both axes, and its shadow, moved down by 10, covers 60 to 160 in y
// before the blur. Clipping and shadow sit on different layers here because a layer that clips to
// its bounds hides its own shadow, which the next test checks.
TEST_F(RendererTest, roundedClippedSquare_withShadowBehind_clipsCornersAndCastsShadow) {
    auto root = canvas();
    // The shadow is cast by a container; the rounded square inside clips.
    auto card = View::create({50, 50, 100, 100});
    card->layer().setShadowColor(Color::black());
    card->layer().setShadowOpacity(0.8);
    card->layer().setShadowOffset({0, 10});
    card->layer().setShadowRadius(4);
    card->layer().setCornerRadius(20);
    card->setBackgroundColor(blue);
    auto square = View::create({0, 0, 100, 100});
    square->layer().setCornerRadius(20);
    square->setClipsToBounds(true);
    // On the canvas this spans 30 to 170, so the point (45, 100) would be red if the square did
    // not clip.
    auto content = View::create({-20, -20, 140, 140}); // larger than the square: clipped
    content->setBackgroundColor(red);
    root->addSubview(card);
    card->addSubview(square);
    square->addSubview(content);

    auto image = Renderer::render(*root);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 400);
    EXPECT_TRUE(colorNear(at(*image, 100, 100), red));
    EXPECT_TRUE(colorNear(at(*image, 45, 100), white)) << "content outside the square is clipped";
    // The corner's circle has its centre at (70, 70) and radius 20. The point (51, 51) lies about
    // 27 away, outside the arc but inside the square's plain rectangle, so it tells a rounded clip
    // from a rectangular one.
    Color corner = at(*image, 51, 51);
    EXPECT_GT(corner.green, 0.9) << "the rounded corner is cut away";
    // y = 155 is 5 points below the card and still 5 inside the shifted shadow. The next two
    // points, at 185 and 40, lie 25 below and 20 above the shadow's edges, too far for a blur
    // radius of 4 to reach.
    Color shadow = at(*image, 100, 155);
    EXPECT_LT(shadow.red, 0.75) << "a shadow darkens below the card";
    EXPECT_TRUE(colorNear(at(*image, 100, 185), white)) << "and fades out";
    EXPECT_TRUE(colorNear(at(*image, 100, 40), white)) << "offset downwards only";
}

// With radius 0 the shadow has hard edges and covers y from 70 to 170. The card ends at 150, so
// (100, 160) shows shadow alone. No shadow colour is set, so the first check also relies on black
// being the default.
TEST_F(RendererTest, masksToBounds_onTheSameLayer_hidesItsShadow) {
    auto root = canvas();
    auto card = View::create({50, 50, 100, 100});
    card->setBackgroundColor(blue);
    card->layer().setShadowOpacity(1);
    card->layer().setShadowOffset({0, 20});
    card->layer().setShadowRadius(0);
    root->addSubview(card);
    auto image = Renderer::render(*root);
    EXPECT_TRUE(colorNear(at(*image, 100, 160), Color::black()));
    // Nothing but the clipping flag changes between the two renders, so the shadow's disappearance
    // can be put down to it.
    card->setClipsToBounds(true);
    image = Renderer::render(*root);
    EXPECT_TRUE(colorNear(at(*image, 100, 160), white));
}

TEST_F(RendererTest, templateIcon_inImageView_isDrawnInTheTint) {
    // The asset has to exist before Image::named looks it up. The triangle is black in the file,
    // which lets a tinted copy be told from an untinted one.
    writeAsset("Full Player Play Icon.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20">
<path d="M0 0 L20 10 L0 20 Z" fill="#000"/></svg>)");
    auto root = canvas(100, 100);
    // The tint is set on the root and not on the image view, so the first render also shows that a
    // template picture takes an inherited tint.
    root->setTintColor(green);
    auto icon = Image::named("Full Player Play Icon");
    ASSERT_TRUE(icon);
    auto templ = ImageView::create(icon->withRenderingMode(Image::RenderingMode::AlwaysTemplate));
    templ->setFrame({10, 10, 20, 20});
    auto original = ImageView::create(icon);
    original->setFrame({50, 10, 20, 20});
    root->addSubview(templ);
    root->addSubview(original);
    auto image = Renderer::render(*root);
    // The point (13, 20) is (3, 10) inside the icon, well within the triangle. The point (28, 12)
    // is (18, 2), where the upper edge has already come down to y = 9, so the white canvas shows.
    EXPECT_TRUE(colorNear(at(*image, 13, 20), green)) << "template: the tint";
    EXPECT_TRUE(colorNear(at(*image, 53, 20), Color::black())) << "original: its own colours";
    EXPECT_TRUE(colorNear(at(*image, 28, 12), white)) << "outside the triangle";

    // The view's own tint now overrides the root's green. The second render must not reuse a
    // picture tinted with the old colour.
    templ->setTintColor(red);
    image = Renderer::render(*root);
    EXPECT_TRUE(colorNear(at(*image, 13, 20), red)) << "a new tint redraws";
}

TEST_F(RendererTest, imageView_contentModes_placeThePicture) {
    // A 40 × 20 point picture in an 80 × 80 view.
    auto picture = solid(80, 40, 2, red);
    // Both points are relative to the view, which sits at (10, 10) on the canvas. A negative
    // outside.x means that the picture fills the view in this mode, so there is no uncovered point
    // to test.
    struct Case {
        ContentMode mode;
        Point inside;
        Point outside;
    };
    // Aspect fit doubles the picture to 80 × 40 and centres it at y 20 to 60, leaving y = 15
    // white. Center keeps 40 × 20 at x 20 to 60, so x = 10 is white. TopLeft covers x 0 to 40 and
    // BottomRight x 40 to 80, which puts x = 50 and x = 30 outside. Aspect fill scales by 4 to 160
    // × 80 and covers the view.
    std::vector<Case> cases = {
        {ContentMode::ScaleToFill, {2, 78}, {-1, -1}},
        {ContentMode::ScaleAspectFit, {40, 40}, {40, 15}},
        {ContentMode::ScaleAspectFill, {2, 2}, {-1, -1}},
        {ContentMode::Center, {40, 40}, {10, 40}},
        {ContentMode::TopLeft, {2, 2}, {50, 2}},
        {ContentMode::BottomRight, {78, 78}, {30, 78}},
    };
    // A new tree for each mode keeps one case from depending on how the view handles a change of
    // mode.
    for (const auto& c : cases) {
        auto root = canvas(100, 100);
        auto view = ImageView::create(picture);
        view->setFrame({10, 10, 80, 80});
        view->setContentMode(c.mode);
        root->addSubview(view);
        auto image = Renderer::render(*root);
        EXPECT_TRUE(colorNear(at(*image, 10 + c.inside.x, 10 + c.inside.y), red)) << static_cast<int>(c.mode);
        if (c.outside.x >= 0) {
            EXPECT_TRUE(colorNear(at(*image, 10 + c.outside.x, 10 + c.outside.y), white)) << static_cast<int>(c.mode);
        }
    }
    // Aspect fill spills out of the view unless it clips.
    auto root = canvas(100, 100);
    auto view = ImageView::create(picture);
    // To fill 40 × 40 the 40 × 20 picture doubles to 80 × 40 and, centred on x = 50, spans 10 to
    // 90. The point (20, 50) is therefore in the overflow, 10 points left of the view.
    view->setFrame({30, 30, 40, 40});
    view->setContentMode(ContentMode::ScaleAspectFill);
    root->addSubview(view);
    EXPECT_TRUE(colorNear(at(*Renderer::render(*root), 20, 50), red));
    view->setClipsToBounds(true);
    EXPECT_TRUE(colorNear(at(*Renderer::render(*root), 20, 50), white));
}

TEST_F(RendererTest, wrappedText_staysInsideTheLabel) {
    auto root = canvas(200, 200);
    auto label = Label::create({20, 20, 130, 120});
    label->setFont(*Font::named("OpenSans", 16));
    // Zero means no limit on the number of lines. With a limit of one, the count of bands below
    // could not reach four.
    label->setNumberOfLines(0);
    label->setTextColor(Color::black());
    label->setText("The quick brown fox jumps over the lazy dog near the river bank");
    root->addSubview(label);
    auto image = Renderer::render(*root);
    int inkInside = 0, inkOutside = 0;
    // Dark pixels per pixel row, from the top. Blank rows between text lines show up here as
    // zeros.
    std::vector<int> inkRows;
    for (int y = 0; y < image->pixelHeight(); ++y) {
        int rowInk = 0;
        for (int x = 0; x < image->pixelWidth(); ++x) {
            if (image->pixel(x, y).red < 0.5) {
                // The label's frame in pixels at scale 2: x from 20 to 150 points becomes 40 to
                // 300, and y from 20 to 140 becomes 40 to 280. The upper ends are exclusive.
                bool inside = x >= 40 && x < 300 && y >= 40 && y < 280;
                (inside ? inkInside : inkOutside)++;
                ++rowInk;
            }
        }
        inkRows.push_back(rowInk);
    }
    EXPECT_GT(inkInside, 500);
    EXPECT_EQ(inkOutside, 0);
    // Several separate lines of ink.
    int bands = 0;
    // A band starts where a row with ink follows a row without. Starting at 1 keeps y - 1 in range
    // for the unsigned index.
    for (std::size_t y = 1; y < inkRows.size(); ++y)
        if (inkRows[y] > 0 && inkRows[y - 1] == 0)
            ++bands;
    EXPECT_GE(bands, 4);

    // Lines that don't fit the height are left out.
    label->setFrame({20, 20, 130, 30});
    // The label now ends at y = 50 points, which is pixel row 100, so dark pixels must stay in
    // rows 40 to 99. Text that merely overflowed the frame would break the second bound.
    image = Renderer::render(*root);
    for (int y = 0; y < image->pixelHeight(); ++y)
        for (int x = 0; x < image->pixelWidth(); ++x)
            if (image->pixel(x, y).red < 0.5) {
                ASSERT_GE(y, 40) << "ink above the label";
                ASSERT_LT(y, 100) << "ink below the label";
            }
}

TEST_F(RendererTest, alignment_ofLabelOrAttributedParagraph_placesTheInk) {
    // Mean x of the ink of a short word in a 200-point-wide label.
    auto inkCentre = [](const std::shared_ptr<Label>& label) {
        // Each measurement gets its own canvas of the label's size, so ink from another label
        // cannot shift the mean.
        auto root = canvas(200, 40);
        root->addSubview(label);
        auto image = Renderer::render(*root);
        double sum = 0;
        int count = 0;
        for (int y = 0; y < image->pixelHeight(); ++y)
            for (int x = 0; x < image->pixelWidth(); ++x)
                if (image->pixel(x, y).red < 0.5) {
                    // Halving turns pixel columns into points at scale 2. The mean of these values
                    // is compared with the label's width of 200.
                    sum += x / 2.0;
                    ++count;
                }
        // A picture without ink gives -1 instead of a division by zero.
        return count ? sum / count : -1.0;
    };
    auto make = [] {
        auto label = Label::create({0, 0, 200, 40});
        label->setFont(*Font::named("OpenSans-Bold", 16));
        return label;
    };
    auto left = make();
    left->setText("Wave");
    EXPECT_LT(inkCentre(left), 40);
    auto right = make();
    right->setText("Wave");
    right->setTextAlignment(TextAlignment::Right);
    EXPECT_GT(inkCentre(right), 160);
    auto centred = make();
    // The label's own alignment is left at its default, and the first check showed that plain text
    // then lands on the left. A mean near 100 can therefore come just from the paragraph
    // attribute. The two empty attributes stay unset.
    centred->setAttributedText(AttributedString("Wave", {std::nullopt, std::nullopt, TextAlignment::Center}));
    EXPECT_NEAR(inkCentre(centred), 100, 3) << "the paragraph's alignment wins over the label's";
}

// Layers are added straight to the root's layer, without views of their own. The gradient fills
// the upper half of the canvas and the shape the lower half, so neither covers the other.
TEST_F(RendererTest, gradientAndShapeLayers_drawTheirColours) {
    auto root = canvas(100, 100);
    auto gradient = GradientLayer::create();
    gradient->setFrame({0, 0, 100, 50});
    // No direction or stops are given. The checks expect the default to run from top to bottom,
    // evenly: halfway down, at y = 25, red and blue are each 0.5.
    gradient->setColors({red, blue});
    root->layer().addSublayer(gradient);
    auto shape = ShapeLayer::create();
    shape->setFrame({0, 50, 100, 50});
    // The path is in the layer's own coordinates. With the layer at y = 50, the line at 25 lands
    // on canvas y = 75, and a width of 10 covers 70 to 80.
    Path line;
    line.moveTo({0, 25});
    line.lineTo({100, 25});
    shape->setPath(line);
    // Without a fill colour just the stroke is painted, so what the checks see at y = 75 is the
    // line itself.
    shape->setFillColor(std::nullopt);
    shape->setStrokeColor(green);
    shape->setLineWidth(10);
    // The stroke range is a fraction of the path's length: 0.5 of 100 points stops at x = 50,
    // between the two sample points 25 and 75.
    shape->setStrokeEnd(0.5);
    root->layer().addSublayer(shape);

    auto image = Renderer::render(*root);
    Color top = at(*image, 50, 1), bottom = at(*image, 50, 48);
    EXPECT_GT(top.red, 0.9);
    EXPECT_LT(top.blue, 0.1);
    EXPECT_GT(bottom.blue, 0.9);
    EXPECT_TRUE(colorNear(at(*image, 50, 25), Color(0.5, 0, 0.5), 0.05));
    EXPECT_TRUE(colorNear(at(*image, 25, 75), green)) << "the first half of the stroke";
    EXPECT_TRUE(colorNear(at(*image, 75, 75), white)) << "strokeEnd 0.5 leaves the rest";
    // Now the range is 0.5 to 1, so the painted half moves from the left to the right and the two
    // expectations swap.
    shape->setStrokeStart(0.5);
    shape->setStrokeEnd(1);
    image = Renderer::render(*root);
    EXPECT_TRUE(colorNear(at(*image, 25, 75), white));
    EXPECT_TRUE(colorNear(at(*image, 75, 75), green));
}

TEST_F(RendererTest, transformedView_isDrawnWhereItsTransformPutsIt) {
    auto root = canvas(200, 200);
    auto bar = View::create({50, 90, 100, 20}); // centre (100, 100)
    bar->setBackgroundColor(red);
    root->addSubview(bar);
    auto image = Renderer::render(*root);
    EXPECT_TRUE(colorNear(at(*image, 60, 100), red));
    EXPECT_TRUE(colorNear(at(*image, 100, 60), white));
    // The turn is about the view's centre, not its corner: the bar goes from x 50 to 150, y 90 to
    // 110, to x 90 to 110, y 50 to 150.
    bar->setTransform(AffineTransform::rotation(M_PI / 2));
    image = Renderer::render(*root);
    EXPECT_TRUE(colorNear(at(*image, 60, 100), white));
    EXPECT_TRUE(colorNear(at(*image, 100, 60), red));
    // Setting a transform replaces the previous one. Scaled alone, the bar covers x 75 to 125 and
    // y 95 to 105, so (80, 100) is red. Had the quarter turn been kept, it would cover just x 95
    // to 105 and that point would be white.
    bar->setTransform(AffineTransform::scale(0.5, 0.5));
    image = Renderer::render(*root);
    EXPECT_TRUE(colorNear(at(*image, 60, 100), white));
    EXPECT_TRUE(colorNear(at(*image, 80, 100), red));
}

TEST_F(RendererTest, hiddenTransparentAndGroupAlpha_areHonoured) {
    auto root = canvas(100, 100);
    auto parent = View::create({0, 0, 100, 100});
    parent->setBackgroundColor(red);
    auto child = View::create({0, 0, 50, 100});
    child->setBackgroundColor(blue);
    root->addSubview(parent);
    parent->addSubview(child);
    // Alpha applies to the parent and child drawn together. On the left the group is pure blue,
    // which at half over white gives (0.5, 0.5, 1). Fading each view separately would give (0.5,
    // 0.25, 0.75) there instead.
    parent->setAlpha(0.5);
    auto image = Renderer::render(*root);
    // As one group: blue over red at half, not red showing through blue.
    EXPECT_TRUE(colorNear(at(*image, 25, 50), Color(0.5, 0.5, 1)));
    EXPECT_TRUE(colorNear(at(*image, 75, 50), Color(1, 0.5, 0.5)));
    parent->setHidden(true);
    image = Renderer::render(*root);
    EXPECT_TRUE(colorNear(at(*image, 25, 50), white));
    // The view is shown again before alpha goes to 0, so the last check tests alpha by itself.
    parent->setHidden(false);
    parent->setAlpha(0);
    image = Renderer::render(*root);
    EXPECT_TRUE(colorNear(at(*image, 25, 50), white));
}

TEST_F(RendererTest, backgroundPattern_repeatsFromTheTopLeft) {
    // 4 × 4 points at scale 2: red left half, blue right half.
    std::vector<std::uint8_t> px(8 * 8 * 4);
    // The buffer starts as zeros, so each pixel needs just its one colour byte and its alpha set.
    // Byte 0 is red and byte 2 is blue.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            auto* p = &px[static_cast<std::size_t>(y * 8 + x) * 4];
            p[x < 4 ? 0 : 2] = 255;
            p[3] = 255;
        }
    auto tile = Image::fromBitmap(*platform::Image::fromRgba(8, 8, std::move(px)), 2);
    auto root = canvas(100, 100);
    auto view = View::create({10, 10, 40, 40});
    view->setBackgroundPatternImage(tile);
    root->addSubview(view);
    auto image = Renderer::render(*root);
    // The view starts at (10, 10), so x = 11 and x = 13 are 1 and 3 points into the first tile, on
    // either side of its middle at 2. x = 15 is 5 points in, which is 1 point into the second tile
    // and red again. x = 55 is past the view's right edge at 50.
    EXPECT_TRUE(colorNear(at(*image, 11, 11), red));
    EXPECT_TRUE(colorNear(at(*image, 13, 11), blue));
    EXPECT_TRUE(colorNear(at(*image, 15, 30), red)) << "the next tile";
    EXPECT_TRUE(colorNear(at(*image, 55, 30), white));
}

TEST_F(RendererTest, maskLayer_showsOnlyWhereTheMaskIsOpaque) {
    auto root = canvas(100, 100);
    auto view = View::create({0, 0, 100, 100});
    view->setBackgroundColor(red);
    // The mask gets no fill colour, so the test relies on the shape's default fill being opaque.
    // It acts through its alpha; its colour does not appear in the result.
    auto mask = ShapeLayer::create();
    mask->setFrame({0, 0, 100, 100});
    mask->setPath(Path::ellipse({25, 25, 50, 50}));
    view->layer().setMask(mask);
    root->addSubview(view);
    auto image = Renderer::render(*root);
    // The ellipse is a circle of radius 25 around (50, 50). The point (10, 10) is about 57 from
    // the centre, so the red is masked out there and the white root shows.
    EXPECT_TRUE(colorNear(at(*image, 50, 50), red));
    EXPECT_TRUE(colorNear(at(*image, 10, 10), white));
}

// At 100 × 40 a plain stretch would scale the 2-point frame to 20 points at the sides and 8 at the
// top. The points (50, 3) and (96, 20) would then be red, while with fixed caps they fall in the
// blue centre.
TEST_F(RendererTest, nineSliceImage_keepsItsCaps) {
    // 10 × 10 pixels at scale 1: a 2-pixel red frame around blue.
    std::vector<std::uint8_t> px(10 * 10 * 4);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            bool edge = x < 2 || x >= 8 || y < 2 || y >= 8;
            auto* p = &px[static_cast<std::size_t>(y * 10 + x) * 4];
            p[0] = edge ? 255 : 0;
            p[2] = edge ? 0 : 255;
            p[3] = 255;
        }
    auto image = Image::fromBitmap(*platform::Image::fromRgba(10, 10, std::move(px)), 1)
                     ->resizableImage({2, 2, 2, 2});
    auto root = canvas(100, 100);
    auto view = ImageView::create(image);
    view->setFrame({0, 0, 100, 40});
    root->addSubview(view);
    auto out = Renderer::render(*root);
    EXPECT_TRUE(colorNear(at(*out, 50, 1), red)) << "the cap stays 2 points";
    EXPECT_TRUE(colorNear(at(*out, 50, 3), blue));
    // The right cap covers x 98 to 100. At scale 2, x = 98.5 reads pixel column 197, inside the
    // cap, and 96 is left of it.
    EXPECT_TRUE(colorNear(at(*out, 98.5, 20), red));
    EXPECT_TRUE(colorNear(at(*out, 96, 20), blue));
}

TEST_F(RendererTest, visualEffectView_darkensAndBlursWhatLiesBehind) {
    auto root = canvas(200, 100);
    // Black and white stripes, 4 points wide.
    for (int i = 0; i < 50; i += 2) {
        // i advances by 2, so black bars start at x = 0, 8, 16 and so on up to 192, and the white
        // canvas shows through between them.
        auto stripe = View::create({i * 4.0, 0, 4, 100});
        stripe->setBackgroundColor(Color::black());
        root->addSubview(stripe);
    }
    auto blur = VisualEffectView::create(BlurEffectStyle::Dark, {100, 0, 100, 100});
    auto badge = View::create({40, 40, 20, 20});
    badge->setBackgroundColor(red);
    blur->contentView()->addSubview(badge);
    // The effect view goes in after the stripes, because it works on what has been drawn beneath
    // it. Its right half of the canvas starts at x = 100.
    root->addSubview(blur);
    auto image = Renderer::render(*root);
    // Outside: sharp stripes.
    EXPECT_TRUE(colorNear(at(*image, 2, 10), Color::black()));
    EXPECT_TRUE(colorNear(at(*image, 6, 10), white));
    // Inside: the stripes melt into one dark grey.
    double lo = 1, hi = 0;
    // The step of 0.5 points visits each pixel column at scale 2. The 20 points span more than two
    // full stripe periods, so sharp stripes would give a spread near the full range. The samples
    // start 10 points in from the effect's edge, and y = 10 stays clear of the badge.
    for (double x = 110; x < 130; x += 0.5) {
        double v = at(*image, x, 10).red;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_LT(hi - lo, 0.1) << "blurred";
    EXPECT_LT(hi, 0.4) << "darkened";
    EXPECT_GT(lo, 0.05) << "still shows what is behind";
    // The badge sits at x 140 to 160 and y 40 to 60 on the canvas. It belongs to the content view,
    // so it must keep its pure red, neither blurred nor darkened.
    EXPECT_TRUE(colorNear(at(*image, 150, 50), red)) << "its content is drawn sharp";
}

// Checks the split between marking a view and drawing it: setNeedsDisplay runs no drawing code,
// and a snapshot calls draw once.
TEST_F(RendererTest, customDraw_andSnapshot_drawTheViewsOwnPicture) {
    class Cross : public View {
    public:
        using View::View;
        int draws = 0;
        // The line is placed from the rect passed in, here the whole 100 × 100 view, so it runs
        // across at y = 50 and covers 48 to 52 with its width of 4.
        void draw(GraphicsContext& context, const Rect& rect) override {
            ++draws;
            context.setStrokeColor(Color(1, 0, 0));
            context.setLineWidth(4);
            Path p;
            p.moveTo({rect.minX(), rect.midY()});
            p.lineTo({rect.maxX(), rect.midY()});
            context.strokePath(p);
        }
    };
    auto root = canvas(100, 100);
    auto cross = std::make_shared<Cross>(Rect{0, 0, 100, 100});
    root->addSubview(cross);
    cross->setNeedsDisplay();
    EXPECT_EQ(cross->draws, 0) << "marking draws nothing";
    auto snapshot = ImageEffects::snapshot(*root);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(cross->draws, 1);
    EXPECT_EQ(snapshot->pixelWidth(), 200);
    EXPECT_TRUE(colorNear(at(*snapshot, 50, 50), red));
    EXPECT_TRUE(colorNear(at(*snapshot, 50, 20), white));
    // A view created without a frame has no area to draw, and the snapshot reports that with a
    // null pointer rather than an empty image.
    auto empty = View::create();
    EXPECT_EQ(ImageEffects::snapshot(*empty), nullptr);
}

// A clipped repaint has to skip views that cannot touch the clip, yet give the same pixels there
// as a full render. The draw counters check the first half and a byte comparison checks the
// second.
TEST_F(RendererTest, clippedRepaint_drawsOnlyWhatMeetsTheClip_andShowsThereWhatAWholeRenderShows) {
    // A view that fills its bounds, or the area it says it draws in, and
    // counts its draws.
    class Cell : public View {
    public:
        Cell(const Rect& frame, Color colour, std::optional<Rect> reach = {})
            : View(frame), colour_(colour), reach_(reach) {}
        int draws = 0;
        void draw(GraphicsContext& context, const Rect& rect) override {
            ++draws;
            context.setFillColor(colour_);
            // reach_ is in the cell's own coordinates and may lie outside its bounds. Without it
            // the cell fills the rect it is given.
            context.fillRect(reach_.value_or(rect));
        }
        // Tells the renderer how far the drawing extends. It has to include what draw() paints:
        // for a view judged by its bounds alone, a clip that touches just the far part would look
        // like a miss.
        Rect drawnArea() const override { return reach_ ? bounds().unionWith(*reach_) : bounds(); }

    private:
        Color colour_;
        std::optional<Rect> reach_;
    };
    auto root = canvas(300, 300);
    std::vector<std::shared_ptr<Cell>> cells;
    for (int row = 0; row < 10; ++row)
        for (int column = 0; column < 10; ++column) {
            // Cells are 26 wide on a grid of 30, leaving gaps of 4. Row and column 3 start at 92
            // and end at 118, so that one cell contains the whole clip from 95 to 105; the
            // neighbours before it end at 88.
            auto cell = std::make_shared<Cell>(Rect{column * 30.0 + 2, row * 30.0 + 2, 26, 26},
                                               Color(row / 10.0, column / 10.0, 0.5));
            root->addSubview(cell);
            cells.push_back(cell);
        }
    // Each paints into the clip from outside it: a shadow, a drawing that
    // reaches out of its view, a view moved there by its transform.
    auto card = View::create({120, 120, 40, 40});
    card->setBackgroundColor(blue);
    card->layer().setShadowOpacity(0.9);
    card->layer().setShadowRadius(4);
    // The offset moves the shadow to 100 to 140 on both axes, over a corner of the clip, while the
    // card itself starts at 120.
    card->layer().setShadowOffset({-20, -20});
    root->addSubview(card);
    // The reach lands at 200 - 110 = 90 and ends at 110 on both axes, covering the clip although
    // the view's frame is about 100 away.
    auto reaching = std::make_shared<Cell>(Rect{200, 200, 20, 20}, green, Rect{-110, -110, 20, 20});
    root->addSubview(reaching);
    auto turned = std::make_shared<Cell>(Rect{250, 20, 20, 20}, red);
    // The translation moves the view from (250, 20) to (100, 100), so it overlaps the clip though
    // its untransformed position does not.
    turned->setTransform(AffineTransform::translation(-150, 80));
    root->addSubview(turned);
    // A clipping box away from the clip, with a child that would reach it.
    auto box = View::create({220, 220, 50, 50});
    box->setClipsToBounds(true);
    // Its reach also maps to 90 to 110, as 220 - 130 = 90, but the box clips it to 220 to 270. The
    // declared area therefore has to be cut by clipping ancestors before it counts.
    auto inside = std::make_shared<Cell>(Rect{0, 0, 50, 50}, red, Rect{-130, -130, 20, 20});
    box->addSubview(inside);
    root->addSubview(box);

    // Renders the tree at one pixel per point into a new surface, with the clip set on the context
    // first so the renderer can see it. The caller owns the returned surface and must destroy it.
    auto paint = [&](const std::optional<Rect>& clip) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 300);
        cairo_t* cr = cairo_create(surface);
        if (clip) {
            cairo_rectangle(cr, clip->x(), clip->y(), clip->width(), clip->height());
            cairo_clip(cr);
        }
        Renderer::renderInContext(*root, cr);
        cairo_destroy(cr);
        // Pending drawing has to reach the pixel memory before the code below reads the bytes
        // directly.
        cairo_surface_flush(surface);
        return surface;
    };
    cairo_surface_t* whole = paint(std::nullopt);
    // The full render has already drawn the views, so the counters go back to zero to count the
    // clipped pass alone.
    for (auto& cell : cells)
        cell->draws = 0;
    reaching->draws = turned->draws = inside->draws = 0;
    const Rect clip{95, 95, 10, 10};
    cairo_surface_t* part = paint(clip);

    int drawn = 0;
    for (auto& cell : cells)
        drawn += cell->draws;
    EXPECT_EQ(drawn, 1) << "of a hundred cells, the one under the clip";
    EXPECT_EQ(reaching->draws, 1) << "it said it draws there";
    EXPECT_EQ(turned->draws, 1) << "its transform puts it there";
    EXPECT_EQ(inside->draws, 0) << "its box clips it away from there";
    int differing = 0;
    // Rows may be padded, so they are stepped by the stride and not by width × 4. Both surfaces
    // share format and width, so one stride serves for both.
    const int stride = cairo_image_surface_get_stride(whole);
    for (int y = 95; y < 105; ++y)
        for (int x = 95; x < 105; ++x)
            for (int byte = 0; byte < 4; ++byte) {
                const int a = cairo_image_surface_get_data(whole)[y * stride + x * 4 + byte];
                const int b = cairo_image_surface_get_data(part)[y * stride + x * 4 + byte];
                // Up to 2 steps out of 255 count as equal, which leaves room for rounding. Each of
                // the four channel bytes is compared, over the clip's 100 pixels.
                differing += std::abs(a - b) > 2;
            }
    EXPECT_EQ(differing, 0);
    cairo_surface_destroy(whole);
    cairo_surface_destroy(part);
}

// An opaque view in front can make drawing the view below needless, but just where it surely
// covers the whole clip. Each case checks both the decision, through the draw counter, and the
// resulting pixels.
TEST_F(RendererTest, aScreenPresentedOverAnother_leavesWhatItHidesUndrawn_onlyWhereItHidesAll) {
    class Counted : public View {
    public:
        using View::View;
        int draws = 0;
        void draw(GraphicsContext& context, const Rect& rect) override {
            ++draws;
            context.setFillColor(green);
            // The inset leaves a 4-point rim unpainted, so this view does not cover its whole area
            // and the white root shows around it.
            context.fillRect(rect.insetBy(4, 4));
        }
    };
    auto root = canvas(200, 300);
    auto below = std::make_shared<Counted>(Rect{0, 0, 200, 300});
    root->addSubview(below);
    // A presentation's container, without a background of its own, holding
    // an opaque screen and, over it, a translucent bar.
    auto container = View::create({0, 0, 200, 300});
    auto screen = View::create({0, 40, 200, 260});
    screen->setBackgroundColor(blue);
    container->addSubview(screen);
    auto bar = View::create({0, 280, 200, 20});
    bar->setBackgroundColor(Color(1, 0, 0, 0.5));
    container->addSubview(bar);
    root->addSubview(container);

    // Scale 1 makes points and pixels coincide, so the clip's coordinates can index the picture
    // directly.
    auto paint = [&](const Rect& clip) {
        auto image = ImageContext::begin({200, 300}, Opaque::No, 1);
        cairo_t* cr = image->context().cairo();
        cairo_rectangle(cr, clip.x(), clip.y(), clip.width(), clip.height());
        cairo_clip(cr);
        Renderer::renderInContext(*root, cr);
        return image->image();
    };
    // The changes act on the shared tree and last into later rows, so the order of the cases
    // matters.
    struct Case {
        const char* name;
        Rect clip;
        std::function<void()> change;
        bool drawsBelow;
    } cases[] = {
        {"all under the screen", {20, 100, 50, 50}, [] {}, false},
        {"under the screen and the translucent bar", {20, 260, 50, 40}, [] {}, false},
        {"partly above the screen", {20, 20, 50, 50}, [] {}, true},
        {"the screen slid down a little", {20, 100, 50, 50}, [&] { screen->setFrame({0, 120, 200, 260}); }, true},
        {"the screen fading", {20, 150, 50, 50}, [&] { screen->setAlpha(0.9); }, true},
        {"the screen turned", {20, 150, 50, 50}, [&] {
             screen->setAlpha(1);
             screen->setTransform(AffineTransform::rotation(0.1));
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        below->draws = 0;
        auto part = paint(c.clip);
        // The counter is read before the full render below, which may draw the lower view and
        // raise it. What counts is whether it drew, not how often.
        EXPECT_EQ(below->draws > 0, c.drawsBelow);
        auto whole = Renderer::render(*root, 1);
        int differing = 0;
        // Outside the clip the partial picture stays empty, so the comparison keeps to the clip's
        // own pixels.
        for (int y = int(c.clip.minY()); y < int(c.clip.maxY()); ++y)
            for (int x = int(c.clip.minX()); x < int(c.clip.maxX()); ++x)
                differing += !colorNear(part->pixel(x, y), whole->pixel(x, y));
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(RendererTest, renderToPng_writesAFileThatDecodes) {
    auto root = canvas(30, 20);
    auto path = temp_.path() / "out.png";
    ASSERT_TRUE(Renderer::renderToPng(*root, path));
    // The file is read back in binary and decoded, so the test checks what landed on disk. The 30
    // × 20 canvas comes out as 60 × 40 pixels at the default scale of 2.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto decoded = platform::Image::decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 60);
    EXPECT_EQ(decoded->height(), 40);
    // Failures are reported as false: first for a view with no size, then for a target whose
    // folder does not exist and is not created on the way.
    EXPECT_FALSE(Renderer::renderToPng(*View::create(), path));
    EXPECT_FALSE(Renderer::renderToPng(*root, temp_.path() / "no-such-folder" / "x.png"));
}

} // namespace
} // namespace quoravel::platform::ui::test
