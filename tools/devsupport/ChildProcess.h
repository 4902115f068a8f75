#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quoravel::devsupport {

// Starts the program `arguments[0]` (looked up on PATH) with `arguments`,
// directly, never through a shell, so no argument is ever read as shell
// syntax. Its standard streams are on /dev/null, so it neither asks nor
// chatters. `environment` entries ("NAME=value") replace or join this
// process's; a name alone ("NAME") leaves that variable out. With `outputFile`, its standard output and error are appended
// there instead (for a test's failure message). The child's id, or -1 when
// it could not start. Any thread.
pid_t startProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                   const std::string& outputFile = {});

// Blocks until the child ends; its exit status, or -1 when it was killed
// or is not ours to wait for.
int waitForProgram(pid_t pid);

// Whether the child has ended, without blocking; its exit status (or -1)
// in `status` when it has.
bool programEnded(pid_t pid, int& status);

} // namespace quoravel::devsupport
