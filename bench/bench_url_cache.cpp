// An image reply of 200 KB asked for N times through HttpSession: answered
// from the URL cache's memory part (kept with "max-age") against fetched
// again over loopback by a session with no URL cache, in the same run.
// "ratio" is cached time over fetched time.
#include "platform/foundation/RunLoop.h"
#include "platform/net/HttpSession.h"
#include "platform/net/UrlCache.h"

#include "BenchSupport.h"
#include "LoopbackBodyServer.h"
#include <benchmark/benchmark.h>

#include <chrono>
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

} // namespace

BENCHMARK_MAIN();
