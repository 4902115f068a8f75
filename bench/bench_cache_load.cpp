// Load-to-ready of one item three ways in the same passes: through the
// streaming cache's "streaming" scheme (resource loader, download data, the
// custom-scheme stream), the same URL loaded directly by the media layer, and
// a bare libmpv client that loads the URL and waits on mpv_wait_event itself.
// The item comes from a loopback HTTP server. "Cold" empties the cache before
// each pass (a first play, downloading); "warm" finds the item on disk.
// Time runs from asking for the item to its first playback restart (ready).
// Counters (median, min and max over the passes): "*_vs_bare" the time over
// bare libmpv's (goal for the cache: at most 1.2), "*_ms" the times.

#include "Cache/DataCache.h"
#include "Cache/DownloadManager.h"
#include "Cache/OpenDataSegments.h"
#include "Cache/ResourceLoader.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MediaItem.h"
#include "platform/media/MpvMediaPlayer.h"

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

void putLE(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string sineWav(double seconds) {
    const int rate = 44100;
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::string out = "RIFF";
    putLE(out, 36 + frames * 2, 4);
    out += "WAVEfmt ";
    putLE(out, 16, 4);
    putLE(out, 1, 2);
    putLE(out, 1, 2);
    putLE(out, rate, 4);
    putLE(out, rate * 2, 4);
    putLE(out, 2, 2);
    putLE(out, 16, 2);
    out += "data";
    putLE(out, frames * 2, 4);
    for (std::uint32_t n = 0; n < frames; ++n)
        putLE(out, static_cast<std::uint16_t>(std::lround(16000 * std::sin(2 * std::numbers::pi * 440 * n / rate))), 2);
    return out;
}

class Server {
public:
    Server() : wav_(sineWav(quoravel::bench::smoke() ? 1.0 : 30.0)) {
        server_.Get("/tone.wav", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Accept-Ranges", "bytes");
            res.set_content(wav_, "audio/wav");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~Server() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tone.wav"; }

private:
    std::string wav_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// The anchor: libmpv driven directly, with the layer's engine settings.
class BareClient {
public:
    BareClient() {
        std::setlocale(LC_NUMERIC, "C");
        handle_ = mpv_create();
        for (auto [name, value] : {std::pair{"config", "no"}, {"load-scripts", "no"}, {"ytdl", "no"}, {"osc", "no"},
                                   {"load-stats-overlay", "no"}, {"load-osd-console", "no"},
                                   {"load-auto-profiles", "no"}, {"vo", "null"}, {"vid", "no"}, {"ao", "null"},
                                   {"idle", "yes"}, {"keep-open", "yes"}, {"pause", "yes"}})
            mpv_set_option_string(handle_, name, value);
        mpv_initialize(handle_);
    }
    ~BareClient() { mpv_terminate_destroy(handle_); }

    double load(const std::string& url) {
        const auto start = Clock::now();
        const char* command[] = {"loadfile", url.c_str(), "replace", nullptr};
        mpv_command(handle_, command);
        bool loaded = false;
        while (true) {
            mpv_event* event = mpv_wait_event(handle_, 10);
            if (event->event_id == MPV_EVENT_NONE)
                return std::nan("");
            if (event->event_id == MPV_EVENT_FILE_LOADED)
                loaded = true;
            if (event->event_id == MPV_EVENT_PLAYBACK_RESTART && loaded)
                break;
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    mpv_handle* handle_ = nullptr;
};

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

void report(benchmark::State& state, const std::string& name, std::vector<double> values) {
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    state.counters[name + "_median"] = values[values.size() / 2];
    state.counters[name + "_min"] = values.front();
    state.counters[name + "_max"] = values.back();
}

void BM_LoadToReady_CacheVsDirectVsBare(benchmark::State& state) {
    const bool warm = state.range(0) == 1;
    Server server;
    bench::TempFolder folder("cache-load");
    RunLoop loop;
    MainRunLoopScope scope(loop);
    MpvMediaPlayer::Options options;
    options.audioOutput = "null";
    auto player = MpvMediaPlayer::create(options);
    player->setRate(0);
    BareClient bare;
    auto manager = DownloadManager::make(HttpSessionConfiguration{std::nullopt, PlainHttp::LoopbackOnly});
    auto cache = DataCache::make((folder.path / "cache").string(), std::make_shared<DownloadData::Factory>(),
                                 std::make_shared<OpenDataSegments>(), manager);
    if (!cache) {
        state.SkipWithError("no cache");
        return;
    }
    ResourceLoader::Factory factory(*cache, manager);
    // Untimed: one load each, and the item on disk for the warm passes.
    bare.load(server.url());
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
                times[2] = bare.load(server.url());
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
    report(state, "cache_vs_bare", cacheVsBare);
    report(state, "direct_vs_bare", directVsBare);
    report(state, "cache_ms", cacheMs);
    report(state, "direct_ms", directMs);
    report(state, "bare_ms", bareMs);
}

BENCHMARK(BM_LoadToReady_CacheVsDirectVsBare)
    ->ArgName("warm")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(bench::smoke() ? 1 : 9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
