// The race check's way with the sanitizer's own marks (tests/support/races/
// RaceSuppressions.cpp), shown on a program made for it
// (tests/support/races/StackMarkingRaceCheck.cpp) run beside this one under
// this process's own sanitizer settings.
#include "devsupport/ChildProcess.h"
#include "platform/foundation/Paths.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace quoravel::test {
namespace {

struct Ending {
    int status = -1;
    std::string output;
};

Ending runCheck(const std::vector<std::string>& arguments) {
    TempDirectory folder;
    const auto log = folder / "output.txt";
    std::vector<std::string> command{(platform::Paths::executableDirectory() / "stack_marking_race_check").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Ending run;
    const pid_t pid = devsupport::startProgram(command, {}, log.string());
    if (pid < 0)
        return run;
    run.status = devsupport::waitForProgram(pid);
    std::ostringstream text;
    text << std::ifstream(log).rdbuf();
    run.output = text.str();
    return run;
}

// Memory the sanitizer marked as a starting thread's stack, which no code of
// that thread touched, is read by another thread once the thread has ended:
// the sanitizer's report of it is left out, as nobody's race. A thread that
// wrote there itself and still runs is raced with by the same read, and
// that is reported.
TEST(RaceFilterTest, aStacksStartMark_isLeftOut_aWriteThereIsReported) {
#if !defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the race check runs in the thread sanitizer's build";
#endif
    const Ending marked = runCheck({});
    EXPECT_EQ(marked.status, 0) << marked.output;
    EXPECT_EQ(marked.output.find("ThreadSanitizer"), std::string::npos) << marked.output;
    std::smatch leftOut;
    ASSERT_TRUE(std::regex_search(marked.output, leftOut, std::regex("stack markings left out: ([0-9]+)")))
        << marked.output;
    EXPECT_EQ(leftOut[1], "1") << marked.output;

    const Ending written = runCheck({"--race-of-ours"});
    EXPECT_NE(written.status, 0) << written.output;
    const auto report = written.output.find("WARNING: ThreadSanitizer: data race");
    ASSERT_NE(report, std::string::npos) << written.output;
    EXPECT_NE(written.output.find("running", report), std::string::npos) << written.output;
}

} // namespace
} // namespace quoravel::test
