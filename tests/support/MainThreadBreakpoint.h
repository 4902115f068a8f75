#pragma once

#include "support/process/ProgramEnd.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quoravel::test {

// Holds the main thread of a child program where it reaches a function, as
// a debugger's breakpoint does, while its other threads run on: a step of
// the real program that never returns, for a test of what bounds it. The
// thread is traced (ptrace) from the calling thread, which must make every
// later call; only the main thread may reach the function (another that
// did would end the process by SIGTRAP).
//
// Once made, the program is this object's to wait for, whether or not the
// breakpoint could be set: its end is read here, not by the caller's own
// waitpid, which would take the thread's stops for it. A program still
// running when this goes is killed and reaped.
class MainThreadBreakpoint {
public:
    // `function` is the demangled name up to its parameters
    // ("quoravel::platform::ChildProcesses::removeSandboxFolders"), found
    // among the program's symbols. `failure()` says why none was set.
    MainThreadBreakpoint(pid_t pid, const std::string& function);
    ~MainThreadBreakpoint();
    MainThreadBreakpoint(const MainThreadBreakpoint&) = delete;
    MainThreadBreakpoint& operator=(const MainThreadBreakpoint&) = delete;

    const std::string& failure() const { return failure_; }

    // Waits until the main thread is held at the function: false when the
    // program ended first or the deadline passed.
    bool waitUntilHeld(std::chrono::nanoseconds deadline);
    // Waits for the program's end: how it ended, or none when it did not
    // end within the deadline (it is then killed and reaped).
    std::optional<ProgramEnd> waitForEnd(std::chrono::nanoseconds deadline);

private:
    // One report of waitpid's for the thread, handled: its stops other than
    // the hold resumed. False when there was none yet.
    bool step();

    pid_t pid_;
    std::uintptr_t address_ = 0;
    bool held_ = false;
    std::optional<ProgramEnd> end_;
    std::string failure_;
};

} // namespace quoravel::test
