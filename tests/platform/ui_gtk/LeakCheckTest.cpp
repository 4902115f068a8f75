#include "support/ProgramBeside.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace quoravel;

namespace {

// The leaking window program (tests/support/leaks/LeakCheckWindow.cpp),
// beside this one.
test::ProgramEnding runWindowProgram(const std::vector<std::string>& arguments) {
    return test::runProgramBeside("leak_check_window", arguments);
}

} // namespace

// The leak check at the end of every test process, and of the program the
// road tests start, leaves out the system libraries' own blocks
// (tests/support/leaks/LeakSuppressions.cpp). A window program like them,
// with GTK's GL started on a real display, ends cleanly with the libraries'
// blocks left behind; a block of its own left behind in the function GTK
// calls to draw is reported, naming that function, and fails the program.
TEST(LeakCheckTest, aWindowProgram_endsCleanlyWithTheLibrariesBlocksLeft_andFailsOnALeakOfItsOwn) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the leak check runs in the address sanitizer's build";
#endif
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";

    const test::ProgramEnding clean = runWindowProgram({});
    EXPECT_NE(clean.output.find("GL renderer: "), std::string::npos) << clean.output;
    EXPECT_EQ(clean.status, 0) << clean.output;
    EXPECT_EQ(clean.output.find("LeakSanitizer"), std::string::npos) << clean.output;

    const test::ProgramEnding leaking = runWindowProgram({"--leak"});
    EXPECT_NE(leaking.status, 0) << leaking.output;
    const auto report = leaking.output.find("Direct leak of 64 byte(s) in 1 object(s)");
    ASSERT_NE(report, std::string::npos) << leaking.output;
    EXPECT_NE(leaking.output.find("in leakOnPurpose", report), std::string::npos) << leaking.output;
}
