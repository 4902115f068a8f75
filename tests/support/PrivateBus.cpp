#include "support/PrivateBus.h"

#include <glib.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quoravel::test {

namespace {

// A session bus that starts no service on demand. The desktop's would start
// the accessibility bus for the web engine's first page, whose launcher
// marks the display (shared by the tests) with its address and leaves the
// mark when it goes with this bus: later pages, the test process's own
// too, then wait on a bus that is gone.
constexpr const char* configuration =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:tmpdir=/tmp</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

} // namespace

PrivateBus::PrivateBus() {
    char path[] = "/tmp/quoravel-bus-XXXXXX.conf";
    int file = mkstemps(path, 5);
    if (file < 0) {
        failure_ = std::string("mkstemps: ") + std::strerror(errno);
        return;
    }
    configPath_ = path;
    const std::string text = configuration;
    bool written = write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(file);
    if (!written) {
        failure_ = "cannot write the bus's configuration";
        return;
    }
    const std::string configArgument = "--config-file=" + configPath_;
    int fds[2];
    if (pipe(fds) != 0) {
        failure_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string arg1 = configArgument;
    char arg0[] = "dbus-daemon", arg2[] = "--nofork", arg3[] = "--nopidfile", arg4[] = "--print-address=1";
    char* argv[] = {arg0, arg1.data(), arg2, arg3, arg4, nullptr};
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
    if (!configPath_.empty())
        unlink(configPath_.c_str());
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
