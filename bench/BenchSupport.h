#pragma once

// What the benchmark programs share: the smoke switch, scratch folders and
// the spread of a figure measured over several passes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace quoravel::bench {

// QUORAVEL_BENCH_SMOKE=1: small sizes and single passes, to check that a
// benchmark runs (the test command does this), not to measure.
inline bool smoke() {
    const char* value = std::getenv("QUORAVEL_BENCH_SMOKE");
    return value && std::string(value) == "1";
}

// A fresh folder under the system's temporary folder, removed with its content.
struct TempFolder {
    std::filesystem::path path;
    explicit TempFolder(const std::string& name)
        : path(std::filesystem::temp_directory_path() /
               ("quoravel-bench-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

// Sets "<name>_median", "<name>_min" and "<name>_max" from one value per
// pass (the upper of the two middle values for an even count); nothing when
// there are none.
inline void reportSpread(benchmark::State& state, const std::string& name, std::vector<double> values) {
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    state.counters[name + "_median"] = values[values.size() / 2];
    state.counters[name + "_min"] = values.front();
    state.counters[name + "_max"] = values.back();
}

} // namespace quoravel::bench
