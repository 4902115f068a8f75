#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

namespace quoravel::test {

// How a child program ended, as waitpid told it: its raw status, or why it
// could not be waited for, and what it said on the way (when the one who
// waited keeps that). Compares equal to an exit code only when the program
// exited with that code, so `EXPECT_EQ(*end, 0)` fails for a program ended
// by a signal, and its message says which and what the program said.
struct ProgramEnd {
    int status = 0;
    // errno of a waitpid that failed (ECHILD: no child of this process by
    // that number, or one already reaped elsewhere); 0 when it succeeded.
    int waitError = 0;
    std::string output;

    bool exited() const { return waitError == 0 && WIFEXITED(status); }
    std::optional<int> exitCode() const { return exited() ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt; }
    std::optional<int> signal() const {
        return waitError == 0 && WIFSIGNALED(status) ? std::optional<int>(WTERMSIG(status)) : std::nullopt;
    }

    std::string describe() const {
        if (waitError != 0)
            return std::string("not waited for: waitpid failed (") + std::strerror(waitError) + ")";
        if (auto code = exitCode())
            return "exited with status " + std::to_string(*code);
        if (auto number = signal()) {
            const char* name = sigabbrev_np(*number);
            return "ended by signal " + std::to_string(*number) + " (SIG" + (name ? name : "?") + ", " +
                   strsignal(*number) + ")" + (WCOREDUMP(status) ? ", core dumped" : "");
        }
        return "ended with wait status " + std::to_string(status);
    }
};

inline bool operator==(const ProgramEnd& end, int exitCode) { return end.exitCode() == exitCode; }

inline void PrintTo(const ProgramEnd& end, std::ostream* out) {
    *out << end.describe();
    if (end.exitCode() != 0)
        *out << "\n--- what it said:\n" << end.output;
}

// Whether the child `pid` has ended, without blocking: how, once it has.
// A waitpid that fails counts as an end (it never will be seen otherwise),
// and says so.
inline std::optional<ProgramEnd> programEnd(pid_t pid) {
    ProgramEnd end;
    pid_t ended;
    while ((ended = ::waitpid(pid, &end.status, WNOHANG)) < 0)
        if (errno != EINTR) {
            end.waitError = errno;
            return end;
        }
    if (ended == 0)
        return std::nullopt;
    return end;
}

} // namespace quoravel::test
