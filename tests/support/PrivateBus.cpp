#include "support/PrivateBus.h"

#include <glib.h>

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quoravel::test {

PrivateBus::PrivateBus() {
    int fds[2];
    if (pipe(fds) != 0) {
        failure_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char arg0[] = "dbus-daemon", arg1[] = "--session", arg2[] = "--nofork", arg3[] = "--nopidfile",
         arg4[] = "--print-address=1";
    char* argv[] = {arg0, arg1, arg2, arg3, arg4, nullptr};
    int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        pid_ = -1;
        failure_ = std::string("cannot start dbus-daemon: ") + std::strerror(spawned);
        close(fds[0]);
        return;
    }
    // The daemon prints its address as one line once it listens.
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(fds[0]);
    if (line.empty())
        failure_ = "dbus-daemon printed no address";
    address_ = line;
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

bool waitWithGLib(platform::RunLoop& loop, const std::function<bool()>& condition, platform::Duration deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        loop.runOnce(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace quoravel::test
