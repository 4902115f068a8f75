#include "road/ProgramFixture.h"

#include "support/gtk/XWindowClose.h"

#include <set>

namespace quoravel::test {
namespace {

// How a person ends the program: Ctrl+C in its terminal, a SIGTERM from the
// session, or the window's close button.
enum class Ending { Terminate, Interrupt, CloseWindow };

// The program itself on its root page, ended each way: it leaves cleanly
// through the application's termination, and its sanitizers find nothing
// on the way out (the whole object graph goes down at exit).
class ProgramEndTest : public ProgramFixture, public ::testing::WithParamInterface<Ending> {
protected:
    bool end(pid_t pid) {
        switch (GetParam()) {
        case Ending::Terminate:
            return ::kill(pid, SIGTERM) == 0;
        case Ending::Interrupt:
            return ::kill(pid, SIGINT) == 0;
        case Ending::CloseWindow:
            return xCloseWindowsOf(pid) > 0;
        }
        return false;
    }

    // Waits (on the real clock) until the service's event log holds `count`
    // records naming `state`.
    bool waitUntilServiceHears(const std::string& state, std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::size_t heard = 0;
            for (const auto& record : eventRecords())
                heard += record.dump().find(state) != std::string::npos;
            if (heard >= count)
                return true;
            runFor(std::chrono::milliseconds(100));
        }
        return false;
    }
};

TEST_P(ProgramEndTest, endingOnTheRootPage_isClean_andTheTerminationIsLogged) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    ASSERT_TRUE(std::filesystem::exists(program())) << program() << " is built with the road's tests";
    storeProgramLogin();
    if (HasFatalFailure())
        return;
    pid_t pid = startProgram();
    ASSERT_GT(pid, 0);
    if (!waitUntilActive(pid))
        return;
    EXPECT_EQ(recordsWith("application_will_terminate"), 0u);

    bool asked = end(pid);
    if (!asked)
        ::kill(pid, SIGKILL);
    auto status = waitForEnd(pid);
    ASSERT_TRUE(asked) << "the program was asked to end";
    ASSERT_TRUE(status.has_value()) << "the program ended" << sanitizerReports();
    EXPECT_EQ(*status, 0) << "a clean exit, not death by a signal or a sanitizer" << sanitizerReports();
    EXPECT_EQ(sanitizerReports(), "") << "no sanitizer report at exit";
    // Kept on disk for the next start, or already sent to the service.
    EXPECT_EQ(recordsWith("application_will_terminate"), 1u) << "the termination was logged";
}

// The life cycle's states as the service's event log has them, in order.
std::vector<std::string> statesIn(const std::vector<json>& records) {
    std::vector<std::string> states;
    for (const auto& record : records) {
        std::string text = record.dump();
        for (const char* state : {"application_did_become_active", "application_will_resign_active",
                                  "application_did_enter_background", "application_will_enter_foreground",
                                  "application_will_terminate"})
            if (text.find(state) != std::string::npos)
                states.push_back(state);
    }
    return states;
}

TEST_P(ProgramEndTest, twoRunsEndedSo_theServiceHearsEachStateOnce_inTheLifeCyclesOrder) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    storeProgramLogin();
    if (HasFatalFailure())
        return;
    for (std::size_t run = 0; run < 2; ++run) {
        pid_t pid = startProgram();
        ASSERT_GT(pid, 0);
        if (!waitUntilActive(pid, run))
            return;
        // The start went up in an upload of its own, which may still be on
        // its way: uploads run side by side, and the ending's could overtake it.
        bool heard = waitUntilServiceHears("application_did_become_active", run + 1);
        bool asked = end(pid);
        if (!asked)
            ::kill(pid, SIGKILL);
        auto status = waitForEnd(pid);
        ASSERT_TRUE(heard) << "run " << run << ": the service heard the start" << eventLog();
        ASSERT_TRUE(asked && status.has_value() && *status == 0) << "run " << run << sanitizerReports();
    }
    const std::vector<std::string> oneRun{"application_did_become_active", "application_will_resign_active",
                                          "application_did_enter_background", "application_will_terminate"};
    std::vector<std::string> twoRuns = oneRun;
    twoRuns.insert(twoRuns.end(), oneRun.begin(), oneRun.end());
    EXPECT_EQ(statesIn(eventRecords()), twoRuns) << eventLog();
    EXPECT_EQ(sanitizerReports(), "");
}

INSTANTIATE_TEST_SUITE_P(Endings, ProgramEndTest,
                         ::testing::Values(Ending::Terminate, Ending::Interrupt, Ending::CloseWindow),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             switch (info.param) {
                             case Ending::Terminate:
                                 return std::string("SIGTERM");
                             case Ending::Interrupt:
                                 return std::string("SIGINT");
                             case Ending::CloseWindow:
                                 return std::string("WindowClose");
                             }
                             return std::string();
                         });

} // namespace
} // namespace quoravel::test
