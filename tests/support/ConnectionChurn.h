#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

namespace quoravel::test {

// What a hostile local process does to a loopback port: a thread that opens
// connections to it as fast as it can, sends nothing on them, and closes the
// oldest once `kept` are open, until stopped.
class ConnectionChurn {
public:
    ConnectionChurn(int port, std::size_t kept);
    ~ConnectionChurn();
    ConnectionChurn(const ConnectionChurn&) = delete;
    ConnectionChurn& operator=(const ConnectionChurn&) = delete;

    // Stops the thread, which closes every connection it holds.
    void stop();
    // Connections it has opened so far.
    std::size_t opened() const { return opened_.load(); }
    // The CPU time its thread used, once stopped.
    std::chrono::nanoseconds cpuTime() const { return cpuTime_; }

private:
    void run(int port, std::size_t kept);

    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> opened_{0};
    std::chrono::nanoseconds cpuTime_{0};
    std::thread thread_;
};

// The CPU time (user and system) the thread `tid` of this process has used,
// as the kernel counts it (in clock ticks, so to within 10 ms or so).
std::chrono::nanoseconds threadCpuTime(long tid);

// The id of this process's thread named `name`; -1 when there is none, or
// more than one.
long threadNamed(const char* name);

} // namespace quoravel::test
