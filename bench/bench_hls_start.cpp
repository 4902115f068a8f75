// Load to first audio of a long streamed playlist (1,200 one-second
// segments; 120 in smoke mode) whose every segment redirects from its HTTPS origin to a second
// HTTPS origin, as a CDN's do, with a fixed delay on every request (a
// distant server), through the media layer (MpvMediaPlayer on the main run
// loop); against a bare libmpv client opening the same segments from a
// playlist that names them where they are (no redirects), in the same run.
// "ratio" is the layer's median over bare's; "requests_before_first_audio"
// counts what both servers were asked for the layer's load, the most of any
// round.
//
// BM_NextItemDuringReadAhead: a next item's load to its first audio while
// the item before it plays and is still read ahead (it played about 2 s,
// 0.5 s in smoke mode, of the same long playlist, each request 30 ms late, so
// its read-ahead is far from done), against the same next item loaded with
// nothing before it, in the same run and the same player. "ratio" is the
// first's median over the second's (the goal: within 1.2);
// "parts_read_at_switch" how many of the first item's segments had been
// asked for when the next was loaded, the fewest of any round.
//
// BM_HugePlaylistMemory: a playlist of a million one-second segments (100,000
// in smoke mode), loaded to its first audio and replaced, five rounds in
// one player, relayed (16 MB, served to the engine by the player) and left
// to the engine (past the size the player serves); the process's resident memory after each round against its
// anchor, the same after the first round (what lasts: the engine's threads,
// the relay, the allocator's arenas). "ratio" is the last round's over the
// first's, "growth_mb" the difference (the goal: within 1.3, no climb from
// round to round; what stays is freed memory amid pages still in use,
// which the allocator cannot give back: without the player giving memory
// back, the process held some 600 MB after five rounds against 420 after
// the first, nearly all of it freed).

#include "platform/foundation/RunLoop.h"
#include "platform/media/MediaItem.h"
#include "platform/media/MpvMediaPlayer.h"

#include "BenchSupport.h"
#include "devsupport/Ffmpeg.h"
#include "support/LoopbackServer.h"
#include "support/TestCertificates.h"

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <mpv/client.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quoravel::platform;
using quoravel::test::LoopbackRoute;
using quoravel::test::LoopbackServer;
using quoravel::test::TestCertificates;
namespace bench = quoravel::bench;
using Clock = std::chrono::steady_clock;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The playlist and its segments, made once per process.
struct Rendition {
    std::string playlist;
    std::vector<std::pair<std::string, std::string>> segments; // name, bytes
    std::vector<double> lengths; // seconds, by segment
    std::string error;
};

const Rendition& rendition() {
    static const Rendition made = [] {
        Rendition r;
        static bench::TempFolder folder("bench-hls-start");
        const int seconds = bench::smoke() ? 120 : 1200;
        // MP2 in MPEG-TS, one-second segments: made in a moment.
        std::filesystem::create_directories(folder.path / "hls");
        auto made = quoravel::devsupport::Ffmpeg::run(
            {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=" + std::to_string(seconds), "-c:a",
             "mp2", "-b:a", "32k", "-f", "segment", "-segment_time", "1", "-segment_format", "mpegts",
             "-segment_list", (folder.path / "list.csv").string(), "-segment_list_type", "csv",
             (folder.path / "hls" / "segment%04d.ts").string()});
        if (!made) {
            r.error = made.error();
            return r;
        }
        r.playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
        std::ifstream list(folder.path / "list.csv");
        for (std::string line; std::getline(list, line);) {
            const auto comma = line.find(',');
            const auto second = line.find(',', comma + 1);
            if (comma == std::string::npos || second == std::string::npos)
                continue;
            const std::string name = line.substr(0, comma);
            const double length =
                std::stod(line.substr(second + 1)) - std::stod(line.substr(comma + 1, second - comma - 1));
            r.playlist += "#EXTINF:" + std::to_string(length) + ",\n" + name + "\n";
            r.segments.emplace_back(name, readFile(folder.path / "hls" / name));
            r.lengths.push_back(length);
        }
        r.playlist += "#EXT-X-ENDLIST\n";
        return r;
    }();
    return made;
}

// A bare libmpv client trusting the loopback servers' authority.
class BareClient {
public:
    BareClient() {
        std::setlocale(LC_NUMERIC, "C");
        handle_ = mpv_create();
        const std::string authority = TestCertificates::shared().authorityCertificate().string();
        for (auto [name, value] :
             {std::pair<const char*, const char*>{"config", "no"}, {"load-scripts", "no"}, {"ytdl", "no"},
              {"osc", "no"}, {"terminal", "no"}, {"input-default-bindings", "no"}, {"vo", "null"}, {"vid", "no"},
              {"audio-display", "no"}, {"ao", "null"}, {"idle", "yes"}, {"keep-open", "yes"}, {"pause", "no"},
              {"tls-verify", "yes"}, {"tls-ca-file", authority.c_str()}})
            mpv_set_option_string(handle_, name, value);
        mpv_initialize(handle_);
        mpv_observe_property(handle_, 1, "time-pos", MPV_FORMAT_DOUBLE);
    }
    ~BareClient() { mpv_terminate_destroy(handle_); }

    // Seconds from the load to the first advanced clock; NaN when it never
    // got there.
    double load(const std::string& url) {
        const char* stop[] = {"stop", nullptr};
        mpv_command(handle_, stop);
        while (mpv_wait_event(handle_, 0.05)->event_id != MPV_EVENT_NONE) {
        }
        const auto start = Clock::now();
        const char* command[] = {"loadfile", url.c_str(), "replace", nullptr};
        mpv_command(handle_, command);
        while (true) {
            mpv_event* event = mpv_wait_event(handle_, 30);
            if (event->event_id == MPV_EVENT_NONE)
                return std::nan("");
            if (event->event_id == MPV_EVENT_END_FILE)
                return std::nan("");
            if (event->event_id == MPV_EVENT_PROPERTY_CHANGE) {
                auto* property = static_cast<mpv_event_property*>(event->data);
                if (property->format == MPV_FORMAT_DOUBLE && *static_cast<double*>(property->data) > 0)
                    break;
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Its read-ahead would go on beside the layer's load.
        mpv_command(handle_, stop);
        return seconds;
    }

private:
    mpv_handle* handle_;
};

// Seconds from the load of `item` to its first audio, with the player
// playing; none when it failed (`failure` says why) or never played.
std::optional<double> loadToFirstAudio(RunLoop& loop, MpvMediaPlayer& player, const std::shared_ptr<MediaItem>& item,
                                       std::string& failure) {
    const auto start = Clock::now();
    player.replaceCurrentItem(item);
    const bool reached = loop.runUntil(
        [&] {
            return item->status() == MediaItemStatus::Failed ||
                   (item->status() == MediaItemStatus::ReadyToPlay && player.currentTime().value_or(0) > 0);
        },
        std::chrono::seconds(60));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (item->status() == MediaItemStatus::Failed) {
        failure = item->error() ? item->error()->description : "failed";
        return std::nullopt;
    }
    if (!reached) {
        failure = "never played within 60 s";
        return std::nullopt;
    }
    return seconds;
}

// The media layer's player, on the current run loop, to the null output,
// trusting the loopback servers' authority.
std::shared_ptr<MpvMediaPlayer> layerPlayer() {
    MpvMediaPlayer::Options options;
    options.audioOutput = "null";
    options.tlsCaFile = TestCertificates::shared().authorityCertificate().string();
    return MpvMediaPlayer::create(options);
}

std::optional<double> layerLoad(RunLoop& loop, MpvMediaPlayer& player, const std::string& url) {
    player.replaceCurrentItem(nullptr);
    loop.runUntil([] { return false; }, std::chrono::milliseconds(50));
    player.setRate(1);
    std::string failure;
    return loadToFirstAudio(loop, player, MediaItem::withURL(url), failure);
}

void BM_LongPlaylistToFirstAudio(benchmark::State& state) {
    const auto delay = std::chrono::milliseconds(state.range(0));
    const auto& made = rendition();
    if (!made.error.empty()) {
        state.SkipWithError(("skipped: ffmpeg could not make the playlist: " + made.error).c_str());
        return;
    }
    LoopbackServer origin(TestCertificates::shared().localhostIdentity());
    LoopbackServer cdn(TestCertificates::shared().localhostIdentity());
    origin.route("GET", "/hls/index.m3u8",
                 LoopbackRoute{.body = made.playlist, .contentType = "application/vnd.apple.mpegurl", .delay = delay});
    cdn.route("GET", "/direct/index.m3u8",
              LoopbackRoute{.body = made.playlist, .contentType = "application/vnd.apple.mpegurl", .delay = delay});
    for (const auto& [name, bytes] : made.segments) {
        origin.route("GET", "/hls/" + name,
                     LoopbackRoute{.status = 302,
                                   .headers = {{"Location", cdn.url("/cdn/" + name) + "?expires=1&signature=ab"}},
                                   .delay = delay});
        const LoopbackRoute segment{.body = bytes, .contentType = "video/mp2t", .delay = delay};
        cdn.route("GET", "/cdn/" + name, segment);
        cdn.route("GET", "/direct/" + name, segment);
    }
    RunLoop loop;
    MainRunLoopScope scope(loop);
    auto player = layerPlayer();
    BareClient bare;
    std::vector<double> bareMs, layerMs;
    double requests = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        const double anchor = bare.load(cdn.url("/direct/index.m3u8"));
        // The layer's requests: all of the origin's, the CDN's under /cdn/.
        const auto layerRequests = [&] {
            std::size_t count = origin.requestCount();
            for (const auto& request : cdn.requests())
                count += request.path.starts_with("/cdn/") ? 1 : 0;
            return count;
        };
        const auto before = layerRequests();
        auto layer = layerLoad(loop, *player, origin.url("/hls/index.m3u8"));
        const std::size_t atFirstAudio = layerRequests() - before;
        if (!layer || std::isnan(anchor)) {
            state.SkipWithError(!layer ? "the player's item failed or never played"
                                       : "the bare client's load never played");
            break;
        }
        state.SetIterationTime(*layer);
        bareMs.push_back(anchor * 1000);
        layerMs.push_back(*layer * 1000);
        requests = std::max(requests, static_cast<double>(atFirstAudio));
        ++rounds;
        player->replaceCurrentItem(nullptr);
        loop.runUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    player->replaceCurrentItem(nullptr);
    bench::reportSpread(state, "bare_ms", bareMs);
    bench::reportSpread(state, "layer_ms", layerMs);
    if (rounds > 0) {
        state.counters["ratio"] = state.counters["layer_ms_median"] / state.counters["bare_ms_median"];
        state.counters["requests_before_first_audio"] = requests;
        state.counters["segments"] = static_cast<double>(made.segments.size());
    }
}

// 30 ms a request, and 100 ms (a distant CDN); one round in smoke mode.
BENCHMARK(BM_LongPlaylistToFirstAudio)
    ->Arg(30)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::smoke() ? 1 : 5);

void BM_NextItemDuringReadAhead(benchmark::State& state) {
    const auto delay = std::chrono::milliseconds(30);
    const auto played = std::chrono::milliseconds(bench::smoke() ? 500 : 2000);
    const auto& made = rendition();
    if (!made.error.empty()) {
        state.SkipWithError(("skipped: ffmpeg could not make the playlist: " + made.error).c_str());
        return;
    }
    // The first item, the whole playlist; the next, its first 20 segments
    // under a path of their own.
    constexpr std::size_t nextSegments = 20;
    LoopbackServer server(TestCertificates::shared().localhostIdentity());
    std::string nextPlaylist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (std::size_t i = 0; i < nextSegments && i < made.segments.size(); ++i)
        nextPlaylist += "#EXTINF:" + std::to_string(made.lengths[i]) + ",\n" + made.segments[i].first + "\n";
    nextPlaylist += "#EXT-X-ENDLIST\n";
    server.route("GET", "/first/index.m3u8",
                 LoopbackRoute{.body = made.playlist, .contentType = "application/vnd.apple.mpegurl", .delay = delay});
    server.route("GET", "/next/index.m3u8",
                 LoopbackRoute{.body = nextPlaylist, .contentType = "application/vnd.apple.mpegurl", .delay = delay});
    for (std::size_t i = 0; i < made.segments.size(); ++i) {
        const auto& [name, bytes] = made.segments[i];
        const LoopbackRoute segment{.body = bytes, .contentType = "video/mp2t", .delay = delay};
        server.route("GET", "/first/" + name, segment);
        if (i < nextSegments)
            server.route("GET", "/next/" + name, segment);
    }
    const auto firstSegmentsAsked = [&] {
        std::size_t count = 0;
        for (const auto& request : server.requests())
            count += request.path.starts_with("/first/") && request.path.ends_with(".ts") ? 1 : 0;
        return count;
    };

    RunLoop loop;
    MainRunLoopScope scope(loop);
    auto player = layerPlayer();
    player->setRate(1);
    // Stops what plays and waits until nothing more is asked of the server
    // for a while: the next load has nothing before it.
    const auto stopAndQuieten = [&] {
        player->replaceCurrentItem(nullptr);
        auto asked = server.requestCount();
        auto quietSince = Clock::now();
        const auto latest = Clock::now() + std::chrono::seconds(10);
        loop.runUntil(
            [&] {
                if (server.requestCount() != asked) {
                    asked = server.requestCount();
                    quietSince = Clock::now();
                }
                return Clock::now() - quietSince > std::chrono::milliseconds(300) || Clock::now() > latest;
            },
            std::chrono::seconds(11));
    };

    std::vector<double> freshMs, afterMs;
    double partsAtSwitch = std::numeric_limits<double>::infinity();
    for (auto _ : state) {
        std::string failure;
        stopAndQuieten();
        const auto fresh = loadToFirstAudio(loop, *player, MediaItem::withURL(server.url("/next/index.m3u8")), failure);
        if (!fresh) {
            state.SkipWithError(("the next item, loaded alone, did not play: " + failure).c_str());
            break;
        }
        stopAndQuieten();
        const auto before = firstSegmentsAsked();
        const auto first = loadToFirstAudio(loop, *player, MediaItem::withURL(server.url("/first/index.m3u8")), failure);
        if (!first) {
            state.SkipWithError(("the first item did not play: " + failure).c_str());
            break;
        }
        loop.runUntil([&] { return player->currentItem()->status() == MediaItemStatus::Failed; }, played);
        const auto asked = firstSegmentsAsked() - before;
        if (player->currentItem()->status() == MediaItemStatus::Failed || asked >= made.segments.size()) {
            state.SkipWithError(asked >= made.segments.size() ? "the first item had been read to its end before the next load"
                                                              : "the first item failed while it played");
            break;
        }
        const auto after = loadToFirstAudio(loop, *player, MediaItem::withURL(server.url("/next/index.m3u8")), failure);
        if (!after) {
            state.SkipWithError(("the next item, loaded while the one before was read ahead, did not play: " + failure).c_str());
            break;
        }
        state.SetIterationTime(*after);
        freshMs.push_back(*fresh * 1000);
        afterMs.push_back(*after * 1000);
        partsAtSwitch = std::min(partsAtSwitch, static_cast<double>(asked));
    }
    player->replaceCurrentItem(nullptr);
    bench::reportSpread(state, "fresh_ms", freshMs);
    bench::reportSpread(state, "after_read_ahead_ms", afterMs);
    if (!afterMs.empty()) {
        state.counters["ratio"] = state.counters["after_read_ahead_ms_median"] / state.counters["fresh_ms_median"];
        state.counters["parts_read_at_switch"] = partsAtSwitch;
        state.counters["parts"] = static_cast<double>(made.segments.size());
    }
}

// Nine rounds: the player's first one or two loads are cold, and the
// median of five then swung with them.
BENCHMARK(BM_NextItemDuringReadAhead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::smoke() ? 1 : 9);

// The process's resident memory, in bytes.
double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// The process's threads.
double threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stod(line.substr(8));
    return 0;
}

void BM_HugePlaylistMemory(benchmark::State& state) {
    const auto& made = rendition();
    if (!made.error.empty()) {
        state.SkipWithError(("skipped: ffmpeg could not make the playlist: " + made.error).c_str());
        return;
    }
    const std::size_t count = bench::smoke() ? 100000 : 1000000;
    const bool relayed = state.range(0) == 1;
    const std::size_t distinct = std::min<std::size_t>(made.segments.size(), 8);
    // Relayed: 16 bytes an entry, 16 MB in all, under the size past which
    // the player leaves a playlist to the engine; else some 30 bytes, past it.
    const auto nameOf = [&](std::size_t i) { return relayed ? std::to_string(i) + ".ts" : made.segments[i].first; };
    std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    playlist.reserve(count * 32);
    for (std::size_t i = 0; i < count; ++i)
        playlist += (relayed ? std::string("#EXTINF:1") : "#EXTINF:" + std::to_string(made.lengths[i % distinct])) +
                    ",\n" + nameOf(i % distinct) + "\n";
    playlist += "#EXT-X-ENDLIST\n";
    const double playlistMb = static_cast<double>(playlist.size()) / 1e6;
    LoopbackServer server(TestCertificates::shared().localhostIdentity());
    server.route("GET", "/huge/index.m3u8", LoopbackRoute{.body = std::move(playlist), .contentType = "application/vnd.apple.mpegurl"});
    for (std::size_t i = 0; i < distinct; ++i)
        server.route("GET", "/huge/" + nameOf(i), LoopbackRoute{.body = made.segments[i].second, .contentType = "video/mp2t"});

    RunLoop loop;
    MainRunLoopScope scope(loop);
    auto player = layerPlayer();
    player->setRate(1);
    std::vector<double> residentMb, threads, loadMs;
    const double residentBefore = residentBytes() / (1024.0 * 1024.0);
    for (auto _ : state) {
        std::string failure;
        auto item = MediaItem::withURL(server.url("/huge/index.m3u8"));
        const auto seconds = loadToFirstAudio(loop, *player, item, failure);
        if (!seconds) {
            state.SkipWithError(("the huge playlist did not play: " + failure).c_str());
            break;
        }
        state.SetIterationTime(*seconds);
        loadMs.push_back(*seconds * 1000);
        player->replaceCurrentItem(nullptr);
        item.reset();
        // The engine lets an item go on its own threads after the replace,
        // and the freed memory goes back to the system on another.
        loop.runUntil([] { return false; }, std::chrono::milliseconds(1000));
        residentMb.push_back(residentBytes() / (1024.0 * 1024.0));
        threads.push_back(threadCount());
    }
    player->replaceCurrentItem(nullptr);
    bench::reportSpread(state, "load_ms", loadMs);
    if (residentMb.size() >= 2) {
        state.counters["before_rss_mb"] = residentBefore;
        state.counters["first_round_rss_mb"] = residentMb.front();
        state.counters["last_round_rss_mb"] = residentMb.back();
        state.counters["growth_mb"] = residentMb.back() - residentMb.front();
        state.counters["ratio"] = residentMb.back() / residentMb.front();
        state.counters["first_round_threads"] = threads.front();
        state.counters["last_round_threads"] = threads.back();
        state.counters["segments"] = static_cast<double>(count);
        state.counters["playlist_mb"] = playlistMb;
    }
}

// Served to the engine by the player (its relay fetching each segment),
// and left to the engine.
BENCHMARK(BM_HugePlaylistMemory)
    ->ArgName("relayed")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::smoke() ? 2 : 5);

} // namespace

BENCHMARK_MAIN();
