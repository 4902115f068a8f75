#include "support/ProcessAsUser.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

namespace quoravel::test {

namespace {

struct ProcessUserIds {
    uid_t uid;
    gid_t gid;
};

// Looked up before the fork: the child may not read the user database.
std::optional<ProcessUserIds> nobodyIds() {
    const passwd* entry = ::getpwnam("nobody");
    if (!entry || entry->pw_uid == 0)
        return std::nullopt;
    return ProcessUserIds{entry->pw_uid, entry->pw_gid};
}

} // namespace

std::string ProcessAsUser::unavailable(User user) {
    if (user == User::Same)
        return {};
    if (::geteuid() != 0)
        return "only root can run a process as another user, and the tests run as uid " +
               std::to_string(::geteuid());
    if (!nobodyIds())
        return "there is no user \"nobody\" to run a process as";
    return {};
}

ProcessAsUser::ProcessAsUser(User user, std::function<int()> body) {
    const auto other = user == User::Nobody ? nobodyIds() : std::nullopt;
    if (user == User::Nobody && (!other || ::geteuid() != 0))
        throw std::logic_error("a process as another user: " + unavailable(user));
    const pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        if (other && (::setgroups(0, nullptr) != 0 || ::setgid(other->gid) != 0 || ::setuid(other->uid) != 0 ||
                      ::getuid() != other->uid || ::geteuid() != other->uid))
            ::_exit(CouldNotBecomeUser);
        // Set after the change of user, which clears it; the parent may
        // have ended before it was.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        ::_exit(body());
    }
    pid_ = child;
}

ProcessAsUser::~ProcessAsUser() {
    if (ended())
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

bool ProcessAsUser::ended() {
    if (ended_)
        return true;
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got != pid_)
        return false;
    ended_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

} // namespace quoravel::test
