// The race check's way with the sanitizer's own marks (tests/support/races/
// RaceSuppressions.cpp), shown on a program made for it
// (tests/support/races/StackMarkingRaceCheck.cpp) run beside this one under
// this process's own sanitizer settings.
#include "support/ProgramBeside.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace quoravel::test {
namespace {

// Memory the sanitizer marked as a starting thread's stack, which no code of
// that thread touched, is copied by a library once the thread has ended, as
// cairo copied memory mapped where a finished thread's stack was: the
// sanitizer's report of it is left out, as no race of ours. A thread that
// wrote there itself and still runs is raced with by our own read, and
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

// A thread of ours writes its own stack and ends, and our read of what it
// wrote, with nothing ordering the two, is reported though the sanitizer
// names the thread's start (the mark it keeps beside the write) as the
// access raced with.
TEST(RaceFilterTest, aFinishedThreadsWriteToItsStack_readByUs_isReportedAsRacedWithTheMark) {
#if !defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the race check runs in the thread sanitizer's build";
#endif
    const ProgramEnding ended = runProgramBeside("stack_marking_race_check", {"--race-of-ours-ended"});
    EXPECT_NE(ended.status, 0) << ended.output;
    EXPECT_EQ(ended.output.find("stack markings left out: 1"), std::string::npos) << ended.output;
    const auto report = ended.output.find("WARNING: ThreadSanitizer: data race");
    ASSERT_NE(report, std::string::npos) << ended.output;
    // The earlier access named is the sanitizer's own, every frame of it.
    const auto earlier = ended.output.find("Previous write", report);
    ASSERT_NE(earlier, std::string::npos) << ended.output;
    std::istringstream earlierStack(ended.output.substr(earlier, ended.output.find("\n\n", earlier) - earlier));
    int frames = 0;
    for (std::string line; std::getline(earlierStack, line);)
        if (line.find('#') != std::string::npos) {
            ++frames;
            EXPECT_NE(line.find("(libtsan.so"), std::string::npos) << ended.output;
        }
    EXPECT_GT(frames, 0) << ended.output;
    EXPECT_NE(ended.output.find("finished", earlier), std::string::npos) << ended.output;
}

} // namespace
} // namespace quoravel::test
