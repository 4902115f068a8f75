// Reading a reply of N setwaves into records (parse, then every setwave with
// its uploader, tags, tracklist and pictures, syncers included) against the
// bare nlohmann parse of the same bytes, in the same run. "ratio" is records
// time (parse included) over bare-parse time; releasing the records is timed
// on its own ("release_ms").
#include "records/Setwave.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

json pictures(const std::string& stem) {
    json p = json::object();
    for (const char* size : {"small", "thumbnail", "medium_mobile", "medium", "large", "320wx320h", "extra_large",
                             "640wx640h"})
        p[size] = "https://img.example.test/" + stem + "/" + size + ".jpg";
    return p;
}

// A reply shaped like the service's: each setwave distinct, with an uploader,
// three tags and a tracklist of eight sections.
std::string makeReply(int count) {
    json reply = json::array();
    for (int i = 0; i < count; ++i) {
        const std::string id = std::to_string(i);
        json sections = json::array();
        for (int s = 0; s < 8; ++s) {
            if (s % 4 == 3) {
                sections.push_back({{"section_type", "chapter"}, {"chapter", "Part " + std::to_string(s)},
                                    {"position", s}, {"start_time", s * 300}});
                continue;
            }
            sections.push_back(
                {{"section_type", "track"},
                 {"position", s},
                 {"start_time", s * 300},
                 {"track",
                  {{"artist", {{"url", "https://www.example.test/artist/a" + id + "/"}, {"name", "Artist " + id},
                               {"key", "/artist/a" + id + "/"}, {"slug", "a" + id}}},
                   {"url", "https://www.example.test/track/t" + id + "-" + std::to_string(s) + "/"},
                   {"name", "Track " + std::to_string(s)},
                   {"key", "/track/t%20" + id + "-" + std::to_string(s) + "/"},
                   {"slug", "t" + id}}}});
        }
        json tags = json::array();
        for (const char* tag : {"house", "techno", "ambient"})
            tags.push_back({{"url", std::string("https://www.example.test/discover/") + tag + "/"},
                            {"name", tag},
                            {"key", std::string("/discover/") + tag + "/"}});
        reply.push_back({{"description", "Set number " + id + " recorded live."},
                         {"play_count", i * 7},
                         {"key", "/dj" + std::to_string(i % 100) + "/set-" + id + "/"},
                         {"created_time", "2016-03-07T09:05:02Z"},
                         {"audio_length", 3600 + i},
                         {"name", "Set " + id},
                         {"url", "https://www.example.test/dj/set-" + id + "/"},
                         {"tags", tags},
                         {"sections", sections},
                         {"pictures", pictures("s" + id)},
                         {"favorited", i % 2},
                         {"reposted", false},
                         {"is_listen_later", i % 3 == 0},
                         {"picture_primary_color", "1a2b3c"},
                         {"user",
                          {{"url", "https://www.example.test/dj" + id + "/"},
                           {"username", "dj" + id},
                           {"name", "DJ " + id},
                           {"key", "/dj" + std::to_string(i % 100) + "/"},
                           {"pictures", pictures("u" + id)},
                           {"following", i % 5 == 0},
                           {"follower_count", i},
                           {"city", "Leeds"},
                           {"country", "UK"}}}});
    }
    return reply.dump();
}

void BM_ReadSetwaveReplyVsBareParse(benchmark::State& state) {
    const int count = quoravel::bench::smoke() ? 200 : static_cast<int>(state.range(0));
    const std::string bytes = makeReply(count);
    // One untimed pass first, so neither side pays for the heap's first growth.
    {
        json warm = json::parse(bytes);
        std::vector<std::shared_ptr<quoravel::Setwave>> records;
        for (const auto& element : warm)
            if (auto setwave = quoravel::Setwave::fromJson(element))
                records.push_back(std::move(*setwave));
    }
    double recordsTotal = 0, bareTotal = 0, releaseTotal = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        json bare = json::parse(bytes);
        benchmark::DoNotOptimize(bare.size());
        double bareTime = std::chrono::duration<double>(Clock::now() - start).count();
        bare = nullptr;

        start = Clock::now();
        json reply = json::parse(bytes);
        std::vector<std::shared_ptr<quoravel::Setwave>> records;
        records.reserve(reply.size());
        for (const auto& element : reply) {
            auto setwave = quoravel::Setwave::fromJson(element);
            if (!setwave)
                throw std::runtime_error("benchmark reply unreadable: " + setwave.error().text());
            records.push_back(std::move(*setwave));
        }
        double recordsTime = std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(records.data());

        start = Clock::now();
        records.clear();
        releaseTotal += std::chrono::duration<double>(Clock::now() - start).count();

        recordsTotal += recordsTime;
        bareTotal += bareTime;
        state.SetIterationTime(recordsTime);
    }
    const double n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    state.counters["setwaves"] = count;
    state.counters["records_ms"] = recordsTotal * 1000 / n;
    state.counters["bare_parse_ms"] = bareTotal * 1000 / n;
    state.counters["release_ms"] = releaseTotal * 1000 / n;
    state.counters["ratio"] = bareTotal > 0 ? recordsTotal / bareTotal : 0;
}
BENCHMARK(BM_ReadSetwaveReplyVsBareParse)->Arg(10000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
