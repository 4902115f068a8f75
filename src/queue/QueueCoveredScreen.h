#pragma once

#include <memory>

namespace quoravel::platform::ui {
class View;
}

namespace quoravel::queue {

// A screen the queue screen may open over (the full player): while the
// queue presents, the view this gives drifts up 50 points behind it, and it
// comes back as the queue is dismissed. The queue's transition animates the
// view's transform and nothing else. Main thread.
class QueueCoveredScreen {
public:
    virtual ~QueueCoveredScreen() = default;
    virtual std::shared_ptr<platform::ui::View> queueCoveredContentView() = 0;
};

} // namespace quoravel::queue
