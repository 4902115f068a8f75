// An image reply of 200 KB asked for N times through HttpSession: answered
// from the URL cache's memory part (kept with "max-age") against fetched
// again over loopback by a session with no URL cache, in the same run.
// "ratio" is cached time over fetched time.
//
// Storing into a full disk part of N entries of 1 KB (each store evicts the
// least recently used entry), against the file system's own share in the
// same run: a folder of N files where each store writes one file whole and
// removes the oldest. "ratio" is cache over bare files; near 1 when the
// cache's own work does not grow with the number of entries.
//
// A reply of 64 MB with "max-age", too large for the program's cache (it
// keeps up to a twentieth of a part), fetched once through a session with
// that cache against one without: each in a process of its own, whose peak
// resident memory grows by so much. "ratio" is cached over uncached; near 1
// when a reply that can't be kept is never copied.
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/HttpSession.h"
#include "platform/net/UrlCache.h"

#include "BenchSupport.h"
#include "LoopbackBodyServer.h"
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace quoravel::platform;

double fetchAll(RunLoop& loop, HttpSession& session, const std::string& url, int requests, std::size_t expected) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i) {
        bool done = false;
        bool ok = false;
        session.send(HttpRequest(url), [&](HttpResult result) {
            ok = !result.error && result.body.size() == expected;
            benchmark::DoNotOptimize(result.body.data());
            done = true;
        });
        if (!loop.runUntil([&] { return done; }, std::chrono::seconds(30)) || !ok)
            throw std::runtime_error("transfer failed");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_UrlCacheMemoryVsLoopback(benchmark::State& state) {
    const bool smoke = quoravel::bench::smoke();
    const std::size_t size = 200 * 1024;
    const int requests = smoke ? 4 : static_cast<int>(state.range(0));
    LoopbackBodyServer server(size, "/art.jpg", "image/jpeg", "max-age=3600");
    quoravel::bench::TempFolder folder("url-cache");
    RunLoop loop;
    MainRunLoopScope scope(loop);

    auto cache = std::make_shared<UrlCache>(100 * 1024 * 1024, 200 * 1024 * 1024, folder.path / "nsurlcache");
    HttpSessionConfiguration cached;
    cached.plainHttp = PlainHttp::LoopbackOnly;
    cached.urlCacheUse = UrlCacheUse::Given;
    cached.urlCache = cache;
    HttpSessionConfiguration uncached;
    uncached.plainHttp = PlainHttp::LoopbackOnly;
    uncached.urlCacheUse = UrlCacheUse::None;
    HttpSession cachedSession(cached);
    HttpSession uncachedSession(uncached);
    // The first answer goes into the cache; both connections are warm.
    fetchAll(loop, cachedSession, server.url(), 1, size);
    fetchAll(loop, uncachedSession, server.url(), 1, size);
    if (cache->currentMemoryUsage() == 0)
        throw std::runtime_error("the reply was not kept");

    double cachedTotal = 0;
    double fetchedTotal = 0;
    for (auto _ : state) {
        double fromCache = fetchAll(loop, cachedSession, server.url(), requests, size);
        double fetched = fetchAll(loop, uncachedSession, server.url(), requests, size);
        cachedTotal += fromCache;
        fetchedTotal += fetched;
        state.SetIterationTime(fromCache);
    }
    state.counters["cached_ms_per_get"] = cachedTotal * 1000 / (state.iterations() * requests);
    state.counters["fetched_ms_per_get"] = fetchedTotal * 1000 / (state.iterations() * requests);
    state.counters["ratio"] = fetchedTotal > 0 ? cachedTotal / fetchedTotal : 0;
}
BENCHMARK(BM_UrlCacheMemoryVsLoopback)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);

CachedResponse smallReply(const std::string& url) {
    CachedResponse response;
    response.url = url;
    response.statusCode = 200;
    response.headers.add("Cache-Control", "max-age=600");
    response.body.assign(1000, 'x');
    return response;
}

std::string entryName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "%016x.entry", i);
    return name;
}

// Seconds per store into a disk part already holding `entries` entries.
double storeAtCapacity(const std::filesystem::path& folder, int entries, int stores) {
    std::filesystem::remove_all(folder);
    // Memory part off: each store goes to disk only. One entry takes one
    // 4 KiB block.
    UrlCache cache(0, static_cast<std::uint64_t>(entries) * 4096, folder);
    auto url = [](int i) { return "https://example.test/art/" + std::to_string(i); };
    for (int i = 0; i < entries; ++i)
        cache.storeCachedResponse(HttpRequest(url(i)), smallReply(url(i)));
    auto start = std::chrono::steady_clock::now();
    for (int i = entries; i < entries + stores; ++i)
        cache.storeCachedResponse(HttpRequest(url(i)), smallReply(url(i)));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (cache.currentDiskUsage() > cache.diskCapacity() || cache.currentDiskUsage() == 0)
        throw std::runtime_error("the disk part did not keep to its capacity");
    std::filesystem::remove_all(folder);
    return seconds / stores;
}

// The file system's own share of the same: a folder of as many files, each
// store one file written whole and the oldest removed, nothing indexed.
double bareFilesAtCapacity(const std::filesystem::path& folder, int entries, int stores) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string bytes(1200, 'x');
    for (int i = 0; i < entries; ++i)
        if (!Files::writeAtomically(folder / entryName(i), bytes, Files::Durability::ProcessCrash))
            throw std::runtime_error("write failed");
    auto start = std::chrono::steady_clock::now();
    for (int i = entries; i < entries + stores; ++i) {
        if (!Files::writeAtomically(folder / entryName(i), bytes, Files::Durability::ProcessCrash))
            throw std::runtime_error("write failed");
        ::unlink((folder / entryName(i - entries)).c_str());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove_all(folder);
    return seconds / stores;
}

void BM_UrlCacheStoreAtCapacity(benchmark::State& state) {
    const bool smoke = quoravel::bench::smoke();
    const int entries = smoke ? 400 : static_cast<int>(state.range(0));
    const int stores = smoke ? 50 : 2000;
    quoravel::bench::TempFolder folder("url-cache-capacity");
    double cacheTotal = 0;
    double bareTotal = 0;
    for (auto _ : state) {
        double cached = storeAtCapacity(folder.path / "cache", entries, stores);
        double bare = bareFilesAtCapacity(folder.path / "bare", entries, stores);
        cacheTotal += cached;
        bareTotal += bare;
        state.SetIterationTime(cached * stores);
    }
    state.counters["us_per_store"] = cacheTotal * 1e6 / state.iterations();
    state.counters["bare_files_us_per_store"] = bareTotal * 1e6 / state.iterations();
    state.counters["ratio"] = bareTotal > 0 ? cacheTotal / bareTotal : 0;
}
BENCHMARK(BM_UrlCacheStoreAtCapacity)->Arg(50000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// How far the peak resident memory of a process of its own grows while it
// fetches the reply once (MB).
double peakGrowthOfOneFetch(const std::string& url, std::size_t size, bool cached, const std::filesystem::path& folder) {
    int channel[2];
    if (::pipe(channel) != 0)
        throw std::runtime_error("pipe failed");
    pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(channel[0]);
        double growth = -1;
        try {
            rusage before{};
            ::getrusage(RUSAGE_SELF, &before);
            RunLoop loop;
            MainRunLoopScope scope(loop);
            HttpSessionConfiguration configuration;
            configuration.plainHttp = PlainHttp::LoopbackOnly;
            configuration.urlCacheUse = cached ? UrlCacheUse::Given : UrlCacheUse::None;
            if (cached)
                configuration.urlCache = std::make_shared<UrlCache>(100 * 1024 * 1024, 200 * 1024 * 1024, folder);
            HttpSession session(configuration);
            fetchAll(loop, session, url, 1, size);
            rusage after{};
            ::getrusage(RUSAGE_SELF, &after);
            growth = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
        } catch (...) {
        }
        [[maybe_unused]] auto written = ::write(channel[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(channel[1]);
    double growth = -1;
    auto got = ::read(channel[0], &growth, sizeof growth);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got != sizeof growth || growth < 0)
        throw std::runtime_error("the fetch failed");
    return growth;
}

void BM_UrlCacheHugeReplyPeakMemory(benchmark::State& state) {
    const std::size_t size = quoravel::bench::smoke() ? 8 * 1024 * 1024 : 64 * 1024 * 1024;
    LoopbackBodyServer server(size, "/huge.bin", "application/octet-stream", "max-age=3600");
    quoravel::bench::TempFolder folder("url-cache-huge");
    double cachedTotal = 0;
    double uncachedTotal = 0;
    for (auto _ : state) {
        cachedTotal += peakGrowthOfOneFetch(server.url(), size, true, folder.path / "nsurlcache");
        uncachedTotal += peakGrowthOfOneFetch(server.url(), size, false, folder.path / "nsurlcache");
    }
    state.counters["cached_peak_mb"] = cachedTotal / state.iterations();
    state.counters["uncached_peak_mb"] = uncachedTotal / state.iterations();
    state.counters["ratio"] = uncachedTotal > 0 ? cachedTotal / uncachedTotal : 0;
}
BENCHMARK(BM_UrlCacheHugeReplyPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);


} // namespace

BENCHMARK_MAIN();
