#include "HttpSessionFixture.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quoravel::platform {
namespace {

namespace fs = std::filesystem;

std::string firstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The thread ids of the process's HTTP workers.
std::vector<std::string> workerThreads() {
    std::vector<std::string> ids;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        if (firstLine(task.path() / "comm") == "http-worker")
            ids.push_back(task.path().filename().string());
    return ids;
}

// How long a thread blocked in poll or ppoll may sleep there, in
// milliseconds (-1: until woken), read from the kernel's view of its system
// call; none while it is not blocked in one.
std::optional<long long> pollTimeoutOf(const std::string& thread) {
    std::istringstream call(firstLine(fs::path("/proc/self/task") / thread / "syscall"));
    long number = -1;
    unsigned long long fds = 0, count = 0, third = 0;
    call >> std::dec >> number >> std::hex >> fds >> count >> third;
    if (!call)
        return std::nullopt;
    if (number == SYS_poll)
        return static_cast<int>(third);
    if (number != SYS_ppoll)
        return std::nullopt;
    if (third == 0)
        return -1;
    // The time-out lies in the blocked thread's frame, still in place while
    // it sleeps.
    timespec limit{};
    int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    bool read = memory >= 0 && ::pread(memory, &limit, sizeof limit, static_cast<off_t>(third)) == sizeof limit;
    if (memory >= 0)
        ::close(memory);
    if (!read)
        return std::nullopt;
    return static_cast<long long>(limit.tv_sec) * 1000 + limit.tv_nsec / 1'000'000;
}

class HttpWorkerIdleTest : public HttpSessionFixture {};

// An idle worker sleeps until it is given work: no time-out wakes it (it
// used to wake every second), and work posted to it still runs at once.
TEST_F(HttpWorkerIdleTest, idleWorker_sleepsUntilWoken_andStillTakesWorkAtOnce) {
#if !defined(SYS_poll) || !defined(SYS_ppoll)
    GTEST_SKIP() << "reads poll's arguments as x86-64 Linux gives them";
#else
    server.route("GET", "/a", test::LoopbackRoute{.body = "a"});
    ASSERT_EQ(fetch(HttpRequest(server.url("/a"))).body, "a");
    auto threads = workerThreads();
    ASSERT_FALSE(threads.empty());

    auto asleepForLong = [&] {
        for (const auto& thread : threads) {
            auto timeout = pollTimeoutOf(thread);
            // Anything under a day counts as a wake-up timer.
            if (!timeout || (*timeout >= 0 && *timeout < 24LL * 3600 * 1000))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(waitUntil(asleepForLong)) << "every idle worker sleeps without a time-out";

    // Each request wakes its sleeping worker, which goes back to sleep.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(fetch(HttpRequest(server.url("/a"))).body, "a");
        EXPECT_TRUE(waitUntil(asleepForLong));
    }
#endif
}

} // namespace
} // namespace quoravel::platform
