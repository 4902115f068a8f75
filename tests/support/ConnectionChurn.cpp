#include "support/ConnectionChurn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quoravel::test {

ConnectionChurn::ConnectionChurn(int port, std::size_t kept)
    : thread_([this, port, kept] { run(port, kept); }) {}

ConnectionChurn::~ConnectionChurn() {
    stop();
}

void ConnectionChurn::stop() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

namespace {

// Closed with a reset: a plain close leaves every connection's port in
// TIME_WAIT for a minute, and hundreds of thousands of them would leave
// other tests running beside this one no port to connect from.
void closeAbortively(int fd) {
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

} // namespace

void ConnectionChurn::run(int port, std::size_t kept) {
    timespec start{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    std::deque<int> open;
    while (!stopping_.load(std::memory_order_relaxed)) {
        // Not waited on: on loopback the handshake is done, or the
        // listener's queue is full and it never will be, by the time
        // connect returns.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno == EINPROGRESS) {
            open.push_back(fd);
            opened_.fetch_add(1, std::memory_order_relaxed);
        } else {
            ::close(fd);
        }
        if (open.size() > kept) {
            closeAbortively(open.front());
            open.pop_front();
        }
    }
    for (int fd : open)
        closeAbortively(fd);
    timespec end{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    cpuTime_ = std::chrono::seconds(end.tv_sec - start.tv_sec) + std::chrono::nanoseconds(end.tv_nsec - start.tv_nsec);
}

std::chrono::nanoseconds threadCpuTime(long tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    // The name, in parentheses, may hold spaces: the fields count from
    // after its closing one. utime and stime are the 14th and 15th.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::chrono::nanoseconds(0);
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    long long user = 0, system = 0;
    fields >> user >> system;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return std::chrono::nanoseconds((user + system) * 1'000'000'000LL / (ticks > 0 ? ticks : 100));
}

long threadNamed(const char* name) {
    long found = -1;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name)
            continue;
        if (found >= 0)
            return -1;
        found = std::stol(task.path().filename().string());
    }
    return found;
}

} // namespace quoravel::test
