#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quoravel::platform {

// The processes this one started, and theirs: the web engine's web and
// network processes, the sandbox (bubblewrap) each runs in and its bus
// proxies. None of them may outlive the program: the engine lets its
// processes go when it notices the program has gone, and a sandbox that
// was not told to die with its parent stays, so the program ends them
// itself as it leaves.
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

    // Asks every descendant of this process to end (SIGTERM), waits up to
    // `patience` for them to go, ends the rest (SIGKILL) and waits up to
    // `patience` again, reaping every child of this process that ended.
    // From then on this process takes in the processes whose parents end
    // before them (a child subreaper), so none slips out of its tree. How
    // many were still there when it gave up (0 when all went). For the
    // program's very end, once nothing of it uses them: a child a library
    // still waits for is reaped here instead. Main thread.
    static std::size_t endAll(std::chrono::milliseconds patience);
};

} // namespace quoravel::platform
