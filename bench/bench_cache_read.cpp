// Serving a fully cached item the way the media engine reads it: a reader
// thread (standing in for the engine's stream thread) opens a custom-scheme
// stream under the "streaming" scheme and reads it to its end, the main loop
// serving its loading requests through the resource loader and the item's
// download data. Against it, in the same run and taking turns with it item
// by item, a raw read of the same bytes from the same segment file in the
// same chunk size on a thread of its own.
// Timed from the first read, after the open (which waits on the main loop
// once for the content information). Counters (median, min and max over the
// passes):
//   ratio_*       raw time over the cache's (goal: at least 0.9),
//   busy_ratio_*  the same with the main loop busy 50 ms at a time,
//   busy_vs_idle_* the cache's time with the loop idle over its time with it
//                  busy (1: a busy main loop does not slow the read),
//   busy_vs_spun_raw_* the raw read's time with another thread spinning as
//                  the busy loop does over the cache's time with the loop
//                  busy (1: the busy loop costs the cache no more than any
//                  spinning thread costs a raw read on this machine),
//   spun_raw_vs_raw_* the raw read's time alone over its time beside that
//                  spinning thread (what the machine itself loses to it),
//   stalled_ratio_*, stalled_vs_idle_* the same with the loop blocked 50 ms
//                  at a time without using a processor,
//   busy_longest_read_ms_* the longest single read with the loop busy or
//                  stalled (a read that waited on the loop takes some 50 ms),
//   loop_requests_per_read_* loading requests the main loop served per
//                  whole read of the item, the open's included (goal: 1),
//   busy_reader_waits_per_read_* how often the reader thread gave up its
//                  processor to wait, per read of the item with the loop busy
//                  or stalled (0: it never waited on the loop, nor on
//                  anything else),
//   busy_vs_idle_cpu_* the reader's processor time with the loop idle over
//                  its time with the loop busy (1: the same work),
//   idle_longest_read_ms_*, *_reader_preemptions_per_read_* the longest
//                  single read with the loop idle, and how often the
//                  reader's processor was taken from it.
// On a machine whose processors are all taken, a busy main loop is one more
// thread that wants one: busy_vs_idle then also counts the share of the
// processor it takes from the reader (seen as preemptions, not waits), which
// no serving path avoids; stalled_vs_idle is the figure without it, and
// busy_vs_spun_raw the figure with the same share taken from both sides.
// QUORAVEL_BENCH_SMOKE=1 uses a few megabytes.

#include "Cache/DataCache.h"
#include "Cache/DownloadData.h"
#include "Cache/OpenDataSegments.h"
#include "Cache/ResourceLoader.h"
#include "SteppedRemote.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/CustomSchemeStream.h"
#include "platform/media/MediaAsset.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace quoravel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::SteppedDownload;
using bench::SteppedDownloader;

std::int64_t itemSize() { return bench::smoke() ? 4'000'000 : 200'000'000; }

const std::shared_ptr<const bench::Remote>& remote() {
    static auto made = [] {
        auto out = std::make_shared<bench::Remote>();
        out->content.resize(static_cast<std::size_t>(itemSize()));
        std::mt19937_64 random(11);
        for (std::size_t i = 0; i + 8 <= out->content.size(); i += 8) {
            auto v = random();
            std::memcpy(out->content.data() + i, &v, 8);
        }
        return std::shared_ptr<const bench::Remote>(std::move(out));
    }();
    return made;
}

// The readers are the engine: the loader's data is opened without an item,
// and nothing here is about the engine's own load.
constexpr const char* itemURL = "https://bench.test/cached";

// Passes the asset's requests on to the loader, counting them.
class CountingDelegate final : public platform::AssetResourceLoaderDelegate {
public:
    explicit CountingDelegate(std::shared_ptr<ResourceLoader> loader) : loader_(std::move(loader)) {}
    bool shouldWaitForLoadingOfRequestedResource(platform::AssetResourceLoader& owner,
                                                 const std::shared_ptr<platform::ResourceLoadingRequest>& request) override {
        ++requests;
        return loader_->shouldWaitForLoadingOfRequestedResource(owner, request);
    }
    void didCancelLoadingRequest(platform::AssetResourceLoader& owner,
                                 const std::shared_ptr<platform::ResourceLoadingRequest>& request) override {
        loader_->didCancelLoadingRequest(owner, request);
    }
    int requests = 0;

private:
    std::shared_ptr<ResourceLoader> loader_;
};

std::shared_ptr<DataCache> openCache(const fs::path& folder) {
    auto cache = DataCache::make(folder.string(), std::make_shared<DownloadData::Factory>(),
                                 std::make_shared<OpenDataSegments>(), nullptr);
    if (!cache) {
        std::fprintf(stderr, "could not open the cache\n");
        std::exit(1);
    }
    return *cache;
}

// With the loop busy or stalled the reader's open waits for the loop's turn,
// some 50 ms, and a thread just woken from a long wait reads more slowly at
// first than one that never slept (it may wake on another processor, its
// caches cold). Every reader, the raw one too, pauses as long before its
// timed reads, so all of them start from the same state.
void wakeAfterPause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// Opens the stream and reads it whole in `chunk`-sized reads on a thread of
// its own while `turn` keeps the main loop going; the bytes read, and the
// seconds from the first read to the last byte.
struct StreamPass {
    std::int64_t bytes = 0;
    double seconds = -1;
    double longestRead = 0;
    std::uint64_t checksum = 0;
    // The reader thread's processor time over the timed reads, and how often
    // it gave up its processor to wait (for the main loop or anything else)
    // or had it taken away.
    double cpuSeconds = 0;
    long waits = 0;
    long preemptions = 0;
};

struct ThreadUsage {
    double cpuSeconds;
    long waits;
    long preemptions;
    static ThreadUsage now() {
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw, usage.ru_nivcsw};
    }
};

StreamPass streamPass(platform::RunLoop& loop, const std::shared_ptr<platform::MediaAsset>& asset, std::size_t chunk,
                      const std::function<void()>& turn, bool sum) {
    std::atomic<bool> done{false};
    StreamPass pass;
    std::thread reader([&] {
        std::vector<char> buffer(chunk);
        auto stream = std::make_shared<platform::CustomSchemeStream>(asset->url(), asset, loop, std::chrono::seconds(60));
        std::int64_t n = 0;
        const bool opened = stream->open();
        // The open waits on the main loop once, for the content information;
        // the reads of the cached bytes are what is timed.
        wakeAfterPause();
        const auto usageBefore = ThreadUsage::now();
        const auto start = Clock::now();
        auto readStart = start;
        if (opened)
            while ((n = stream->read(buffer.data(), buffer.size())) > 0) {
                const auto now = Clock::now();
                pass.longestRead = std::max(pass.longestRead, std::chrono::duration<double>(now - readStart).count());
                readStart = now;
                benchmark::DoNotOptimize(buffer.data());
                if (sum)
                    for (std::int64_t i = 0; i < n; ++i)
                        pass.checksum = pass.checksum * 131 + static_cast<unsigned char>(buffer[i]);
                pass.bytes += n;
            }
        pass.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const auto usageAfter = ThreadUsage::now();
        pass.cpuSeconds = usageAfter.cpuSeconds - usageBefore.cpuSeconds;
        pass.waits = usageAfter.waits - usageBefore.waits;
        pass.preemptions = usageAfter.preemptions - usageBefore.preemptions;
        stream->abort();
        done = true;
        loop.post([] {}); // wakes the loop below
    });
    while (!done)
        turn();
    reader.join();
    loop.runOnce();
    return pass;
}

// Raw: pread(2) of the stored bytes in `chunk`-sized pieces on a thread,
// from an open file, as the stream's reader has one.
double rawPass(const fs::path& file, std::int64_t headerWidth, std::int64_t size, std::size_t chunk) {
    double seconds = 0;
    std::thread reader([&] {
        std::vector<char> buffer(chunk);
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        wakeAfterPause();
        const auto start = Clock::now();
        std::int64_t total = 0;
        while (total < size) {
            ssize_t n = ::pread(fd, buffer.data(), std::min<std::int64_t>(chunk, size - total), headerWidth + total);
            if (n <= 0)
                break;
            benchmark::DoNotOptimize(buffer.data());
            total += n;
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ::close(fd);
    });
    reader.join();
    return seconds;
}

// The item, downloaded once through the cache into `folder`.
void fill(const fs::path& folder) {
    platform::RunLoop loop;
    platform::MainRunLoopScope scope(loop);
    auto downloader = std::make_shared<SteppedDownloader>(remote(), itemURL);
    auto loader = ResourceLoader::make(openCache(folder), downloader, "bench", ResourceLoader::RequestPriority::firstInFirstOut);
    loader->openData();
    auto asset = platform::MediaAsset::withURL("streaming://bench/cached");
    asset->resourceLoader().setDelegate(loader);
    std::shared_ptr<SteppedDownload> download;
    auto pass = streamPass(
        loop, asset, 1 << 20,
        [&] {
            if (!download || download->state() != DownloadState::downloading)
                download = downloader->running();
            if (download)
                download->step(1 << 20);
            loop.runOnce(download ? platform::Duration::zero() : platform::Duration(std::chrono::milliseconds(1)));
        },
        false);
    asset->resourceLoader().setDelegate({});
    if (pass.bytes != itemSize()) {
        std::fprintf(stderr, "the item did not download whole\n");
        std::exit(1);
    }
}

// The one segment file that holds the item.
fs::path segmentFile(const fs::path& folder) {
    fs::path largest;
    std::uintmax_t size = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.file_size() > size) {
            size = entry.file_size();
            largest = entry.path();
        }
    return largest;
}

void BM_CachedStreamRead_vsRawRead(benchmark::State& state) {
    const auto chunk = static_cast<std::size_t>(state.range(0));
    bench::TempFolder folder("cache-read");
    fill(folder.path / "cache");
    const fs::path file = segmentFile(folder.path / "cache");
    const std::int64_t size = itemSize();
    const std::int64_t headerWidth = static_cast<std::int64_t>(fs::file_size(file)) - size;

    platform::RunLoop loop;
    platform::MainRunLoopScope scope(loop);
    // Anything asked of the remote would show as a download that never ends.
    auto downloader = std::make_shared<SteppedDownloader>(remote(), itemURL);
    auto loader = ResourceLoader::make(openCache(folder.path / "cache"), downloader, "bench",
                                       ResourceLoader::RequestPriority::firstInFirstOut);
    loader->openData();
    auto asset = platform::MediaAsset::withURL("streaming://bench/cached");
    auto counting = std::make_shared<CountingDelegate>(loader);
    asset->resourceLoader().setDelegate(counting);

    const auto idle = [&] { loop.runOnce(platform::Duration(std::chrono::milliseconds(5))); };
    // Every turn of the loop takes 50 ms of other work before it serves.
    const auto busy = [&] {
        loop.post([] {
            const auto until = Clock::now() + std::chrono::milliseconds(50);
            while (Clock::now() < until) {
            }
        });
        loop.runOnce();
    };
    // Every turn of the loop first stalls 50 ms without using a processor
    // (the busy loop above competes for one with the reader on a full machine).
    const auto stalled = [&] {
        loop.post([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
        loop.runOnce();
    };

    // Untimed: warms the page cache and checks the bytes.
    rawPass(file, headerWidth, size, chunk);
    auto check = streamPass(loop, asset, chunk, idle, true);
    std::uint64_t expected = 0;
    for (auto byte : remote()->content)
        expected = expected * 131 + byte;
    if (check.bytes != size || check.checksum != expected) {
        state.SkipWithError("the stream did not read the item's bytes");
        return;
    }

    // Each pass reads the item several times over, so that one preemption of
    // a reader on a shared machine weighs little; the raw reads and the three
    // loops take turns item by item (and the one going first rotates), so a
    // change in the machine's load falls on all five alike.
    const int times = bench::smoke() ? 1 : 6;
    std::vector<double> ratios, busyRatios, busyVsIdle, busyVsSpunRaw, spunRawVsRaw, stalledRatios, stalledVsIdle, cacheMBps, rawMBps,
        longestBusyRead, longestIdleRead, requestsPerRead, busyVsIdleCpu, busyWaits, idlePreemptions, busyPreemptions;
    int turn = 0;
    for (auto _ : state) {
        double raw = 0, spunRaw = 0;
        StreamPass quiet, loaded, held;
        quiet.seconds = loaded.seconds = held.seconds = 0;
        const auto add = [](StreamPass& sum, const StreamPass& one) {
            sum.bytes += one.bytes;
            sum.seconds += one.seconds;
            sum.longestRead = std::max(sum.longestRead, one.longestRead);
            sum.cpuSeconds += one.cpuSeconds;
            sum.waits += one.waits;
            sum.preemptions += one.preemptions;
        };
        const int requestsBefore = counting->requests;
        for (int t = 0; t < times; ++t, ++turn)
            for (int k = 0; k < 5; ++k) {
                switch ((k + turn) % 5) {
                case 0:
                    raw += rawPass(file, headerWidth, size, chunk);
                    break;
                case 4: {
                    std::atomic<bool> spinning{true};
                    std::thread spinner([&] {
                        while (spinning.load(std::memory_order_relaxed)) {
                        }
                    });
                    spunRaw += rawPass(file, headerWidth, size, chunk);
                    spinning = false;
                    spinner.join();
                    break;
                }
                case 1:
                    add(quiet, streamPass(loop, asset, chunk, idle, false));
                    break;
                case 2:
                    add(loaded, streamPass(loop, asset, chunk, busy, false));
                    break;
                default:
                    add(held, streamPass(loop, asset, chunk, stalled, false));
                    break;
                }
            }
        requestsPerRead.push_back(static_cast<double>(counting->requests - requestsBefore) / (3 * times));
        if (quiet.bytes != size * times || loaded.bytes != size * times || held.bytes != size * times) {
            state.SkipWithError("a pass did not read the whole item");
            return;
        }
        ratios.push_back(raw / quiet.seconds);
        busyRatios.push_back(raw / loaded.seconds);
        busyVsIdle.push_back(quiet.seconds / loaded.seconds);
        busyVsSpunRaw.push_back(spunRaw / loaded.seconds);
        spunRawVsRaw.push_back(raw / spunRaw);
        stalledRatios.push_back(raw / held.seconds);
        stalledVsIdle.push_back(quiet.seconds / held.seconds);
        longestBusyRead.push_back(std::max(loaded.longestRead, held.longestRead) * 1000);
        longestIdleRead.push_back(quiet.longestRead * 1000);
        busyVsIdleCpu.push_back(quiet.cpuSeconds / loaded.cpuSeconds);
        busyWaits.push_back(static_cast<double>(loaded.waits + held.waits) / (2 * times));
        idlePreemptions.push_back(static_cast<double>(quiet.preemptions) / times);
        busyPreemptions.push_back(static_cast<double>(loaded.preemptions) / times);
        cacheMBps.push_back(static_cast<double>(size) * times / 1e6 / quiet.seconds);
        rawMBps.push_back(static_cast<double>(size) * times / 1e6 / raw);
        state.SetIterationTime(quiet.seconds);
    }
    asset->resourceLoader().setDelegate({});
    if (downloader->running())
        state.SkipWithError("a fully cached item downloaded");
    bench::reportSpread(state, "ratio", ratios);
    bench::reportSpread(state, "busy_ratio", busyRatios);
    bench::reportSpread(state, "busy_vs_idle", busyVsIdle);
    bench::reportSpread(state, "busy_vs_spun_raw", busyVsSpunRaw);
    bench::reportSpread(state, "spun_raw_vs_raw", spunRawVsRaw);
    bench::reportSpread(state, "cache_MBps", cacheMBps);
    bench::reportSpread(state, "raw_MBps", rawMBps);
    bench::reportSpread(state, "stalled_ratio", stalledRatios);
    bench::reportSpread(state, "stalled_vs_idle", stalledVsIdle);
    bench::reportSpread(state, "busy_longest_read_ms", longestBusyRead);
    bench::reportSpread(state, "loop_requests_per_read", requestsPerRead);
    bench::reportSpread(state, "idle_longest_read_ms", longestIdleRead);
    bench::reportSpread(state, "busy_vs_idle_cpu", busyVsIdleCpu);
    bench::reportSpread(state, "busy_reader_waits_per_read", busyWaits);
    bench::reportSpread(state, "idle_reader_preemptions_per_read", idlePreemptions);
    bench::reportSpread(state, "busy_reader_preemptions_per_read", busyPreemptions);
    state.counters["item_MB"] = static_cast<double>(size) / 1e6;
}

BENCHMARK(BM_CachedStreamRead_vsRawRead)
    ->Arg(64 * 1024)
    ->Arg(1024 * 1024)
    ->Iterations(bench::smoke() ? 1 : 9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
