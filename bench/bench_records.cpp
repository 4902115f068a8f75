// Records against the bare parse, in one run:
// - Reading a reply of N setwaves into records, whole (parse, every setwave
//   with its uploader, tags, tracklist, pictures and syncers, then freeing the
//   tree and the records) against the bare nlohmann parse of the same bytes,
//   whole (parse, then free). The two sides alternate, each starting from the
//   heap the other left, after an untimed pass of both. "ratio_*" is records
//   over bare parse per pass on the wall clock (goal: at most 1.5),
//   "cpu_ratio_*" the same in the thread's processor time. "memory_ratio" is what the
//   live records hold on the heap over the JSON bytes they were read from
//   (goal: at most 2).
// - One favourite notice posted with 10,000 live setwaves against the same
//   with 100 (goal: "ratio_*" at most 2).
#include "records/DataUpdate.h"
#include "records/Setwave.h"
#include "records/SetwaveUpdate.h"

#include "platform/foundation/NotificationCenter.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <malloc.h>
#include <time.h>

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

struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread spreadOf(std::vector<double> values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
    const auto s = spreadOf(values);
    state.counters[name + "_median"] = s.median;
    state.counters[name + "_min"] = s.min;
    state.counters[name + "_max"] = s.max;
}

std::vector<std::shared_ptr<quoravel::Setwave>> readRecords(const json& reply) {
    std::vector<std::shared_ptr<quoravel::Setwave>> records;
    records.reserve(reply.size());
    for (const auto& element : reply) {
        auto setwave = quoravel::Setwave::fromJson(element);
        if (!setwave)
            throw std::runtime_error("benchmark reply unreadable: " + setwave.error().text());
        records.push_back(std::move(*setwave));
    }
    return records;
}

// The processor time of this thread: on a shared machine, unlike the wall
// clock, it does not count the time the thread waited for a processor.
double threadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Timed {
    double wall = 0, cpu = 0;
};

Timed bareParseWhole(const std::string& bytes) {
    const auto start = Clock::now();
    const double cpu = threadSeconds();
    {
        json bare = json::parse(bytes);
        benchmark::DoNotOptimize(bare.size());
    }
    return {std::chrono::duration<double>(Clock::now() - start).count(), threadSeconds() - cpu};
}

Timed recordsWhole(const std::string& bytes) {
    const auto start = Clock::now();
    const double cpu = threadSeconds();
    {
        std::vector<std::shared_ptr<quoravel::Setwave>> records;
        {
            json reply = json::parse(bytes);
            records = readRecords(reply);
        }
        benchmark::DoNotOptimize(records.data());
    }
    return {std::chrono::duration<double>(Clock::now() - start).count(), threadSeconds() - cpu};
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

void BM_ReadSetwaveReplyVsBareParse(benchmark::State& state) {
    const int count = quoravel::bench::smoke() ? 200 : static_cast<int>(state.range(0));
    const std::string bytes = makeReply(count);

    // Untimed: both sides once, and what the records keep once the tree is gone.
    bareParseWhole(bytes);
    double keptBytes = 0;
    {
        std::vector<std::shared_ptr<quoravel::Setwave>> records;
        const auto before = heapInUse();
        {
            json reply = json::parse(bytes);
            records = readRecords(reply);
        }
        keptBytes = static_cast<double>(heapInUse()) - static_cast<double>(before);
    }

    std::vector<double> ratios, cpuRatios, recordsMs, bareMs;
    bool recordsFirst = false;
    for (auto _ : state) {
        Timed recordsTime, bareTime;
        if (recordsFirst) {
            recordsTime = recordsWhole(bytes);
            bareTime = bareParseWhole(bytes);
        } else {
            bareTime = bareParseWhole(bytes);
            recordsTime = recordsWhole(bytes);
        }
        recordsFirst = !recordsFirst;
        ratios.push_back(recordsTime.wall / bareTime.wall);
        cpuRatios.push_back(recordsTime.cpu / bareTime.cpu);
        recordsMs.push_back(recordsTime.wall * 1000);
        bareMs.push_back(bareTime.wall * 1000);
        state.SetIterationTime(recordsTime.wall);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    state.counters["setwaves"] = count;
    report(state, "ratio", ratios);
    report(state, "cpu_ratio", cpuRatios);
    report(state, "records_ms", recordsMs);
    report(state, "bare_parse_ms", bareMs);
    const double jsonPerRecord = static_cast<double>(bytes.size()) / count;
    state.counters["json_bytes_per_setwave"] = jsonPerRecord;
    state.counters["kept_bytes_per_setwave"] = keptBytes / count;
    state.counters["memory_ratio"] = keptBytes / count / jsonPerRecord;
}
BENCHMARK(BM_ReadSetwaveReplyVsBareParse)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// Seconds per favourite notice for one live setwave's key, with `live`
// setwaves in memory; each notice flips the flag, so every post applies.
double secondsPerNotice(int live, int posts) {
    const auto reply = json::parse(makeReply(live));
    const auto records = readRecords(reply);
    const std::string key = records[live / 2]->key();
    auto& center = quoravel::platform::NotificationCenter::defaultCenter();
    bool active = !records[live / 2]->favorited();
    const auto start = Clock::now();
    for (int i = 0; i < posts; ++i) {
        center.post(quoravel::DataUpdate::notificationName,
                    std::make_shared<quoravel::SetwaveUpdate>(key, active, quoravel::SetwaveUpdate::Action::Favorite));
        active = !active;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / posts;
    if (records[live / 2]->favorited() == active)
        throw std::runtime_error("benchmark notices were not applied");
    return seconds;
}

void BM_UpdateNoticeFanOut(benchmark::State& state) {
    const bool smoke = quoravel::bench::smoke();
    const int many = smoke ? 1000 : 10000, few = 100;
    const int posts = smoke ? 200 : 20000;
    std::vector<double> ratios, manyUs, fewUs;
    for (auto _ : state) {
        const double fewTime = secondsPerNotice(few, posts);
        const double manyTime = secondsPerNotice(many, posts);
        ratios.push_back(manyTime / fewTime);
        manyUs.push_back(manyTime * 1e6);
        fewUs.push_back(fewTime * 1e6);
        state.SetIterationTime(manyTime * posts);
    }
    state.counters["live_many"] = many;
    state.counters["live_few"] = few;
    report(state, "ratio", ratios);
    report(state, "post_us_many", manyUs);
    report(state, "post_us_few", fewUs);
}
BENCHMARK(BM_UpdateNoticeFanOut)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
