#include "queue/QueueScreenFixture.h"

namespace quoravel::test {
namespace {

using namespace platform::ui;

class QueueBackgroundTest : public QueueScreenFixture {
protected:
    // Three bands across the long side: red on its first fifth, green in
    // the middle, blue on its last fifth.
    static std::string bandedPng(int width, int height) {
        const bool wide = width >= height;
        const int length = wide ? width : height;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
                const int along = wide ? x : y;
                const bool first = along < length / 5, last = along >= length - length / 5;
                p[0] = first ? 255 : 0;
                p[1] = !first && !last ? 255 : 0;
                p[2] = last ? 255 : 0;
                p[3] = 255;
            }
        return *platform::Image::fromRgba(width, height, std::move(pixels))->pngData();
    }
    // The service's record whose large picture is `png`.
    void serveArtwork(const std::string& key, const std::string& stem, std::string png) {
        serveSetwave(key, "Banded", "Painter", stem);
        LoopbackRoute picture;
        picture.body = std::move(png);
        picture.contentType = "image/png";
        server.route("GET", "/pics/" + stem + "/640.png", picture);
    }
    // Waits until the background's cross-fade has ended on a fetched picture.
    std::shared_ptr<const Image> fetchedBackground() {
        const bool faded = waitUntil([&] {
            settle(0.05);
            auto image = screen->backgroundView()->foregroundImageView()->image();
            return image && screen->backgroundView()->image() == image;
        });
        return faded ? screen->backgroundView()->image() : nullptr;
    }
};

TEST_F(QueueBackgroundTest, oblongArtwork_isCroppedToTheSquare_notSqueezedIntoIt) {
    struct Case {
        const char* stem;
        int width, height;
    };
    for (const Case& c : {Case{"wide", 64, 32}, Case{"tall", 32, 64}}) {
        SCOPED_TRACE(c.stem);
        const std::string key = std::string("/") + c.stem + "/";
        serveArtwork(key, c.stem, bandedPng(c.width, c.height));
        setQueue({entry(key, 1)}, 0);
        // Without an image handed over, the screen fetches the entry's own.
        openQueueWith(nullptr);
        auto image = fetchedBackground();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), (Size{100, 100}));
        // Filling the square from a 2:1 picture keeps only the middle half of
        // its long side, all green. Squeezed into it, the red and blue bands
        // would take a fifth at either end.
        const bool wide = c.width > c.height;
        for (double at : {0.02, 0.1, 0.5, 0.9, 0.98}) {
            const int along = static_cast<int>((wide ? image->pixelWidth() : image->pixelHeight()) * at);
            const int across = (wide ? image->pixelHeight() : image->pixelWidth()) / 2;
            const Color pixel = wide ? image->pixel(along, across) : image->pixel(across, along);
            EXPECT_GT(pixel.green, 0.85) << "at " << at;
            EXPECT_LT(pixel.red, 0.1) << "at " << at;
            EXPECT_LT(pixel.blue, 0.1) << "at " << at;
            EXPECT_NEAR(pixel.alpha, 1, 0.01) << "at " << at;
        }
        ASSERT_TRUE(driver->tap("queue_close_button"));
        settle(0.5);
    }
}

} // namespace
} // namespace quoravel::test
