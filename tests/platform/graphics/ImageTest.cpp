#include "platform/graphics/Image.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quoravel::platform {
namespace {

Image gradient(int w, int h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            p[2] = 128;
            p[3] = 255;
        }
    return *Image::fromRgba(w, h, std::move(px));
}

TEST(ImageTest, pngRoundTripIsExact) {
    auto image = gradient(33, 17);
    auto bytes = image.pngData();
    ASSERT_TRUE(bytes);
    auto back = Image::decode(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width(), 33);
    EXPECT_EQ(back->rgba(), image.rgba());
}

TEST(ImageTest, jpegRoundTripKeepsSizeAndIsClose) {
    auto image = gradient(64, 48);
    auto bytes = image.jpegData(0.9);
    ASSERT_TRUE(bytes);
    auto back = Image::decode(*bytes);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->height(), 48);
    long worst = 0;
    for (std::size_t i = 0; i < image.rgba().size(); ++i)
        worst = std::max<long>(worst, std::labs(long(image.rgba()[i]) - long(back->rgba()[i])));
    EXPECT_LT(worst, 24);
    EXPECT_LT(gradient(64, 48).jpegData(0.1)->size(), bytes->size());
}

TEST(ImageTest, badInputGivesErrorsNotCrashes) {
    auto png = *gradient(8, 8).pngData();
    auto jpeg = *gradient(8, 8).jpegData(0.9);
    const std::string cases[] = {"", "hello", png.substr(0, png.size() / 2), jpeg.substr(0, 20),
                                 std::string("\xFF\xD8\xFF", 3), std::string("\x89PNG\r\n\x1a\n", 8)};
    for (const auto& c : cases)
        EXPECT_FALSE(Image::decode(c)) << c.size();
    EXPECT_FALSE(Image::fromRgba(2, 2, std::vector<std::uint8_t>(3)));
    EXPECT_FALSE(Image::fromRgba(Image::maxDimension + 1, 1, {}));
}

} // namespace
} // namespace quoravel::platform
