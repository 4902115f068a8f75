#include "debug/CacheInspectorViewController.h"
#include "debug/CacheItemCell.h"
#include "debug/DebugPlayerViewController.h"
#include "debug/DebugScreenFixture.h"
#include "debug/DebugViewController.h"
#include "debug/DownloadManagerViewController.h"
#include "playback/SetwaveListItem.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Label.h"
#include "platform/ui/scroll/TableView.h"
#include "platform/ui/render/Renderer.h"

#include <cstdlib>
#include <filesystem>

namespace quoravel::test {
namespace {

using namespace platform::ui;
using render::Renderer;

// The debug screens over a cache in a half-downloaded state: one whole item,
// one half-downloaded item still open, and a download held by the server.
class DebugGallery : public DebugScreenFixture {
protected:
    void SetUp() override {
        const char* dir = std::getenv("QUORAVEL_GALLERY_DIR");
        if (!dir || !*dir)
            GTEST_SKIP() << "QUORAVEL_GALLERY_DIR is not set";
        out = dir;
        std::filesystem::create_directories(out);
    }
    void snapshot(const std::string& name) {
        settle(0.6);
        EXPECT_TRUE(Renderer::renderToPng(*window, out / (name + ".png")));
    }
    // A soft two-colour square, so the artwork reads as a picture.
    static platform::Image artwork() {
        const int size = 256;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                auto* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
                p[0] = static_cast<std::uint8_t>(40 + x * 160 / size);
                p[1] = static_cast<std::uint8_t>(70 + y * 100 / size);
                p[2] = static_cast<std::uint8_t>(150 + (size - x) * 80 / size);
                p[3] = 255;
            }
        return *platform::Image::fromRgba(size, size, std::move(pixels));
    }
    std::filesystem::path out;
};

TEST_F(DebugGallery, debugScreens_halfDownloadedCache) {
    fill("/dj-nova/night-drive/", static_cast<std::int64_t>(body.size()));
    auto open = fill("/mc-rowan/long-weekend/", 1572864);
    answerWith({.fault = LoopbackRoute::Fault::HoldBody});
    auto held = cache->data(URLDownloader::make(loopback.url(path), "/held/show/", manager), "/held/show/");
    auto sized = std::make_shared<bool>(false);
    held->start([sized](std::int64_t, std::optional<std::string>) { *sized = true; });
    waitUntil([&] { return *sized; });

    // The screens read the items' records and artwork from the service.
    const std::string key = "/mc-rowan/long-weekend/";
    auto record = clientSampleSetwave(key, "https://" + serviceHost() + "/pics");
    record["name"] = "Long Weekend";
    record["user"]["name"] = "MC Rowan";
    service.route("GET", key, LoopbackRoute{.body = record.dump(), .contentType = "application/json"});
    serveSetwave("/dj-nova/night-drive/", "Night Drive");
    service.route("GET", "/pics/640.jpg",
                  LoopbackRoute{.body = *artwork().jpegData(0.9), .contentType = "image/jpeg"});
    auto item = SetwaveListItem::make(StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/1.wav")), "1",
                                      key);
    queue->insertAsCurrentItem(item);
    media->makeItemReady(3600);
    media->advanceClock(1300);

    auto page = std::make_shared<ViewController>();
    show(page);
    auto screen = screens.debugScreens()();
    page->present(screen, Animated::No);
    // The rows of the two served items name their setwaves once the records land.
    auto& table = *screen->cacheInspectorViewController()->tableView();
    waitUntil([&] {
        settle(0.05);
        int named = 0;
        for (int row = 0; row < table.numberOfRows(0); ++row)
            if (auto cell = std::dynamic_pointer_cast<CacheItemCell>(table.cellForRow({0, row})))
                named += cell->titleLabel()->text() != "Loading...";
        return named >= 2;
    });
    snapshot("debug_cache_inspector");
    screen->setSelectedIndex(1);
    waitUntil([&] { return screen->debugPlayerViewController()->artworkView()->image() != nullptr; });
    snapshot("debug_player");
    // A desktop window wider than high.
    Screen::main().bounds = {0, 0, 900, 600};
    window->setFrame(Screen::main().bounds);
    snapshot("debug_player_landscape");
    Screen::main().bounds = {0, 0, 375, 667};
    window->setFrame(Screen::main().bounds);
    screen->setSelectedIndex(2);
    snapshot("debug_download_manager");
    held->stopDownloads();
}

} // namespace
} // namespace quoravel::test
