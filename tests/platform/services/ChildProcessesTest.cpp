#include "platform/services/ChildProcesses.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"

#include "devsupport/ChildProcess.h"

#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

namespace quoravel::test {
namespace {

using platform::ChildProcesses;

// Stand-ins of the web engine's processes, under their names: a sandbox
// (a shell named "bwrap") with a process of its own, and a web process; and
// an application opened for the listener.
class ChildProcessesTest : public RunLoopFixture {
protected:
    ~ChildProcessesTest() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

    static bool has(const std::vector<ChildProcesses::Process>& processes, pid_t pid) {
        return std::any_of(processes.begin(), processes.end(), [&](const auto& p) { return p.pid == pid; });
    }

    TempDirectory folder;
};

TEST_F(ChildProcessesTest, theWebEnginesProcessesEnd_withAllTheyStarted_anApplicationOpenedForTheListenerRunsOn) {
    // Links, whose names the processes take: nothing is written that a
    // process started meanwhile elsewhere could hold open.
    std::filesystem::create_symlink("/bin/sh", folder / "bwrap");
    std::filesystem::create_symlink("/bin/sleep", folder / "WebKitWebProcess");
    pid_t sandbox = devsupport::startProgram({(folder / "bwrap").string(), "-c", "sleep 120 & wait"});
    pid_t web = devsupport::startProgram({(folder / "WebKitWebProcess").string(), "120"});
    pid_t application = devsupport::startProgram({"sleep", "120"});
    ASSERT_GT(sandbox, 0);
    ASSERT_GT(web, 0);
    ASSERT_GT(application, 0);
    // The sandbox's own process, once the shell has started it.
    std::vector<ChildProcesses::Process> engine;
    ASSERT_TRUE(waitUntil([&] {
        engine = ChildProcesses::webEngineProcesses();
        return engine.size() >= 3;
    }, std::chrono::seconds(30)));
    EXPECT_TRUE(has(engine, sandbox));
    EXPECT_TRUE(has(engine, web));
    EXPECT_FALSE(has(engine, application)) << "no helper of the program's";
    EXPECT_EQ(engine.size(), 3u);

    EXPECT_EQ(ChildProcesses::endWebEngineProcesses(std::chrono::seconds(10)), 0u);
    EXPECT_TRUE(ChildProcesses::webEngineProcesses().empty());
    for (const auto& process : engine) {
        auto left = ChildProcesses::descendantsOf(::getpid());
        EXPECT_FALSE(has(left, process.pid)) << process.name << " runs on";
    }
    int status = 0;
    EXPECT_FALSE(devsupport::programEnded(application, status)) << "the listener's application runs on";
    ::kill(application, SIGKILL);
    devsupport::waitForProgram(application);
}

} // namespace
} // namespace quoravel::test
