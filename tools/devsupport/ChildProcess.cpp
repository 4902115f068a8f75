/*
 * Starts a program with a merged environment and redirected streams, then collects its exit status
 * by blocking or by polling. The pid from startProgram goes to waitForProgram or programEnded;
 * once either has collected the status, the pid is spent and must not be waited for again. A
 * failed start yields -1 in place of a pid.
 */
#include "devsupport/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quoravel::devsupport {

namespace {

// A program ended by a signal has no exit code and reports -1, as a failed wait does.
int exitStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

} // namespace

pid_t startProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   const std::string& outputFile) {
    if (arguments.empty())
        return -1;
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::vector<char*> envp;
    for (const auto& entry : environment)
        if (entry.find('=') != std::string::npos)
            envp.push_back(const_cast<char*>(entry.c_str()));
    for (char** inherited = environ; *inherited; ++inherited) {
        const char* equals = std::strchr(*inherited, '=');
        std::size_t nameLength = equals ? static_cast<std::size_t>(equals - *inherited) : std::strlen(*inherited);
        bool replaced = false;
        // An inherited variable is dropped when an entry has exactly the same name: "PATH=/x"
        // replaces PATH (length 4) but not PATHEXT. An entry without '=' counts as a bare name, so
        // "FOO" removes FOO from the child.
        for (const auto& entry : environment)
            replaced = replaced || (std::min(entry.find('='), entry.size()) == nameLength &&
                                    entry.compare(0, nameLength, *inherited, nameLength) == 0);
        if (!replaced)
            envp.push_back(*inherited);
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // Must follow the open of 1, so that both streams share one file and offset.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

int waitForProgram(pid_t pid) {
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0)
        if (errno != EINTR)
            return -1;
    return exitStatus(raw);
}

bool programEnded(pid_t pid, int& status) {
    int raw = 0;
    pid_t ended;
    // With WNOHANG, 0 means still running, and `status` is left untouched. A failed wait counts as
    // ended, so a polling caller does not loop forever.
    while ((ended = waitpid(pid, &raw, WNOHANG)) < 0)
        if (errno != EINTR) {
            status = -1;
            return true;
        }
    if (ended == 0)
        return false;
    status = exitStatus(raw);
    return true;
}

} // namespace quoravel::devsupport
