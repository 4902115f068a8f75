// Linked into every test program as an object of its own (a static library
// would drop it). A test that runs past QUORAVEL_TEST_HANG_SECONDS (set by the
// test runner; unset, nothing is watched) is named on standard error with
// every thread's stack, read by gdb when it is installed, and the program
// ends: a deadlock then costs minutes and is diagnosed from the log alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// What gdb is started with, taken while the program starts, before any
// test runs: the environment (a test may set a variable while the watch
// spawns, and a spawn reads every variable) and where `timeout` is (a
// search of PATH reads the environment too). Never freed.
struct SpawnSetting {
    std::vector<std::string> environment;
    std::vector<char*> environmentPointers;
    std::string timeoutPath;
};

SpawnSetting& spawnSetting() {
    static SpawnSetting& setting = *new SpawnSetting;
    return setting;
}

void takeSpawnSetting() {
    auto& setting = spawnSetting();
    std::string path = "/usr/bin:/bin";
    for (char** variable = environ; variable && *variable; ++variable) {
        setting.environment.emplace_back(*variable);
        if (std::strncmp(*variable, "PATH=", 5) == 0)
            path = *variable + 5;
    }
    for (auto& variable : setting.environment)
        setting.environmentPointers.push_back(variable.data());
    setting.environmentPointers.push_back(nullptr);
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        std::string candidate = path.substr(start, end - start);
        candidate += candidate.empty() ? "timeout" : "/timeout";
        if (::access(candidate.c_str(), X_OK) == 0) {
            setting.timeoutPath = candidate;
            break;
        }
        start = end + 1;
    }
}

// Writes the threads' stacks of this process to standard error through gdb,
// itself cut short should it hang too.
void printStacks() {
    const auto& setting = spawnSetting();
    if (setting.timeoutPath.empty()) {
        std::fprintf(stderr, "-- (no stacks: timeout is not on the PATH)\n");
        return;
    }
    // Lets a child attach where the kernel allows only ancestors to trace.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string pid = std::to_string(getpid());
    const char* argv[] = {"timeout", "-k", "10", "180", "gdb", "-batch", "-nx", "-p", pid.c_str(),
                          "-ex", "set pagination off", "-ex", "thread apply all bt", nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, setting.timeoutPath.c_str(), nullptr, nullptr, const_cast<char**>(argv),
                    setting.environmentPointers.data()) != 0) {
        std::fprintf(stderr, "-- (no stacks: timeout and gdb could not be started)\n");
        return;
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
        std::fprintf(stderr, "-- (no stacks: gdb is not installed or did not finish)\n");
}

// What the watching thread reads; never freed, since the thread outlives
// every object the test framework owns (it deletes its listeners at exit).
struct HangWatchState {
    std::chrono::seconds limit{};
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> running;
    std::chrono::steady_clock::time_point deadline;
};

void watchForHangs(HangWatchState& state) {
    std::unique_lock lock(state.mutex);
    for (;;) {
        if (!state.running) {
            state.changed.wait(lock);
            continue;
        }
        const auto deadline = state.deadline;
        if (state.changed.wait_until(lock, deadline) == std::cv_status::no_timeout ||
            std::chrono::steady_clock::now() < deadline)
            continue;
        if (!state.running || state.deadline != deadline)
            continue;
        std::fprintf(stderr, "-- hung: %s ran past %lld s; the threads' stacks follow\n", state.running->c_str(),
                     static_cast<long long>(state.limit.count()));
        std::fflush(stderr);
        printStacks();
        std::fprintf(stderr, "-- hung: %s\n", state.running->c_str());
        std::fflush(stderr);
        std::_Exit(86);
    }
}

class HangWatch : public testing::EmptyTestEventListener {
public:
    explicit HangWatch(std::chrono::seconds limit) : state_(*new HangWatchState) {
        state_.limit = limit;
        std::thread([state = &state_] { watchForHangs(*state); }).detach();
    }

    void OnTestStart(const testing::TestInfo& info) override {
        std::lock_guard lock(state_.mutex);
        state_.running = std::string(info.test_suite_name()) + "." + info.name();
        state_.deadline = std::chrono::steady_clock::now() + state_.limit;
        state_.changed.notify_all();
    }

    void OnTestEnd(const testing::TestInfo&) override {
        std::lock_guard lock(state_.mutex);
        state_.running.reset();
        state_.changed.notify_all();
    }

private:
    HangWatchState& state_;
};

const bool hangWatchInstalled = [] {
    const char* setting = std::getenv("QUORAVEL_TEST_HANG_SECONDS");
    const long seconds = setting ? std::strtol(setting, nullptr, 10) : 0;
    if (seconds > 0) {
        takeSpawnSetting();
        testing::UnitTest::GetInstance()->listeners().Append(new HangWatch(std::chrono::seconds(seconds)));
    }
    return true;
}();

} // namespace
