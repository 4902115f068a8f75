#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace quoravel::platform {

// Runs work in the order it comes, on the main run loop, no more than
// `perTurn` items in one turn of the loop: what comes beyond that waits for
// the following turns, a slice a turn. A flood of small jobs (a page's burst
// of bridge messages) so leaves the loop's other work, its timers and the
// window's events, their turn between slices instead of holding the loop
// until the last job is done. An item that comes while nothing waits and
// the turn's share is not used up runs at once, inside `add`, as it would
// without the queue.
//
// Main thread only. An item may add more, or destroy the queue's owner;
// items still waiting when the queue goes are dropped.
class SlicedQueue {
public:
    explicit SlicedQueue(std::size_t perTurn);
    ~SlicedQueue();
    SlicedQueue(const SlicedQueue&) = delete;
    SlicedQueue& operator=(const SlicedQueue&) = delete;

    void add(std::function<void()> work);
    // Items waiting for a later turn.
    std::size_t waiting() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace quoravel::platform
