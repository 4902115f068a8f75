#include "platform/foundation/FileTail.h"

#include <thread>

namespace quoravel::platform {

void FileTail::advance(std::int64_t end) {
    if (closed_.load(std::memory_order_relaxed) || end <= end_.load(std::memory_order_relaxed))
        return;
    // Sequentially consistent with the sleeper count: either a waiter about
    // to sleep sees the new end, or this sees it counted and wakes it.
    end_.store(end, std::memory_order_seq_cst);
    wakeIfWaited();
}

void FileTail::close() {
    closed_.store(true, std::memory_order_seq_cst);
    wakeIfWaited();
}

void FileTail::wakeWaiters() const {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    wakeIfWaited();
}

void FileTail::wakeIfWaited() const {
    if (sleepers_.load(std::memory_order_seq_cst) == 0)
        return;
    // Taking the lock orders this wake after a sleeper's last look.
    { std::lock_guard lock(mutex_); }
    grown_.notify_all();
}

FileTail::Wait FileTail::waitBeyond(std::int64_t seen, std::chrono::steady_clock::time_point deadline,
                                    const std::function<bool()>& stop,
                                    std::chrono::steady_clock::duration spin) const {
    auto state = [&] {
        if (end_.load(std::memory_order_seq_cst) > seen)
            return Wait::grew;
        if (closed_.load(std::memory_order_seq_cst))
            return Wait::closed;
        if (stop && stop())
            return Wait::stopped;
        return Wait::timedOut; // nothing yet
    };
    // Yields while spinning, so a writer short of processors gets one.
    const auto spinUntil = std::min(deadline, std::chrono::steady_clock::now() + spin);
    for (int i = 0;; ++i) {
        if (auto now = state(); now != Wait::timedOut)
            return now;
        if ((i & 15) == 15 && std::chrono::steady_clock::now() >= spinUntil)
            break;
        std::this_thread::yield();
    }
    std::unique_lock lock(mutex_);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    Wait result = Wait::timedOut;
    while (true) {
        if (auto now = state(); now != Wait::timedOut) {
            result = now;
            break;
        }
        if (grown_.wait_until(lock, deadline) == std::cv_status::timeout) {
            result = state();
            break;
        }
    }
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    return result;
}

} // namespace quoravel::platform
