// Serving a fully cached item through the download data's read path, against
// a raw sequential read of the same bytes from the same file in the same run.
// Counter "ratio" is the cache path's throughput over the raw read's (goal:
// at least 0.8). QUORAVEL_BENCH_SMOKE=1 uses a few megabytes.

#include "Cache/ByteRangeDownloader.h"
#include "Cache/DataReader.h"
#include "Cache/DataWriter.h"
#include "Cache/DownloadData.h"
#include "Cache/OpenDataSegments.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace quoravel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A download that never runs: the item is complete, nothing is fetched.
class IdleDownload final : public ByteRangeDownload {
public:
    explicit IdleDownload(const Span& span) : span_(span) {}
    DownloadState state() const override { return state_; }
    const Span& span() const override { return span_; }
    void start() override {}
    void pause() override {}
    void stop() override { state_ = DownloadState::stopped; }
    void setDelegate(std::weak_ptr<DownloadDelegate>) override {}

private:
    Span span_;
    DownloadState state_ = DownloadState::paused;
};

class IdleDownloader final : public ByteRangeDownloader {
public:
    const std::string& url() const override { return url_; }
    std::shared_ptr<ByteRangeDownload> makeDownload(const Span& span, std::weak_ptr<DownloadDataSegment>) override {
        return std::make_shared<IdleDownload>(span);
    }

private:
    std::string url_ = "https://example.test/audio.mp3";
};

struct CachedItem {
    fs::path root;
    fs::path segmentFile;
    std::int64_t size = 0;
    std::shared_ptr<DownloadData> data;

    explicit CachedItem(std::int64_t bytes) : size(bytes) {
        root = fs::temp_directory_path() / ("quoravel-bench-read-" + std::to_string(::getpid()));
        fs::create_directories(root / "item");
        segmentFile = root / "item" / "S0.segment";
        std::ofstream out(segmentFile, std::ios::binary);
        out.write(std::string(8, '\0').data(), 8);
        std::mt19937_64 random(7);
        std::vector<std::uint64_t> block(1 << 17);
        for (std::int64_t written = 0; written < bytes;) {
            for (auto& word : block)
                word = random();
            auto n = std::min<std::int64_t>(bytes - written, static_cast<std::int64_t>(block.size() * 8));
            out.write(reinterpret_cast<const char*>(block.data()), n);
            written += n;
        }
        out.close();
        DataWriter((root / "item").string(), "id").saveMetadata(bytes, std::string("audio/mpeg"), true, std::nullopt);

        auto factory = std::make_shared<DownloadDataSegment::Factory>();
        factory->dataWriter = std::make_shared<DataWriter>((root / "item").string(), "id");
        factory->urlDownloader = std::make_shared<IdleDownloader>();
        factory->openDataSegments = std::make_shared<OpenDataSegments>();
        auto read = DataReader(factory, std::make_shared<DownloadData::Factory>()).read();
        if (!read || !*read || (*read)->segments().size() != 1 || !(*read)->segments()[0]->isComplete()) {
            std::fprintf(stderr, "could not open the cached item\n");
            std::exit(1);
        }
        data = *read;
    }
    ~CachedItem() {
        data.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

CachedItem& item() {
    static CachedItem cached(bench::smoke() ? 4ll * 1024 * 1024 : 200ll * 1024 * 1024);
    return cached;
}

// Raw: read(2) of the stored bytes in `chunk`-sized pieces into one buffer.
double rawPass(const fs::path& file, std::int64_t size, std::size_t chunk, std::vector<std::uint8_t>& buffer) {
    auto start = Clock::now();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ::lseek(fd, 8, SEEK_SET);
    std::int64_t total = 0;
    while (total < size) {
        ssize_t n = ::read(fd, buffer.data(), chunk);
        if (n <= 0)
            break;
        benchmark::DoNotOptimize(buffer.data());
        total += n;
    }
    ::close(fd);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The cache: DownloadData::read of consecutive spans, each handing back its bytes.
double cachePass(DownloadData& data, std::int64_t size, std::size_t chunk) {
    auto start = Clock::now();
    std::int64_t at = 0;
    while (at < size) {
        auto bytes = data.read(Span(at, static_cast<std::int64_t>(chunk)), StartDownload::no);
        if (!bytes)
            break;
        benchmark::DoNotOptimize(bytes->data());
        at += static_cast<std::int64_t>(bytes->size());
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The cache into the caller's buffer: DownloadData::read of consecutive spans
// straight into the bytes the caller hands on.
double cachePassInto(DownloadData& data, std::int64_t size, std::size_t chunk, std::vector<std::uint8_t>& buffer) {
    auto start = Clock::now();
    std::int64_t at = 0;
    while (at < size) {
        std::size_t n = data.read(Span(at, static_cast<std::int64_t>(chunk)), StartDownload::no, buffer);
        if (n == 0)
            break;
        benchmark::DoNotOptimize(buffer.data());
        at += static_cast<std::int64_t>(n);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_CacheReadIntoBuffer_vsRawRead(benchmark::State& state) {
    auto& cached = item();
    auto chunk = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> buffer(chunk);
    rawPass(cached.segmentFile, cached.size, chunk, buffer);
    double raw = 0, cache = 0;
    for (auto _ : state) {
        raw += rawPass(cached.segmentFile, cached.size, chunk, buffer);
        double pass = cachePassInto(*cached.data, cached.size, chunk, buffer);
        cache += pass;
        state.SetIterationTime(pass);
    }
    double megabytes = static_cast<double>(cached.size) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["raw_MBps"] = megabytes / raw;
    state.counters["cache_MBps"] = megabytes / cache;
    state.counters["ratio"] = raw / cache;
    state.counters["item_MB"] = static_cast<double>(cached.size) / 1e6;
}

BENCHMARK(BM_CacheReadIntoBuffer_vsRawRead)->Arg(64 * 1024)->Arg(1024 * 1024)->Iterations(bench::smoke() ? 2 : 5)->UseManualTime();

void BM_CacheRead_vsRawRead(benchmark::State& state) {
    auto& cached = item();
    auto chunk = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> buffer(chunk);
    rawPass(cached.segmentFile, cached.size, chunk, buffer); // warm the page cache for both
    double raw = 0, cache = 0;
    for (auto _ : state) {
        raw += rawPass(cached.segmentFile, cached.size, chunk, buffer);
        double pass = cachePass(*cached.data, cached.size, chunk);
        cache += pass;
        state.SetIterationTime(pass);
    }
    double megabytes = static_cast<double>(cached.size) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["raw_MBps"] = megabytes / raw;
    state.counters["cache_MBps"] = megabytes / cache;
    state.counters["ratio"] = raw / cache;
    state.counters["item_MB"] = static_cast<double>(cached.size) / 1e6;
}

BENCHMARK(BM_CacheRead_vsRawRead)->Arg(64 * 1024)->Arg(1024 * 1024)->Iterations(bench::smoke() ? 2 : 5)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
