// Load-to-ready of one item three ways in the same passes: through the
// streaming cache's "streaming" scheme (resource loader, download data, the
// custom-scheme stream), the same URL loaded directly by the media layer, and
// a bare libmpv client that loads the URL and waits on mpv_wait_event itself.
// The item comes from a loopback HTTP server. "Cold" empties the cache before
// each pass (a first play, downloading); "warm" finds the item on disk.
// Time runs from asking for the item to its first playback restart (ready).
// Counters (median, min and max over the passes): "*_vs_bare" the time over
// bare libmpv's in the same pass (goal for the cache: at most 1.2), "*_ms"
// the times, "*_vs_bare_of_medians" the median time over bare libmpv's
// median, which one slow pass on a shared machine moves less, and
// "*_vs_bare_of_fastest" the fastest over bare libmpv's fastest: what each
// costs when nothing else on the machine gets in its way.

#include "Cache/DataCache.h"
#include "Cache/DownloadManager.h"
#include "Cache/OpenDataSegments.h"
#include "Cache/ResourceLoader.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MediaItem.h"
#include "platform/media/MpvMediaPlayer.h"

#include "BenchAudio.h"
#include "BenchSupport.h"
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <mpv/client.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>

namespace {

using namespace quoravel;
using namespace quoravel::platform;
using Clock = std::chrono::steady_clock;

bool waitReady(RunLoop& loop, const std::shared_ptr<MediaItem>& item) {
    return loop.runUntil([&] { return item->status() != MediaItemStatus::Unknown; }, std::chrono::seconds(20)) &&
           item->status() == MediaItemStatus::ReadyToPlay;
}

double directLoad(RunLoop& loop, MpvMediaPlayer& player, const std::string& url) {
    auto item = MediaItem::withURL(url);
    const auto start = Clock::now();
    player.replaceCurrentItem(item);
    const bool ready = waitReady(loop, item);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    player.replaceCurrentItem(nullptr);
    return ready ? seconds : std::nan("");
}

double cacheLoad(RunLoop& loop, MpvMediaPlayer& player, const ResourceLoader::Factory& factory,
                 const std::string& url) {
    const auto start = Clock::now();
    auto loader = factory.make(url, "/bench/tone/", ResourceLoader::RequestPriority::firstInFirstOut);
    std::shared_ptr<MediaItem> item;
    bool failed = false;
    loader->generatePlayerItem(
        [&](std::shared_ptr<MediaItem> made) {
            item = std::move(made);
            player.replaceCurrentItem(item);
        },
        [&](const Error&) { failed = true; });
    loop.runUntil([&] { return item || failed; }, std::chrono::seconds(20));
    const bool ready = item && waitReady(loop, item);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    player.replaceCurrentItem(nullptr);
    // Lets the engine's stream of the item go before the loader does.
    loop.runUntil([] { return false; }, std::chrono::milliseconds(20));
    return ready ? seconds : std::nan("");
}

void BM_LoadToReady_CacheVsDirectVsBare(benchmark::State& state) {
    const bool warm = state.range(0) == 1;
    // The tone comes over plain HTTP on loopback, which the loader takes as a
    // stream URL only when told to, as the test programs are.
    MediaItem::setStreamSourcesForTesting(MediaItem::StreamSources::AlsoPlainHttpToLoopback);
    bench::ToneServer server(bench::smoke() ? 1.0 : 30.0);
    bench::TempFolder folder("cache-load");
    RunLoop loop;
    MainRunLoopScope scope(loop);
    MpvMediaPlayer::Options options;
    options.audioOutput = "null";
    auto player = MpvMediaPlayer::create(options);
    player->setRate(0);
    bench::BareMpvClient bare;
    auto manager = DownloadManager::make(HttpSessionConfiguration{std::nullopt, PlainHttp::LoopbackOnly, std::nullopt});
    auto cache = DataCache::make((folder.path / "cache").string(), std::make_shared<DownloadData::Factory>(),
                                 std::make_shared<OpenDataSegments>(), manager);
    if (!cache) {
        state.SkipWithError("no cache");
        return;
    }
    ResourceLoader::Factory factory(*cache, manager);
    // Untimed: one load each, and the item on disk for the warm passes.
    bare.load(server.url(), false);
    directLoad(loop, *player, server.url());
    cacheLoad(loop, *player, factory, server.url());

    std::vector<double> cacheVsBare, directVsBare, cacheMs, directMs, bareMs;
    int pass = 0;
    for (auto _ : state) {
        if (!warm) {
            (*cache)->removeItemWithId("/bench/tone/");
        }
        double times[3] = {0, 0, 0};
        // Take turns going first, so none always meets a warm server.
        for (int k = 0; k < 3; ++k) {
            switch ((k + pass) % 3) {
            case 0:
                times[0] = cacheLoad(loop, *player, factory, server.url());
                break;
            case 1:
                times[1] = directLoad(loop, *player, server.url());
                break;
            default:
                times[2] = bare.load(server.url(), false);
                break;
            }
        }
        ++pass;
        if (std::isnan(times[0]) || std::isnan(times[1]) || std::isnan(times[2])) {
            state.SkipWithError("a load did not get ready");
            return;
        }
        cacheVsBare.push_back(times[0] / times[2]);
        directVsBare.push_back(times[1] / times[2]);
        cacheMs.push_back(times[0] * 1000);
        directMs.push_back(times[1] * 1000);
        bareMs.push_back(times[2] * 1000);
        state.SetIterationTime(times[0]);
    }
    bench::reportSpread(state, "cache_vs_bare", cacheVsBare);
    bench::reportSpread(state, "direct_vs_bare", directVsBare);
    bench::reportSpread(state, "cache_ms", cacheMs);
    bench::reportSpread(state, "direct_ms", directMs);
    bench::reportSpread(state, "bare_ms", bareMs);
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? std::nan("") : values[values.size() / 2];
    };
    state.counters["cache_vs_bare_of_medians"] = median(cacheMs) / median(bareMs);
    state.counters["direct_vs_bare_of_medians"] = median(directMs) / median(bareMs);
    auto fastest = [](const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); };
    if (!bareMs.empty()) {
        state.counters["cache_vs_bare_of_fastest"] = fastest(cacheMs) / fastest(bareMs);
        state.counters["direct_vs_bare_of_fastest"] = fastest(directMs) / fastest(bareMs);
    }
}

BENCHMARK(BM_LoadToReady_CacheVsDirectVsBare)
    ->ArgName("warm")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(bench::smoke() ? 1 : 21)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
