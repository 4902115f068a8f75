#include "support/PrivateSoundServer.h"
#include "support/ProgramBeside.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace quoravel::test {
namespace {

// The race check's PulseAudio client (tests/support/races/PulseRaceCheck.cpp),
// beside this program, run under this process's own environment: the
// sanitizer settings the test command gave it, and a private sound server.
class PulseRaceCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the race check runs in the thread sanitizer's build";
#endif
        server.emplace();
        if (!server->running())
            GTEST_SKIP() << "no private PulseAudio server could start here (scripts/setup installs pulseaudio): "
                         << server->failure();
        environment.emplace(*server);
    }

    ProgramEnding runCheck(const std::vector<std::string>& arguments) {
        return runProgramBeside("pulse_race_check", arguments);
    }

    std::optional<PrivateSoundServer> server;
    std::optional<PrivateSoundServer::ProcessEnvironment> environment;
};

// The race check leaves out races wholly inside PulseAudio's client library
// (tests/support/races/RaceSuppressions.cpp): a client that makes the library
// race with itself, as libmpv's output and device list do side by side, ends
// cleanly, having had at least one left out. The library's locks still order
// what they order: a callback of ours and our thread taking turns under the
// loop's lock alone is no race.
TEST_F(PulseRaceCheckTest, theLibrarysOwnRaces_areLeftOut_andItsLockStillOrdersOurs) {
    const ProgramEnding clean = runCheck({});
    EXPECT_EQ(clean.status, 0) << clean.output;
    EXPECT_EQ(clean.output.find("ThreadSanitizer"), std::string::npos) << clean.output;
    std::smatch leftOut;
    ASSERT_TRUE(std::regex_search(clean.output, leftOut, std::regex("library races left out: ([0-9]+)")))
        << clean.output;
    EXPECT_GT(std::stoul(leftOut[1]), 0u) << "the library never raced with itself, so nothing shows the check "
                                             "leaves its races out";
}

struct OurRace {
    const char* name;
    const char* argument;
    // Our function that made one of the two accesses, and whose code made the other.
    const char* ours;
    const char* other;
    friend void PrintTo(const OurRace& race, std::ostream* out) { *out << race.argument; }
};

class PulseRaceCheckReportTest : public PulseRaceCheckTest, public ::testing::WithParamInterface<OurRace> {};

// A race of ours is reported and fails the program, whether it happens in a
// callback the library runs on its own thread or against the library's
// access to a buffer of ours.
TEST_P(PulseRaceCheckReportTest, aRaceOfOurs_isReported) {
    const ProgramEnding racing = runCheck({GetParam().argument});
    EXPECT_NE(racing.status, 0) << racing.output;
    const auto report = racing.output.find("WARNING: ThreadSanitizer: data race");
    ASSERT_NE(report, std::string::npos) << racing.output;
    EXPECT_NE(racing.output.find(GetParam().ours, report), std::string::npos) << racing.output;
    EXPECT_NE(racing.output.find(GetParam().other, report), std::string::npos) << racing.output;
}

INSTANTIATE_TEST_SUITE_P(Races, PulseRaceCheckReportTest,
                         ::testing::Values(OurRace{"inACallbackTheLibraryRuns", "--race-in-callback",
                                                   "callbackWritesOnPurpose", "threadWritesOnPurpose"},
                                           OurRace{"againstTheLibrarysCopy", "--race-beside", "renameOnPurpose",
                                                   "libpulse.so"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quoravel::test
