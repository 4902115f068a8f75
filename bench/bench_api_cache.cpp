// The API cache's purge over a full tree and its cached setwave read, each
// against the bare work it needs in the same run: listing and stat of every
// file for the purge; for the setwave read, reading the file, parsing its
// JSON and building the record from it, as the cache must. Counter "ratio"
// is the cache path's time over the anchor's: what the cache adds (its
// checks, its path from the key), 1.0 meaning nothing.
// QUORAVEL_BENCH_SMOKE=1 uses 500 files instead of 20,000.
#include "client/APICache.h"

#include "platform/foundation/RunLoop.h"
#include "records/Setwave.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path freshDirectory(const char* name) {
    auto dir = fs::temp_directory_path() / (std::string("quoravel-bench-") + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// 20,000 picture-sized files in key directories of 8, as the cache holds them.
fs::path fillTree(std::size_t files) {
    auto dir = freshDirectory("purge");
    std::string bytes(1000, 'x');
    for (std::size_t i = 0; i < files; ++i) {
        auto item = dir / ("user" + std::to_string(i / 64)) / ("set" + std::to_string(i / 8));
        if (i % 8 == 0)
            fs::create_directories(item);
        std::ofstream(item / ("p" + std::to_string(i % 8) + ".jpg"), std::ios::binary) << bytes;
    }
    return dir;
}

std::uint64_t bareListAndStat(const fs::path& dir) {
    std::uint64_t total = 0;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            total += static_cast<std::uint64_t>(st.st_size);
    }
    return total;
}

void BM_PurgeWithinBudget(benchmark::State& state) {
    std::size_t files = quoravel::bench::smoke() ? 500 : 20000;
    auto dir = fillTree(files);
    quoravel::CachePurger purger(dir);
    double anchor = 0, subject = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(bareListAndStat(dir));
        auto middle = Clock::now();
        purger.purge(quoravel::APICache::defaultCacheSize * 100); // everything fits: lists and stats only
        auto end = Clock::now();
        anchor += std::chrono::duration<double>(middle - start).count();
        subject += std::chrono::duration<double>(end - middle).count();
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["anchor_ms"] = anchor * 1e3 / static_cast<double>(state.iterations());
    state.counters["purge_ms"] = subject * 1e3 / static_cast<double>(state.iterations());
    state.counters["ratio"] = subject / anchor;
    fs::remove_all(dir);
}
BENCHMARK(BM_PurgeWithinBudget)->Unit(benchmark::kMillisecond)->Iterations(quoravel::bench::smoke() ? 1 : 5);

nlohmann::json sampleSetwave() {
    nlohmann::json pictures;
    for (const char* size : {"small", "thumbnail", "medium_mobile", "medium", "large", "320wx320h", "extra_large", "640wx640h"})
        pictures[size] = std::string("https://img.example.test/p/") + size + ".jpg";
    nlohmann::json sections = nlohmann::json::array();
    for (int i = 0; i < 40; ++i)
        sections.push_back(
            {{"section_type", "track"}, {"position", i}, {"start_time", i * 180},
             {"track", {{"artist", {{"url", "https://www.example.test/artist/a/"}, {"name", "Artist"},
                                    {"key", "/artist/a/"}, {"slug", "artist-a"}}},
                        {"url", "https://www.example.test/track/t/"}, {"name", "Track " + std::to_string(i)},
                        {"key", "/track/t" + std::to_string(i) + "/"}, {"slug", "track-t"}}}});
    return {{"description", std::string(400, 'd')}, {"play_count", 42}, {"key", "/dj-one/night-set/"},
            {"created_time", "2016-03-07T09:05:02Z"}, {"audio_length", 7200}, {"name", "Night Set"},
            {"url", "https://www.example.test/dj-one/night-set/"}, {"tags", nlohmann::json::array()},
            {"sections", sections}, {"pictures", pictures}, {"favorited", false}, {"reposted", false},
            {"is_listen_later", false},
            {"user", {{"url", "https://www.example.test/dj-one/"}, {"username", "dj-one"}, {"name", "DJ One"},
                      {"key", "/dj-one/"}, {"pictures", pictures}, {"following", false}, {"follower_count", 3},
                      {"city", "Leeds"}, {"country", "UK"}, {"biog", "b"}, {"is_current_user", false}}}};
}

void BM_CachedSetwaveRead(benchmark::State& state) {
    auto dir = freshDirectory("read");
    auto cache = std::make_shared<quoravel::APICache>(dir, quoravel::APICache::defaultCacheSize);
    auto record = quoravel::Setwave::fromJson(sampleSetwave());
    if (!record) {
        state.SkipWithError("sample setwave did not read");
        return;
    }
    cache->saveSetwave(**record);
    auto file = dir / "dj-one" / "night-set" / "setwave.json";
    double anchor = 0, subject = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            std::ifstream in(file, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto parsed = nlohmann::json::parse(bytes, nullptr, false);
            benchmark::DoNotOptimize(quoravel::Setwave::fromJson(parsed));
        }
        auto middle = Clock::now();
        benchmark::DoNotOptimize(cache->cachedSetwave("/dj-one/night-set/"));
        auto end = Clock::now();
        anchor += std::chrono::duration<double>(middle - start).count();
        subject += std::chrono::duration<double>(end - middle).count();
    }
    state.counters["anchor_us"] = anchor * 1e6 / static_cast<double>(state.iterations());
    state.counters["read_us"] = subject * 1e6 / static_cast<double>(state.iterations());
    state.counters["ratio"] = subject / anchor;
    fs::remove_all(dir);
}
BENCHMARK(BM_CachedSetwaveRead)->Unit(benchmark::kMicrosecond)->Iterations(quoravel::bench::smoke() ? 10 : 2000);

} // namespace

BENCHMARK_MAIN();
