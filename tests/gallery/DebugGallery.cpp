#include "debug/CacheInspectorViewController.h"
#include "debug/DebugPlayerViewController.h"
#include "debug/DebugScreenFixture.h"
#include "debug/DebugViewController.h"
#include "debug/DownloadManagerViewController.h"
#include "playback/SetwaveListItem.h"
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

    auto item = SetwaveListItem::make(StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/1.wav")), "1",
                                      "/mc-rowan/long-weekend/");
    item->setwaveName = "Long Weekend";
    item->userName = "MC Rowan";
    queue->insertAsCurrentItem(item);
    media->makeItemReady(3600);
    media->advanceClock(1300);

    auto page = std::make_shared<ViewController>();
    show(page);
    auto screen = debugViewControllerFactory({player, cache, openSegments, manager})();
    page->present(screen, Animated::No);
    snapshot("debug_cache_inspector");
    screen->setSelectedIndex(1);
    snapshot("debug_player");
    screen->setSelectedIndex(2);
    snapshot("debug_download_manager");
    held->stopDownloads();
}

} // namespace
} // namespace quoravel::test
