#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace quoravel::platform {

// How far the bytes of a file being appended are written, for readers on
// other threads that follow the file as it grows instead of being told of
// each write. Bytes before `end()` are in the file and never change while the
// tail is open; the writer closes it before it could cut, rewrite or let go
// of them, and a closed tail never opens again (the writer makes a new one).
// The writer (one thread) calls `advance` and `close`; any thread reads and
// waits. Waking costs the writer one atomic load while nobody sleeps.
class FileTail {
public:
    explicit FileTail(std::int64_t end) : end_(end) {}
    FileTail(const FileTail&) = delete;
    FileTail& operator=(const FileTail&) = delete;

    // File offset up to which the bytes are written; it only grows, and
    // stays where it was when the tail closed.
    std::int64_t end() const { return end_.load(std::memory_order_acquire); }
    bool isClosed() const { return closed_.load(std::memory_order_acquire); }

    // Writer: the bytes up to `end` are in the file. Ignored once closed or
    // when it would move the end back.
    void advance(std::int64_t end);
    // Writer: no byte is published from here on; waiters wake.
    void close();

    // Wakes the waiters so they look at their `stop` condition again: for
    // a reader's other reasons to stop waiting (an abort, an answer). Any thread.
    void wakeWaiters() const;

    enum class Wait { grew, closed, stopped, timedOut };
    // Blocks until the end passes `seen`, the tail closes, `stop()` holds
    // (looked at after every wake) or `deadline`; spins with yields for up
    // to `spin` first, so a writer appending quickly need not wake it. Any
    // thread but the writer's.
    Wait waitBeyond(std::int64_t seen, std::chrono::steady_clock::time_point deadline,
                    const std::function<bool()>& stop,
                    std::chrono::steady_clock::duration spin = std::chrono::microseconds(50)) const;

private:
    void wakeIfWaited() const;

    std::atomic<std::int64_t> end_;
    std::atomic<bool> closed_{false};
    mutable std::atomic<int> sleepers_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable grown_;
};

} // namespace quoravel::platform
