#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace quoravel::test {

// A FIFO put where code under test expects a file, and a guard for the test:
// code that waits in open() for the FIFO's other end (the fault such a test
// looks for) is set free once a generous deadline has passed, as the guard
// opens both ends itself (a reader then meets the end of the file, a writer
// a reader that takes what fits in the pipe), and the test fails when the
// guard goes instead of hanging. Made and destroyed on the test's thread.
class FifoGuard {
public:
    // Makes the FIFO at `path`, whose folder must exist.
    explicit FifoGuard(std::filesystem::path path, std::chrono::seconds deadline = std::chrono::seconds(10));
    // Stops watching; a failed expectation when the guard had to step in.
    ~FifoGuard();
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Whether something waited on the FIFO past the deadline.
    bool fired() const;

private:
    void watch(std::chrono::steady_clock::time_point until);

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool fired_ = false;
    int readEnd_ = -1;
    std::thread watcher_;
};

} // namespace quoravel::test
