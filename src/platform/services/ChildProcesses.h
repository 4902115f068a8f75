#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quoravel::platform {

// The processes this one started, and theirs. The web engine's (its web
// and network processes, the sandbox, bubblewrap, each runs in and its bus
// proxies) may not outlive the program: the engine lets its processes go
// only when it notices the program has gone, and a sandbox that was not
// told to die with its parent stays, so the program ends them itself as it
// leaves.
class ChildProcesses {
public:
    struct Process {
        pid_t pid = 0;
        pid_t parent = 0;
        std::string name;
        // When it started, in clock ticks since boot: a number reused by
        // another process is no longer this one.
        unsigned long long startTime = 0;
    };

    ChildProcesses() = delete;

    // `root`'s descendants that have not ended (zombies left out), as
    // /proc has them now. Any thread.
    static std::vector<Process> descendantsOf(pid_t root);

    // Whether `process` still runs: its number not taken by another since,
    // and not ended (a zombie). Any thread.
    static bool isRunning(const Process& process);

    // Whether `process` is one the web engine starts: its web, network and
    // GPU processes, the bubblewrap sandbox each may run in, and the bus
    // proxy a sandbox uses.
    static bool isWebEngineProcess(const Process& process);
    // This process's children that are the web engine's, each with all it
    // started. An application opened for the listener (their browser, say)
    // is no helper of the program's, and is not among them.
    static std::vector<Process> webEngineProcesses();

    // Asks the web engine's processes (`webEngineProcesses`) to end
    // (SIGTERM), waits up to `patience` for them to go, ends the rest
    // (SIGKILL) and waits up to `patience` again, reaping every child of
    // this process that ended. From then on this process takes in the
    // processes whose parents end before them (a child subreaper), so none
    // of the engine's slips out of its tree. How many were still there when
    // it gave up (0 when all went). For the program's very end, once no page
    // uses them: a child a library still waits for is reaped here instead.
    // Main thread.
    static std::size_t endWebEngineProcesses(std::chrono::milliseconds patience);

    // The engine's sandbox leaves a folder for each process it sandboxes,
    // named after the program's process, `<runtimeFolder>/.flatpak/
    // webkit-<this process's id>-<n>/`, whose bwrapinfo.json names the
    // sandbox's process ("child-pid") for the desktop's portals, and never
    // removes it. Removes this process's folders whose sandbox's process has
    // gone, ended by the program or on its own; one whose process still
    // runs stays, as does every other folder, another program's least of
    // all. How many went. Any thread.
    static std::size_t removeSandboxFolders(const std::filesystem::path& runtimeFolder);
};

} // namespace quoravel::platform
