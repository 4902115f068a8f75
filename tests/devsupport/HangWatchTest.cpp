#include "devsupport/ChildProcess.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;

// Set in the copy of this program that the test below starts: it then has
// a test that never ends.
constexpr const char* probeVariable = "QUORAVEL_HANG_WATCH_PROBE";

// Hangs, setting a variable as it goes, as a fixture may while the runner's
// watch comes to name it.
class SettingVariablesForEver : public ::testing::Test {
public:
    void TestBody() override {
        for (int turn = 0;; ++turn) {
            ::setenv("QUORAVEL_HANG_WATCH_TURN", std::to_string(turn).c_str(), 1);
            std::this_thread::sleep_for(20ms);
        }
    }
};

const bool probeRegistered = [] {
    if (std::getenv(probeVariable))
        ::testing::RegisterTest("HangWatchProbe", "settingVariablesForEver", nullptr, nullptr, __FILE__, __LINE__,
                                []() -> ::testing::Test* { return new SettingVariablesForEver; });
    return true;
}();

// The runner's watch over a test that runs past its limit: the test is
// named, every thread's stack is printed (when gdb is there to read them)
// and its program ends with the watch's own status. Under ThreadSanitizer
// too, while the test is setting variables: the watch starts gdb with the
// environment it took at start, so the sanitizer finds nothing to report
// and end the program on.
TEST(HangWatchTest, aTestPastTheLimit_isNamedWithItsStacks_andItsProgramEnds) {
    if (std::getenv(probeVariable))
        GTEST_SKIP() << "the probe's own copy";
    TempDirectory folder;
    const auto output = folder / "probe-output.txt";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const pid_t pid = devsupport::startProgram(
        {self, "--gtest_filter=HangWatchProbe.*"},
        {std::string(probeVariable) + "=1", "QUORAVEL_TEST_HANG_SECONDS=1", "GTEST_FILTER=HangWatchProbe.*",
         // The runner's sharding is not the probe's.
         "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0"},
        output.string());
    ASSERT_GT(pid, 0);
    int status = -1;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + scaledDeadline(120s);
    while (!(ended = devsupport::programEnded(pid, status)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    if (!ended) {
        ::kill(pid, SIGKILL);
        devsupport::waitForProgram(pid);
    }
    const std::string said = readFile(output);
    ASSERT_TRUE(ended) << said;
    EXPECT_EQ(status, 86) << "the watch's own status\n" << said;
    const std::string named = "-- hung: HangWatchProbe.settingVariablesForEver";
    const auto first = said.find(named + " ran past 1 s; the threads' stacks follow");
    EXPECT_NE(first, std::string::npos) << said;
    // Named again once the stacks are out.
    EXPECT_NE(said.find(named + "\n", first == std::string::npos ? 0 : first + 1), std::string::npos) << said;
    EXPECT_TRUE(said.find("(LWP ") != std::string::npos || said.find("-- (no stacks:") != std::string::npos)
        << "the stacks, or why there are none\n" << said;
    for (const char* report : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "runtime error:"})
        EXPECT_EQ(said.find(report), std::string::npos) << said;
}

} // namespace
} // namespace quoravel::test
