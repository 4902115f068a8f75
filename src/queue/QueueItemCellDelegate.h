#pragma once

namespace quoravel::queue {

class QueueItemCell;

// How a queue row shows its entry: the entry playing now, another entry of
// the queue, or the service's next-listen suggestion after the queue.
enum class QueueItemCellState { playing, queued, upNext };

// What a queue row reports; the queue screen acts on it. Held weakly by the
// row; main thread.
class QueueItemCellDelegate {
public:
    virtual ~QueueItemCellDelegate() = default;
    // The play button of a row that is not the playing row.
    virtual void queueItemItemPlayButtonPressed(QueueItemCell& cell) = 0;
    // A swipe ended past the threshold and the row has slid out.
    virtual void queueItemWasSwipedToRemove(QueueItemCell& cell) = 0;
    virtual void queueItemStartedSwipping(QueueItemCell& cell) = 0;
    // Ended, cancelled or failed.
    virtual void queueItemEndedSwipping(QueueItemCell& cell) = 0;
};

} // namespace quoravel::queue
