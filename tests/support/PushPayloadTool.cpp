#include "support/PushPayloadTool.h"

#include "devsupport/ChildProcess.h"
#include "platform/foundation/Paths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace quoravel::test {

PushPayloadTool::PushPayloadTool() { EXPECT_FALSE(bus_.address().empty()) << bus_.failure(); }

int PushPayloadTool::run(platform::RunLoop& loop, const std::vector<std::string>& arguments) {
    auto script =
        std::filesystem::canonical(platform::Paths::resourcesDirectory()).parent_path() / "scripts" / "push-payload";
    std::vector<std::string> command{script.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    pid_t pid = devsupport::startProgram(command, {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()});
    EXPECT_GE(pid, 0) << "cannot start " << script;
    if (pid < 0)
        return -1;
    int status = -1;
    bool ended = waitWithGLib(loop, [&] { return devsupport::programEnded(pid, status); });
    EXPECT_TRUE(ended) << "push-payload did not end";
    if (!ended) {
        ::kill(pid, SIGKILL);
        devsupport::waitForProgram(pid);
        return -1;
    }
    return status;
}

} // namespace quoravel::test
