#include "support/ProgramBeside.h"

#include "devsupport/ChildProcess.h"
#include "platform/foundation/Paths.h"
#include "support/TempDirectory.h"

#include <fstream>
#include <sstream>

namespace quoravel::test {

ProgramEnding runProgramBeside(const std::string& name, const std::vector<std::string>& arguments) {
    TempDirectory folder;
    const auto log = folder / "output.txt";
    std::vector<std::string> command{(platform::Paths::executableDirectory() / name).string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProgramEnding run;
    const pid_t pid = devsupport::startProgram(command, {}, log.string());
    if (pid < 0)
        return run;
    run.status = devsupport::waitForProgram(pid);
    std::ostringstream text;
    text << std::ifstream(log).rdbuf();
    run.output = text.str();
    return run;
}

} // namespace quoravel::test
