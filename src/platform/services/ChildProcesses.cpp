#include "platform/services/ChildProcesses.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace quoravel::platform {

namespace {

struct Entry {
    ChildProcesses::Process process;
    bool ended = false; // a zombie
};

// A process read about may end between the open and the read, which then
// fails with ESRCH: a stream's buffer would throw that out of an iterator.
// Only a regular file is read, never through a link: a FIFO or device put
// in a sandbox's folder would otherwise hold the close on its open or read.
std::optional<std::string> readSmallFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || content.size() > (1u << 20)) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

std::optional<Entry> readStat(pid_t pid) {
    auto read = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!read)
        return std::nullopt;
    const std::string& stat = *read;
    // The name stands in parentheses and may hold any character, ")" too.
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
        return std::nullopt;
    Entry entry;
    entry.process.pid = pid;
    entry.process.name = stat.substr(open + 1, close - open - 1);
    entry.ended = stat[close + 2] == 'Z' || stat[close + 2] == 'X';
    // After the state: ppid, pgrp, session, tty_nr, tpgid, flags, minflt,
    // cminflt, majflt, cmajflt, utime, stime, cutime, cstime, priority,
    // nice, num_threads, itrealvalue, starttime.
    const char* cursor = stat.c_str() + close + 3;
    char* end = nullptr;
    for (int field = 0; field < 19; ++field) {
        unsigned long long value = std::strtoull(cursor, &end, 10);
        if (end == cursor)
            return std::nullopt;
        if (field == 0)
            entry.process.parent = static_cast<pid_t>(value);
        if (field == 18)
            entry.process.startTime = value;
        cursor = end;
    }
    return entry;
}

std::map<pid_t, Entry> allProcesses() {
    std::map<pid_t, Entry> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(item->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        if (auto entry = readStat(static_cast<pid_t>(pid)))
            found[static_cast<pid_t>(pid)] = std::move(*entry);
    }
    ::closedir(proc);
    return found;
}

// This process's own children that ended, reaped, so they leave no zombie.
void reapEndedChildren() {
    for (;;) {
        pid_t reaped = ::waitpid(-1, nullptr, WNOHANG);
        if (reaped > 0 || (reaped < 0 && errno == EINTR))
            continue;
        return;
    }
}

} // namespace

std::vector<ChildProcesses::Process> ChildProcesses::descendantsOf(pid_t root) {
    auto all = allProcesses();
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, entry] : all)
        children.emplace(entry.process.parent, pid);
    std::vector<Process> found;
    std::vector<pid_t> frontier{root};
    while (!frontier.empty()) {
        pid_t parent = frontier.back();
        frontier.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            frontier.push_back(it->second);
            const auto& entry = all[it->second];
            if (!entry.ended)
                found.push_back(entry.process);
        }
    }
    return found;
}

bool ChildProcesses::isRunning(const Process& process) {
    auto now = readStat(process.pid);
    return now && !now->ended && now->process.startTime == process.startTime;
}

bool ChildProcesses::isWebEngineProcess(const Process& process) {
    return process.name.rfind("WebKit", 0) == 0 || process.name == "bwrap" || process.name == "xdg-dbus-proxy";
}

std::vector<ChildProcesses::Process> ChildProcesses::webEngineProcesses() {
    std::vector<Process> found;
    for (const auto& child : descendantsOf(::getpid())) {
        if (child.parent != ::getpid() || !isWebEngineProcess(child))
            continue;
        found.push_back(child);
        auto below = descendantsOf(child.pid);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

std::size_t ChildProcesses::endWebEngineProcesses(std::chrono::milliseconds patience) {
    // A process whose parent goes before it comes to this one rather than
    // to the system's first process, so it is still found (and reaped) here.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Every process of the engine's met on the way, kept: one whose parent
    // went is no longer below an engine process, and still goes.
    std::vector<Process> known;
    auto stillRunning = [&] {
        reapEndedChildren();
        for (const auto& process : webEngineProcesses()) {
            bool seen = std::any_of(known.begin(), known.end(), [&](const Process& k) {
                return k.pid == process.pid && k.startTime == process.startTime;
            });
            if (!seen)
                known.push_back(process);
        }
        std::vector<Process> left;
        for (const auto& process : known)
            if (isRunning(process))
                left.push_back(process);
        return left;
    };
    std::vector<Process> left;
    for (int signal : {SIGTERM, SIGKILL}) {
        left = stillRunning();
        if (left.empty())
            return 0;
        for (const auto& process : left)
            ::kill(process.pid, signal);
        auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            left = stillRunning();
            if (left.empty())
                return 0;
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return left.size();
}

std::size_t ChildProcesses::removeSandboxFolders(const std::filesystem::path& runtimeFolder) {
    const std::string ours = "webkit-" + std::to_string(::getpid()) + "-";
    std::vector<std::filesystem::path> gone;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(runtimeFolder / ".flatpak", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() == ours.size() || name.rfind(ours, 0) != 0 ||
            name.find_first_not_of("0123456789", ours.size()) != std::string::npos ||
            !std::filesystem::is_directory(it->symlink_status()))
            continue;
        // Unread, or naming no process: a sandbox that may be starting.
        auto text = readSmallFile(it->path() / "bwrapinfo.json");
        if (!text)
            continue;
        auto info = nlohmann::json::parse(*text, nullptr, false);
        if (!info.is_object() || !info["child-pid"].is_number_integer())
            continue;
        const auto sandbox = info["child-pid"].get<long long>();
        if (sandbox <= 0 || sandbox > std::numeric_limits<pid_t>::max())
            continue;
        auto process = readStat(static_cast<pid_t>(sandbox));
        if (!process || process->ended)
            gone.push_back(it->path());
    }
    std::size_t removed = 0;
    for (const auto& folder : gone) {
        std::error_code removing;
        std::filesystem::remove_all(folder, removing);
        removed += !removing;
    }
    return removed;
}

} // namespace quoravel::platform
