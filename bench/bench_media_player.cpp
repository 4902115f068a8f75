// Load-to-ready and load-to-first-progress of a loopback HTTP stream through
// the media layer (MpvMediaPlayer on the main run loop), against a bare
// libmpv client that loads the same URL and waits on mpv_wait_event itself.
// Both run in the same iterations; "bare_ms_*" and "layer_ms_*" are the
// median, fastest and slowest load, "ratio" the layer's median over bare's.

#include "platform/foundation/RunLoop.h"
#include "platform/media/MediaItem.h"
#include "platform/media/MpvMediaPlayer.h"

#include "BenchAudio.h"
#include "BenchSupport.h"
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <mpv/client.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quoravel::platform;
namespace bench = quoravel::bench;
using Clock = std::chrono::steady_clock;

// Seconds from load to ready (or first progress); an item that fails or never
// gets there is no figure: nullopt.
std::optional<double> layerLoad(RunLoop& loop, MpvMediaPlayer& player, const std::string& url, bool untilProgress) {
    // The previous item goes first, untimed, as the bare client's does.
    player.replaceCurrentItem(nullptr);
    loop.runUntil([] { return false; }, std::chrono::milliseconds(50));
    player.setRate(untilProgress ? 1 : 0);
    auto item = MediaItem::withURL(url);
    const auto start = Clock::now();
    player.replaceCurrentItem(item);
    const bool reached = loop.runUntil(
        [&] {
            if (item->status() == MediaItemStatus::Failed)
                return true;
            if (item->status() != MediaItemStatus::ReadyToPlay)
                return false;
            return !untilProgress || player.currentTime().value_or(0) > 0;
        },
        std::chrono::seconds(10));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!reached || item->status() == MediaItemStatus::Failed)
        return std::nullopt;
    return seconds;
}

void run(benchmark::State& state, bool untilProgress) {
    // The tone comes over plain HTTP on loopback, which the player takes as a
    // stream URL only when told to, as the test programs are.
    MediaItem::setStreamSourcesForTesting(MediaItem::StreamSources::AlsoPlainHttpToLoopback);
    bench::ToneServer server(bench::smoke() ? 1.0 : 5.0);
    RunLoop loop;
    MainRunLoopScope scope(loop);
    MpvMediaPlayer::Options options;
    options.audioOutput = "null";
    auto player = MpvMediaPlayer::create(options);
    bench::BareMpvClient bare;
    std::vector<double> bareMs, layerMs;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        // Alternate which goes first, so neither always meets a warm server.
        double anchor = 0;
        std::optional<double> layer;
        if (rounds % 2 == 0) {
            anchor = bare.load(server.url(), untilProgress);
            layer = layerLoad(loop, *player, server.url(), untilProgress);
        } else {
            layer = layerLoad(loop, *player, server.url(), untilProgress);
            anchor = bare.load(server.url(), untilProgress);
        }
        if (!layer || std::isnan(anchor)) {
            state.SkipWithError(!layer ? "the player's item failed or never got ready"
                                       : "the bare client's load did not get ready");
            break;
        }
        state.SetIterationTime(*layer);
        bareMs.push_back(anchor * 1000);
        layerMs.push_back(*layer * 1000);
        ++rounds;
    }
    player->replaceCurrentItem(nullptr);
    // Medians: a load takes tens of milliseconds, and one that waited for a
    // processor on a busy machine would move a mean far.
    bench::reportSpread(state, "bare_ms", bareMs);
    bench::reportSpread(state, "layer_ms", layerMs);
    if (rounds > 0)
        state.counters["ratio"] = state.counters["layer_ms_median"] / state.counters["bare_ms_median"];
}

void BM_LoadToReady(benchmark::State& state) { run(state, false); }
void BM_LoadToFirstProgress(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_LoadToReady)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadToFirstProgress)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
