// Ingest of a stream through the streaming cache: 64 KiB chunks arrive from
// the network stand-in, each goes through the segment (appended to its
// file), the download data and the resource loader, which hands the bytes
// on to the media engine's pending loading requests. The engine side is
// real: custom-scheme streams read on their own threads, as libmpv's would.
//
// BM_Ingest/<readers>/<priority>: 1 or 8 engine readers, each reading the
// whole stream (so 1 or 8 requests are pending at any time); priority 0 is
// first-in-first-out, 1 simultaneous. Time runs from the first chunk until
// every reader has the whole stream.
//
// The anchor is measured in the same run, once before and once after each
// pass (the better of the two, since the page cache's write-back makes a
// single run jumpy): a raw write(2) of the same bytes in the same 64 KiB
// chunks with as many threads as the pass has readers reading them back in
// parallel, in 64 KiB chunks, as they land (every reader must receive every
// byte, whatever the pipeline). "vs_raw" is anchor time / pipeline time,
// with its median, min and max over the passes (goal: a median of at least
// 0.8); "vs_raw_write" the same against the write alone.
//
// 200 MB; QUORAVEL_BENCH_SMOKE=1 uses 4 MB.

#include "Cache/ByteRangeDownloader.h"
#include "Cache/DataCache.h"
#include "Cache/DownloadData.h"
#include "Cache/DownloadDelegate.h"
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
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace quoravel;
using bench::SteppedDownload;
using bench::SteppedDownloader;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t chunk = 64 * 1024;

std::int64_t streamSize() {
    return bench::smoke() ? 4'000'000 : 200'000'000;
}

const std::shared_ptr<const bench::Remote>& remote() {
    static auto made = [] {
        auto out = std::make_shared<bench::Remote>();
        out->content.resize(static_cast<std::size_t>(streamSize()));
        std::mt19937_64 random(5);
        for (std::size_t i = 0; i + 8 <= out->content.size(); i += 8) {
            auto v = random();
            std::memcpy(out->content.data() + i, &v, 8);
        }
        return std::shared_ptr<const bench::Remote>(std::move(out));
    }();
    return made;
}

const std::vector<std::uint8_t>& remoteBytes() {
    return remote()->content;
}

struct Anchor {
    double write = 0;
    double total = 0; // the write and the reads
};

// A raw write of the stream to a new file in `folder`, with `readers`
// threads reading the written bytes back in parallel as they land, each
// every byte once: the limit of any pipeline that writes the stream once and
// hands it to that many readers. Its time runs until the last reader is done.
Anchor anchorSeconds(const fs::path& folder, int readers) {
    const auto& bytes = remoteBytes();
    const auto size = bytes.size();
    auto path = folder / "raw.bin";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        std::abort();
    std::atomic<std::size_t> written{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r)
        threads.emplace_back([&] {
            std::vector<char> buffer(chunk);
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            for (std::size_t at = 0; at < size;) {
                std::size_t ready = written.load(std::memory_order_acquire);
                if (ready <= at) {
                    std::this_thread::yield();
                    continue;
                }
                auto n = std::min<std::size_t>(chunk, ready - at);
                auto got = ::pread(fd, buffer.data(), n, static_cast<off_t>(at));
                if (got <= 0)
                    std::abort();
                at += static_cast<std::size_t>(got);
            }
        });
    auto start = Clock::now();
    go.store(true, std::memory_order_release);
    for (std::size_t at = 0; at < size; at += chunk) {
        auto n = std::min<std::size_t>(chunk, size - at);
        if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n))
            std::abort();
        written.store(at + n, std::memory_order_release);
    }
    double writeSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& thread : threads)
        thread.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    fs::remove(path);
    return {writeSeconds, seconds};
}

// One pass of the stream through the pipeline; its time, or a negative
// value when a reader did not get every byte.
double pipelineSeconds(const fs::path& folder, int readers, ResourceLoader::RequestPriority priority) {
    const auto& content = remoteBytes();
    platform::RunLoop loop;
    platform::MainRunLoopScope scope(loop);
    auto cache = DataCache::make((folder / "cache").string(), std::make_shared<DownloadData::Factory>(),
                                 std::make_shared<OpenDataSegments>(), nullptr);
    if (!cache)
        std::abort();
    // The readers are the engine: the loader's data, with no duration probe.
    auto downloader = std::make_shared<SteppedDownloader>(remote(), "https://bench.test/stream");
    auto loader = ResourceLoader::make(*cache, downloader, "bench", priority);
    loader->openData();
    auto asset = platform::MediaAsset::withURL("streaming://bench/stream");
    asset->resourceLoader().setDelegate(loader);

    std::atomic<int> done{0};
    std::atomic<bool> failed{false};
    std::vector<std::shared_ptr<platform::CustomSchemeStream>> streams;
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (int r = 0; r < readers; ++r) {
        streams.push_back(
            std::make_shared<platform::CustomSchemeStream>(asset->url(), asset, loop, std::chrono::seconds(60)));
        threads.emplace_back([&, stream = streams.back()] {
            std::vector<char> buffer(chunk);
            std::int64_t total = 0, n = 0;
            if (stream->open())
                while ((n = stream->read(buffer.data(), buffer.size())) > 0)
                    total += n;
            if (total != static_cast<std::int64_t>(content.size()))
                failed = true;
            ++done;
            loop.post([] {}); // wakes the loop below
        });
    }
    std::shared_ptr<SteppedDownload> download;
    while (done < readers) {
        if (!download || download->state() != DownloadState::downloading)
            download = downloader->running();
        if (download)
            download->step(chunk);
        // With nothing to step, wait for the readers' next requests.
        loop.runOnce(download ? platform::Duration::zero() : platform::Duration(std::chrono::milliseconds(1)));
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& thread : threads)
        thread.join();
    asset->resourceLoader().setDelegate({});
    return failed ? -1 : seconds;
}

void BM_Ingest(benchmark::State& state) {
    const int readers = static_cast<int>(state.range(0));
    const auto priority = state.range(1) == 0 ? ResourceLoader::RequestPriority::firstInFirstOut
                                              : ResourceLoader::RequestPriority::simultaneous;
    const auto& content = remoteBytes();
    std::vector<double> ratios, writeRatios;
    double total = 0;
    for (auto _ : state) {
        bench::TempFolder folder("ingest");
        Anchor before = anchorSeconds(folder.path, readers);
        double pipeline = pipelineSeconds(folder.path, readers, priority);
        Anchor after = anchorSeconds(folder.path, readers);
        if (pipeline < 0) {
            state.SkipWithError("a reader did not get the whole stream");
            break;
        }
        ratios.push_back(std::min(before.total, after.total) / pipeline);
        writeRatios.push_back(std::min(before.write, after.write) / pipeline);
        total += pipeline;
    }
    if (ratios.empty())
        return;
    bench::reportSpread(state, "vs_raw", ratios);
    bench::reportSpread(state, "vs_raw_write", writeRatios);
    state.counters["MB_per_s"] =
        static_cast<double>(content.size()) * static_cast<double>(ratios.size()) / 1e6 / total;
}

} // namespace

BENCHMARK(BM_Ingest)
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->Iterations(bench::smoke() ? 1 : 7)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
