// The segment bookkeeping of one cached item under a listener who seeks a lot.
//
// BM_SeekStorm: random seeks split the file into segments, downloads fill
// them, then the gaps close from the end of the file towards its start (the
// order that makes naive merging copy the most). The cache runs on a real
// main loop, turned between deliveries as the program's would be, so the
// merge worker's results come back as they would. Counters: bytes copied by
// merges per byte cached (goal: at most 1), the longest single main-loop call
// into the cache or turn of the loop ("longest_main_loop_call_ms", goal: at
// most 8 ms), and the whole storm, until every merge is done, against a raw
// sequential write of the same bytes in the same run. The item must read
// back whole and right at the end.
//
// BM_RandomRead: 4 KiB reads (into the caller's buffer) at random offsets of
// an item held in 1, 10, 100 and 1000 segments, against pread(2) of the same
// bytes from one file in the same run. The per-read cost must not grow faster than the logarithm of the
// segment count.
//
// QUORAVEL_BENCH_SMOKE=1 uses small sizes.

#include "Cache/ByteRangeDownloader.h"
#include "Cache/DataReader.h"
#include "Cache/DataWriter.h"
#include "Cache/DownloadData.h"
#include "Cache/DownloadDelegate.h"
#include "Cache/OpenDataSegments.h"
#include "SteppedRemote.h"
#include "platform/foundation/RunLoop.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace quoravel;
using bench::Remote;
using bench::SteppedDownloader;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> remoteBytes(std::int64_t size) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::mt19937_64 random(11);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

std::shared_ptr<DownloadDataSegment::Factory> factoryFor(const fs::path& folder, std::shared_ptr<ByteRangeDownloader> downloader) {
    auto factory = std::make_shared<DownloadDataSegment::Factory>();
    factory->dataWriter = std::make_shared<DataWriter>(folder.string(), "id");
    factory->urlDownloader = std::move(downloader);
    factory->openDataSegments = std::make_shared<OpenDataSegments>();
    return factory;
}

// Also keeps in `longestCall` the longest single write(2): what the file
// system alone makes a writer wait on this machine at this moment.
double rawWrite(const fs::path& file, const std::vector<std::uint8_t>& bytes, std::int64_t chunk, double& longestCall) {
    auto start = Clock::now();
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (std::size_t at = 0; at < bytes.size();) {
        auto n = std::min<std::size_t>(static_cast<std::size_t>(chunk), bytes.size() - at);
        auto callStart = Clock::now();
        if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n))
            break;
        longestCall = std::max(longestCall, std::chrono::duration<double>(Clock::now() - callStart).count());
        at += n;
    }
    ::close(fd);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_SeekStorm(benchmark::State& state) {
    const std::int64_t size = bench::smoke() ? 4ll * 1024 * 1024 : 64ll * 1024 * 1024;
    const int seeks = bench::smoke() ? 40 : static_cast<int>(state.range(0));
    const std::int64_t chunk = 64 * 1024;
    auto remote = std::make_shared<Remote>();
    remote->content = remoteBytes(size);

    double copiedPerByte = 0, longestStall = 0, storm = 0, raw = 0;
    double longestSeek = 0, longestDelivery = 0, longestStart = 0, longestTurn = 0, longestCpu = 0;
    double longestRawWrite = 0;
    std::size_t mostSegments = 0, calls = 0, callsOver8ms = 0;
    std::vector<double> passLongests;
    for (auto _ : state) {
        bench::TempFolder folder("storm");
        raw += rawWrite(folder.path / "raw", remote->content, chunk, longestRawWrite);
        platform::RunLoop loop;
        platform::MainRunLoopScope scope(loop);
        double passLongest = 0;

        auto downloader = std::make_shared<SteppedDownloader>(remote, "https://example.test/a");
        auto data = DownloadData::make({}, factoryFor(folder.path / "item", downloader), false);
        auto stormStart = Clock::now();
        auto timed = [&](double& longest, auto&& call) {
            auto start = Clock::now();
            double cpuStart = threadSeconds();
            call();
            double took = std::chrono::duration<double>(Clock::now() - start).count();
            longest = std::max(longest, took);
            longestStall = std::max(longestStall, took);
            passLongest = std::max(passLongest, took);
            longestCpu = std::max(longestCpu, threadSeconds() - cpuStart);
            callsOver8ms += took > 0.008 ? 1 : 0;
            ++calls;
        };
        auto turn = [&] { timed(longestTurn, [&] { loop.runOnce(); }); };
        auto pump = [&](std::int64_t budget) {
            for (std::int64_t moved = 0; moved < budget; moved += chunk) {
                turn();
                auto running = downloader->running();
                if (!running)
                    return;
                timed(longestDelivery, [&] { running->step(chunk); });
            }
        };
        timed(longestStart, [&] { data->start(); });
        pump(chunk * 2);
        std::mt19937_64 random(5);
        for (int i = 0; i < seeks; ++i) {
            auto offset = std::uniform_int_distribution<std::int64_t>(0, size - 1)(random);
            timed(longestSeek, [&] { (void)data->requestData(offset); });
            pump(std::uniform_int_distribution<std::int64_t>(0, size / seeks)(random));
            mostSegments = std::max(mostSegments, data->segments().size());
        }
        for (std::size_t i = data->segments().size(); i-- > 0;) {
            if (i >= data->segments().size())
                continue;
            timed(longestStart, [&] { data->segments()[i]->startDownload(); });
            pump(size);
        }
        // The merges the worker still copies end on later turns of the loop.
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while ((data->segments().size() > 1 || data->segments()[0]->isMerging()) && Clock::now() < deadline) {
            turn();
            std::this_thread::yield();
        }
        storm += std::chrono::duration<double>(Clock::now() - stormStart).count();
        if (data->segments().size() != 1 || !data->segments()[0]->isComplete()) {
            state.SkipWithError("the storm did not end in one complete segment");
            return;
        }
        std::vector<std::uint8_t> back(static_cast<std::size_t>(size));
        for (std::int64_t at = 0; at < size;) {
            auto n = data->read(Span(at, size - at), StartDownload::no, std::span(back).subspan(static_cast<std::size_t>(at)));
            if (n == 0)
                break;
            at += static_cast<std::int64_t>(n);
        }
        if (back != remote->content) {
            state.SkipWithError("the merged item does not read back right");
            return;
        }
        copiedPerByte = static_cast<double>(data->bytesCopiedByMerges()) / static_cast<double>(size);
        passLongests.push_back(passLongest * 1e3);
    }
    state.counters["copied_per_byte_cached"] = copiedPerByte;
    state.counters["longest_main_loop_call_ms"] = longestStall * 1e3;
    bench::reportSpread(state, "pass_longest_call_ms", passLongests);
    // The main thread's own processor time in its longest call: the work the
    // call did, without the waits a loaded machine adds to the wall time.
    state.counters["longest_call_cpu_ms"] = longestCpu * 1e3;
    state.counters["calls_over_8ms"] = static_cast<double>(callsOver8ms);
    state.counters["longest_raw_write_call_ms"] = longestRawWrite * 1e3;
    state.counters["calls"] = static_cast<double>(calls);
    // Which kind of call stalled longest: a seek (split, new segment file), a
    // delivery of received bytes (append, and the merges a completion starts),
    // a start, or a turn of the loop (a merge worker's result, and the end of
    // a merge copied on the loop).
    state.counters["longest_seek_ms"] = longestSeek * 1e3;
    state.counters["longest_delivery_ms"] = longestDelivery * 1e3;
    state.counters["longest_start_ms"] = longestStart * 1e3;
    state.counters["longest_loop_turn_ms"] = longestTurn * 1e3;
    state.counters["most_segments"] = static_cast<double>(mostSegments);
    state.counters["storm_vs_raw_write"] = storm / raw;
    state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_SeekStorm)->Arg(100)->Arg(1000)->Iterations(bench::smoke() ? 1 : 3)->Unit(benchmark::kMillisecond);

// An item of `segmentCount` segments: all complete except the first, which
// misses its last byte, so nothing merges them.
struct SegmentedItem {
    bench::TempFolder folder{"segments"};
    std::shared_ptr<DownloadData> data;
    fs::path rawFile;
    std::int64_t size;

    SegmentedItem(std::int64_t bytes, int segmentCount) : size(bytes) {
        auto content = remoteBytes(bytes);
        auto item = folder.path / "item";
        fs::create_directories(item);
        std::int64_t step = bytes / segmentCount;
        for (int i = 0; i < segmentCount; ++i) {
            std::int64_t offset = i * step;
            std::int64_t end = i + 1 == segmentCount ? bytes : offset + step;
            if (i == 0)
                end -= 1;
            std::ofstream out(item / DownloadDataSegment::fileName(offset), std::ios::binary);
            for (int b = 0; b < 8; ++b)
                out.put(static_cast<char>((static_cast<std::uint64_t>(offset) >> (8 * b)) & 0xff));
            out.write(reinterpret_cast<const char*>(content.data() + offset), end - offset);
        }
        DataWriter(item.string(), "id").saveMetadata(bytes, std::string("audio/mpeg"), true, std::nullopt);
        rawFile = folder.path / "raw";
        std::ofstream(rawFile, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), bytes);

        auto remote = std::make_shared<Remote>();
        auto read = DataReader(factoryFor(item, std::make_shared<SteppedDownloader>(remote, "https://example.test/a")),
                               std::make_shared<DownloadData::Factory>())
                        .read();
        if (read && *read && (*read)->segments().size() == static_cast<std::size_t>(segmentCount))
            data = *read;
    }
};

void BM_RandomRead(benchmark::State& state) {
    const int segmentCount = static_cast<int>(state.range(0));
    const std::int64_t size = bench::smoke() ? 8ll * 1024 * 1024 : 64ll * 1024 * 1024;
    const std::int64_t readSize = 4096;
    SegmentedItem item(size, segmentCount);
    if (!item.data) {
        state.SkipWithError("could not open the segmented item");
        return;
    }
    std::vector<std::int64_t> offsets(4096);
    std::mt19937_64 random(9);
    for (auto& o : offsets)
        o = std::uniform_int_distribution<std::int64_t>(0, size - readSize)(random);
    std::vector<std::uint8_t> buffer(readSize);
    int fd = ::open(item.rawFile.c_str(), O_RDONLY | O_CLOEXEC);

    double raw = 0, cache = 0;
    std::size_t reads = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (auto o : offsets) {
            benchmark::DoNotOptimize(::pread(fd, buffer.data(), readSize, o));
        }
        auto middle = Clock::now();
        for (auto o : offsets)
            benchmark::DoNotOptimize(item.data->read(Span(o, readSize), StartDownload::no, buffer));
        auto end = Clock::now();
        raw += std::chrono::duration<double>(middle - start).count();
        cache += std::chrono::duration<double>(end - middle).count();
        reads += offsets.size();
        state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
    }
    ::close(fd);
    state.counters["segments"] = segmentCount;
    state.counters["cache_ns_per_read"] = cache / static_cast<double>(reads) * 1e9;
    state.counters["raw_ns_per_read"] = raw / static_cast<double>(reads) * 1e9;
    state.counters["vs_raw_pread"] = cache / raw;
}
BENCHMARK(BM_RandomRead)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->Iterations(bench::smoke() ? 3 : 50);

} // namespace

BENCHMARK_MAIN();
