// The race check's way with the sanitizer's own marks (tests/support/races/
// RaceSuppressions.cpp), shown on a program made for it
// (tests/support/races/StackMarkingRaceCheck.cpp) run beside this one under
// this process's own sanitizer settings.
#include "support/ProgramBeside.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace quoravel::test {
namespace {

// Memory the sanitizer marked as a starting thread's stack, which no code of
// that thread touched, is read by another thread once the thread has ended:
// the sanitizer's report of it is left out, as nobody's race. A thread that
// wrote there itself and still runs is raced with by the same read, and
// that is reported.
TEST(RaceFilterTest, aStacksStartMark_isLeftOut_aWriteThereIsReported) {
#if !defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the race check runs in the thread sanitizer's build";
#endif
    const ProgramEnding marked = runProgramBeside("stack_marking_race_check", {});
    EXPECT_EQ(marked.status, 0) << marked.output;
    EXPECT_EQ(marked.output.find("ThreadSanitizer"), std::string::npos) << marked.output;
    std::smatch leftOut;
    ASSERT_TRUE(std::regex_search(marked.output, leftOut, std::regex("stack markings left out: ([0-9]+)")))
        << marked.output;
    EXPECT_EQ(leftOut[1], "1") << marked.output;

    const ProgramEnding written = runProgramBeside("stack_marking_race_check", {"--race-of-ours"});
    EXPECT_NE(written.status, 0) << written.output;
    const auto report = written.output.find("WARNING: ThreadSanitizer: data race");
    ASSERT_NE(report, std::string::npos) << written.output;
    EXPECT_NE(written.output.find("running", report), std::string::npos) << written.output;
}

} // namespace
} // namespace quoravel::test
