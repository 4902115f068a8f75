#pragma once

// What the benchmark programs share: the smoke switch and scratch folders.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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

} // namespace quoravel::bench
