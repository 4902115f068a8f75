#include "platform/services/ChildProcesses.h"
#include "support/FifoGuard.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"

#include "devsupport/ChildProcess.h"

#include <sys/prctl.h>
#include <sys/wait.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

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

// The folders the engine's sandboxes leave: this process's go once their
// sandbox's process has gone; every other stays.
TEST_F(ChildProcessesTest, sandboxFolders_onlyThisProcesssWhoseSandboxHasGone_areRemoved) {
    pid_t ended = devsupport::startProgram({"true"});
    ASSERT_GT(ended, 0);
    ASSERT_EQ(devsupport::waitForProgram(ended), 0);
    const std::string ours = "webkit-" + std::to_string(::getpid()) + "-";
    const auto instances = folder / ".flatpak";
    struct Case {
        std::string name;
        std::string info; // bwrapinfo.json; none when empty
        bool removed;
    };
    auto naming = [](pid_t pid) { return "{\"child-pid\": " + std::to_string(pid) + ", \"pid-namespace\": 1}"; };
    const Case cases[] = {
        {ours + "4", naming(ended), true},
        {ours + "12", naming(ended), true},
        // Its sandbox runs on (or its number does: kept, whoever has it).
        {ours + "6", naming(::getpid()), false},
        // Not yet told which process is its sandbox's, or unreadable.
        {ours + "8", "", false},
        {ours + "10", "{\"child-pid\":", false},
        {ours + "14", "{\"child-pid\": \"12\"}", false},
        // Another program's, and names that are not the engine's.
        {"webkit-" + std::to_string(::getpid() + 1) + "-4", naming(ended), false},
        {"webkit-1" + std::to_string(::getpid()) + "-4", naming(ended), false},
        {ours, naming(ended), false},
        {ours + "4x", naming(ended), false},
        {"1234567", naming(ended), false},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories(instances / c.name);
        if (!c.info.empty())
            std::ofstream(instances / c.name / "bwrapinfo.json") << c.info;
    }
    // Named as ours, but no folder: a link to one elsewhere, and a file.
    std::filesystem::create_directories(folder / "elsewhere");
    std::ofstream(folder / "elsewhere" / "bwrapinfo.json") << naming(ended);
    std::filesystem::create_directory_symlink(folder / "elsewhere", instances / (ours + "20"));
    std::ofstream(instances / (ours + "22")) << naming(ended);
    // A FIFO in place of the sandbox's record, and a link to one: never
    // waited on, and the folder kept, as it can't be told whose it is.
    std::filesystem::create_directories(instances / (ours + "24"));
    FifoGuard fifo(instances / (ours + "24") / "bwrapinfo.json");
    std::filesystem::create_directories(instances / (ours + "26"));
    std::filesystem::create_symlink(fifo.path(), instances / (ours + "26") / "bwrapinfo.json");

    EXPECT_EQ(ChildProcesses::removeSandboxFolders(folder.path()), 2u);
    EXPECT_FALSE(fifo.fired()) << "the FIFO was waited on";
    EXPECT_TRUE(std::filesystem::exists(instances / (ours + "24")));
    EXPECT_TRUE(std::filesystem::exists(instances / (ours + "26")));
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(instances / c.name), !c.removed) << c.name;
    EXPECT_TRUE(std::filesystem::exists(folder / "elsewhere" / "bwrapinfo.json"));
    EXPECT_TRUE(std::filesystem::is_symlink(instances / (ours + "20")));
    EXPECT_TRUE(std::filesystem::exists(instances / (ours + "22")));
    // Without the folder at all, nothing to do.
    EXPECT_EQ(ChildProcesses::removeSandboxFolders(folder / "none"), 0u);
}

// Processes that end while they are read about (a web process leaving as
// the program ends its engine) are simply gone from the reading, however
// the read falls: opened, then the process reaped before its file is read.
TEST_F(ChildProcessesTest, processesEndingWhileRead_areLeftOut_neverThrownAbout) {
    std::atomic<bool> done = false;
    std::thread churn([&] {
        for (int i = 0; i < 400; ++i) {
            pid_t child = ::fork();
            if (child == 0)
                ::_exit(0);
            if (child > 0)
                ::waitpid(child, nullptr, 0);
        }
        done = true;
    });
    std::size_t readings = 0;
    while (!done) {
        EXPECT_NO_THROW({
            for (const auto& process : ChildProcesses::descendantsOf(::getpid()))
                EXPECT_GT(process.pid, 0);
        });
        ++readings;
    }
    churn.join();
    EXPECT_GT(readings, 0u);
}

} // namespace
} // namespace quoravel::test
