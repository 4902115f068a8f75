/*
 * Runs queued callables in slices on the main run loop. `add` runs an item at once while the turn
 * has share left and nothing waits; otherwise it appends it to `waiting`. Both paths count in
 * `ranThisTurn`, which the posted `turn` sets back to zero before it drains the front of the
 * queue.
 */
#include "platform/foundation/SlicedQueue.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"

#include <deque>

namespace quoravel::platform {

struct SlicedQueue::State : std::enable_shared_from_this<SlicedQueue::State> {
    std::size_t perTurn = 1;
    std::deque<std::function<void()>> waiting;
    // Items run since the last turn began.
    std::size_t ranThisTurn = 0;
    bool turnPosted = false;
    bool alive = true;

    // The next turn resets the share and runs a slice of what waits.
    void postTurn() {
        if (turnPosted)
            return;
        turnPosted = true;
        // The posted turn holds the state weakly, so it does nothing once the state is gone.
        std::weak_ptr<State> weak = shared_from_this();
        RunLoop::main().post([weak] {
            if (auto self = weak.lock())
                self->turn();
        });
    }

    void turn() {
        turnPosted = false;
        ranThisTurn = 0;
        while (alive && !waiting.empty() && ranThisTurn < perTurn) {
            ++ranThisTurn;
            // Taken out before it runs, since the work may add items or clear `waiting`.
            auto work = std::move(waiting.front());
            waiting.pop_front();
            work();
        }
        if (alive && !waiting.empty())
            postTurn();
    }
};

SlicedQueue::SlicedQueue(std::size_t perTurn) : state_(std::make_shared<State>()) {
    if (perTurn == 0)
        fatalError("a sliced queue runs at least one item a turn");
    state_->perTurn = perTurn;
}

SlicedQueue::~SlicedQueue() {
    state_->alive = false;
    state_->waiting.clear();
}

void SlicedQueue::add(std::function<void()> work) {
    if (!work)
        return;
    // Kept for the call: the work may destroy this queue.
    auto state = state_;
    // Posted even when the item runs at once, because only a turn renews the share.
    state->postTurn();
    if (state->waiting.empty() && state->ranThisTurn < state->perTurn) {
        ++state->ranThisTurn;
        work();
        return;
    }
    state->waiting.push_back(std::move(work));
}

std::size_t SlicedQueue::waiting() const { return state_->waiting.size(); }

} // namespace quoravel::platform
