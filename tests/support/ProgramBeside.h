#pragma once

#include <string>
#include <vector>

namespace quoravel::test {

// How a program ended: its exit status (-1 when it could not start or was
// killed) and everything it wrote.
struct ProgramEnding {
    int status = -1;
    std::string output;
};

// Runs the program `name`, built beside the test programs, with `arguments`
// under this process's own environment (the sanitizer settings the test
// command gave it, the display), and waits for it to end.
ProgramEnding runProgramBeside(const std::string& name, const std::vector<std::string>& arguments);

} // namespace quoravel::test
