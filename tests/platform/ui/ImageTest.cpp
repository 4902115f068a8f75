/*
 * Checks how pictures are cut, loaded, drawn, blurred, resized and turned into variants. Most
 * tests build a small picture in memory whose colour depends on the pixel's position, run one
 * operation and read single pixels back. Sizes are in points while pixel positions and
 * pixelWidth() count pixels, so the expected numbers differ by the scale. Tests of named pictures
 * write the asset files first and then look them up.
 */
#include "UiTestSupport.h"

#include "platform/graphics/Image.h"
#include "platform/ui/ImageContext.h"
#include "platform/ui/ImageEffects.h"

#include <gtest/gtest.h>

namespace quoravel::platform::ui::test {
namespace {

using ImageTest = UiTest;

// A picture of w × h pixels filled by `color(x, y)` (RGBA bytes).
std::shared_ptr<const Image> makeImage(int w, int h, double scale,
                                       std::function<std::array<std::uint8_t, 4>(int, int)> color) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto c = color(x, y);
            // Pixel (20, 16) of a picture 60 wide starts at byte (16 * 60 + 20) * 4 = 3920.
            std::copy(c.begin(), c.end(), px.begin() + (static_cast<std::ptrdiff_t>(y) * w + x) * 4);
        }
    return Image::fromBitmap(*platform::Image::fromRgba(w, h, std::move(px)), scale);
}

// Only the left half is painted, so a test can tell the drawn part from the transparent rest.
const std::string iconSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">
<rect x="0" y="0" width="10" height="10" fill="#ff0000"/></svg>)";

TEST_F(ImageTest, sprites_threeByTwoSheet_cutsRowByRowKeepingTheScale) {
    // Frames of 10 × 8 points at scale 2: 20 × 16 pixels; frame i has red = 10·i.
    auto sheet = makeImage(60, 32, 2, [](int x, int y) {
        // Integer division finds the frame: pixel (25, 20) gives (20 / 16) * 3 + 25 / 20 = 4, so
        // its red is 40.
        int index = (y / 16) * 3 + x / 20;
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(10 * index), 0, 0, 255};
    });
    auto five = sheet->sprites({10, 8}, 5);
    ASSERT_EQ(five.size(), 5u);
    for (std::size_t i = 0; i < five.size(); ++i) {
        ASSERT_TRUE(five[i]);
        EXPECT_EQ(five[i]->scale(), 2);
        EXPECT_EQ(five[i]->size(), (Size{10, 8}));
        // Pixel (10, 8) lies in the middle of a 20 × 16 frame. Neighbouring frames differ by 10 in
        // red, so a wrong order or a skipped frame goes far beyond the tolerance.
        EXPECT_NEAR(five[i]->pixel(10, 8).red * 255, 10.0 * static_cast<double>(i), 0.5) << "frame " << i;
    }
    // Asking for more frames than the sheet holds gives the six there are, not empty entries.
    EXPECT_EQ(sheet->sprites({10, 8}, 10).size(), 6u);
    // 17 points at scale 2 are 34 pixels, and the sheet is 32 high.
    EXPECT_TRUE(sheet->sprites({10, 17}, 4).empty()) << "a frame taller than the sheet";
    EXPECT_TRUE(sheet->sprites({10, 8}, 0).empty());
    // A sheet of 2.5 frames across skips the partial one.
    auto partial = makeImage(50, 16, 2, [](int, int) { return std::array<std::uint8_t, 4>{0, 0, 0, 255}; });
    EXPECT_EQ(partial->sprites({10, 8}, 10).size(), 2u);
    // 50 + 20 = 70 passes the sheet's 60 pixels; the crop is refused, not shortened.
    EXPECT_EQ(sheet->cropped(50, 0, 20, 16), nullptr) << "a crop outside the picture";
}

TEST_F(ImageTest, named_svgAndPngAssets_loadAtTheScreenScale) {
    writeAsset("Full Player Play Icon.svg", iconSvg);
    auto icon = Image::named("Full Player Play Icon");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size(), (Size{20, 10}));
    EXPECT_EQ(icon->scale(), 2);
    EXPECT_EQ(icon->pixelWidth(), 40);
    EXPECT_TRUE(colorNear(icon->pixel(5, 5), Color(1, 0, 0)));
    // Pixel 30 is point 15, to the right of the rectangle, which ends at point 10.
    EXPECT_TRUE(colorNear(icon->pixel(30, 5), Color::clear()));
    // Compares pointers: the second lookup must return the same object, not an equal one.
    EXPECT_EQ(Image::named("Full Player Play Icon"), icon) << "cached";

    // A new screen scale must not bring back the 40-pixel picture: 20 points now need 60 pixels,
    // while the size in points stays.
    Screen::main().scale = 3;
    auto sharper = Image::named("Full Player Play Icon");
    ASSERT_TRUE(sharper);
    EXPECT_EQ(sharper->pixelWidth(), 60);
    EXPECT_EQ(sharper->size(), (Size{20, 10}));

    auto bitmap = makeImage(8, 4, 1, [](int, int) { return std::array<std::uint8_t, 4>{0, 255, 0, 255}; });
    // The suffix is not part of the name asked for but sets the scale, so 8 pixels become 8 / 3
    // points.
    writeAsset("Dot@3x.png", *bitmap->pngData());
    auto dot = Image::named("Dot");
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->scale(), 3);
    EXPECT_NEAR(dot->size().width, 8.0 / 3, 1e-9);
}

TEST_F(ImageTest, named_missingCorruptOrUnsafe_givesNoneAndOneLogLine) {
    writeAsset("Broken Icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect");
    // The first eight bytes are a correct PNG signature, so the file looks like a PNG yet can't be
    // decoded.
    writeAsset("Broken Picture.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage that is no image");
    std::filesystem::create_directories(temp_.path() / "Secret");
    struct Case {
        const char* name;
    };
    // In turn: no file, an SVG that ends inside a tag, a bad PNG, a path that climbs out of its
    // folder, and a name with a leading dot.
    for (const char* name : {"No Such Icon", "Broken Icon", "Broken Picture", "../Secret/x", ".hidden"}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Image::named(name), nullptr) << name;
        // The repeated lookup must fail again without logging again; the count of one line below
        // covers both calls.
        EXPECT_EQ(Image::named(name), nullptr) << name;
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << name << ": " << log;
        EXPECT_NE(log.find(name), std::string::npos) << log;
    }
    auto corrupt = Image::fromData("<svg nonsense", 2);
    EXPECT_FALSE(corrupt);
}

TEST_F(ImageTest, imageContext_zeroOrHugeSize_givesNone) {
    EXPECT_FALSE(ImageContext::begin({0, 0}, Opaque::No));
    // One zero side is enough to be refused.
    EXPECT_FALSE(ImageContext::begin({0, 10}, Opaque::Yes));
    EXPECT_FALSE(ImageContext::begin({100000, 10}, Opaque::No));
    auto context = ImageContext::begin({10, 5}, Opaque::Yes);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->scale(), 2) << "the screen's scale by default";
    context->context().setFillColor(Color(0, 0, 1));
    // The fill is given in points, so it covers pixels 0 to 9 across: pixel 2 is blue and pixel 15
    // keeps the background.
    context->context().fillRect({0, 0, 5, 5});
    auto image = context->image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 20);
    EXPECT_TRUE(colorNear(image->pixel(2, 2), Color(0, 0, 1)));
    EXPECT_TRUE(colorNear(image->pixel(15, 2), Color(1, 1, 1))) << "an opaque context starts white";
}

TEST_F(ImageTest, applyBlur_sharpEdge_softensAndTints) {
    // Left half black, right half white, 40 × 20 pixels at scale 2.
    auto edge = makeImage(40, 20, 2, [](int x, int) {
        std::uint8_t v = x < 20 ? 0 : 255;
        return std::array<std::uint8_t, 4>{v, v, v, 255};
    });
    auto blurred = ImageEffects::applyBlur(*edge, 2, std::nullopt, 1);
    ASSERT_TRUE(blurred);
    EXPECT_EQ(blurred->scale(), 2);
    // Pixel 19 is the last black one before the edge, so the blur must mix white into it.
    double nearEdge = blurred->pixel(19, 10).red;
    EXPECT_GT(nearEdge, 0.2);
    EXPECT_LT(nearEdge, 0.8);
    EXPECT_TRUE(colorNear(blurred->pixel(1, 10), Color::black())) << "far from the edge stays";
    // Also shows that nothing dark bleeds in from the picture's own border, one pixel away.
    EXPECT_TRUE(colorNear(blurred->pixel(38, 10), Color::white()));

    // With radius 0 only the tint acts. Half-opaque red over white gives (1, 0.5, 0.5), and over
    // black (0.5, 0, 0).
    auto tinted = ImageEffects::applyBlur(*edge, 0, Color(1, 0, 0, 0.5), 1);
    EXPECT_TRUE(colorNear(tinted->pixel(38, 10), Color(1, 0.5, 0.5)));
    EXPECT_TRUE(colorNear(tinted->pixel(1, 10), Color(0.5, 0, 0)));

    auto colourful = makeImage(4, 4, 1, [](int, int) { return std::array<std::uint8_t, 4>{255, 0, 0, 255}; });
    auto gray = ImageEffects::applyBlur(*colourful, 0, std::nullopt, 0);
    Color c = gray->pixel(1, 1);
    EXPECT_NEAR(c.red, c.green, 0.02) << "saturation 0 gives grey";
}

TEST_F(ImageTest, resized_aspectFill_coversTheSizeCroppingTheLongSide) {
    // 40 × 10 pixels (scale 1): red, green, blue, yellow quarters.
    auto strip = makeImage(40, 10, 1, [](int x, int) {
        static const std::array<std::uint8_t, 4> colors[4] = {
            {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
        return colors[x / 10];
    });
    // The strip is already 10 high, so filling keeps its size and cuts 30 pixels of width, 15 from
    // each end. The result takes the screen's scale of 2, not the strip's 1.
    auto square = ImageEffects::resized(*strip, {10, 10});
    ASSERT_TRUE(square);
    EXPECT_EQ(square->pixelWidth(), 20);
    // Only the middle 10 pixels of the strip remain: green on the left, blue on the right.
    EXPECT_TRUE(colorNear(square->pixel(2, 10), Color(0, 1, 0)));
    // Two output pixels come from one strip pixel: 17 maps to 15 + 8 = 23, which is blue, and 2
    // maps to 15 + 1 = 16, which is green.
    EXPECT_TRUE(colorNear(square->pixel(17, 10), Color(0, 0, 1)));
    EXPECT_EQ(ImageEffects::resized(*strip, {0, 10}), nullptr);
}

TEST_F(ImageTest, renderingMode_andCapInsets_makeNewPicturesSharingPixels) {
    auto image = makeImage(4, 4, 2, [](int, int) { return std::array<std::uint8_t, 4>{0, 0, 0, 255}; });
    auto templ = image->withRenderingMode(Image::RenderingMode::AlwaysTemplate);
    EXPECT_TRUE(templ->isTemplate());
    EXPECT_FALSE(image->isTemplate());
    // Both pictures must refer to the same surface; an equal copy would fail here.
    EXPECT_EQ(templ->surface(), image->surface());
    auto stretchy = image->resizableImage({0, 1, 0, 1});
    EXPECT_TRUE(stretchy->isResizable());
    EXPECT_FALSE(image->isResizable());
}

} // namespace
} // namespace quoravel::platform::ui::test
