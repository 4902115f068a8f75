#include "support/FifoGuard.h"

#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quoravel::test {

FifoGuard::FifoGuard(std::filesystem::path path, std::chrono::seconds deadline) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0)
        ADD_FAILURE() << "mkfifo " << path_ << ": " << std::strerror(errno);
    auto until = std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(scaledDeadline(deadline));
    watcher_ = std::thread([this, until] { watch(until); });
}

FifoGuard::~FifoGuard() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    watcher_.join();
    if (readEnd_ >= 0)
        ::close(readEnd_);
    EXPECT_FALSE(fired_) << "something waited on the FIFO " << path_ << " until the guard opened its other end";
}

bool FifoGuard::fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
}

void FifoGuard::watch(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_until(lock, until, [this] { return stopping_; }))
        return;
    fired_ = true;
    // Until the test ends: a read end kept open frees a writer's open, and a
    // write end opened and closed again frees a reader's, whose read then
    // ends. Again now and then, for a second open that waits.
    while (!stopping_) {
        if (readEnd_ < 0)
            readEnd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int writeEnd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writeEnd >= 0)
            ::close(writeEnd);
        changed_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping_; });
    }
}

} // namespace quoravel::test
