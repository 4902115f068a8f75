#pragma once

#include "queue/PlayerCircle.h"
#include "views/PlayPauseButton.h"

#include <memory>

namespace quoravel::queue {

// The circular play/pause button over a queue row's artwork: the shared
// play/pause button with the queue's pictures and spinner, 40 x 40 points,
// over a disc that darkens from 40 % to 50 % while pressed (not while the
// spinner shows). The row sets its state and hears its taps. Make with
// `make`; main thread.
class QueueItemPlayPauseButton : public views::PlayPauseButton {
public:
    struct Passkey {};
    explicit QueueItemPlayPauseButton(Passkey);
    static std::shared_ptr<QueueItemPlayPauseButton> make();

    const std::shared_ptr<PlayerCircle>& playerCircle() const { return playerCircle_; }
    platform::ui::Size intrinsicContentSize() const override { return {40, 40}; }

protected:
    void touchDown() override;
    void touchUpInside() override;
    void touchUpOutside() override;

private:
    std::shared_ptr<PlayerCircle> playerCircle_;
};

} // namespace quoravel::queue
