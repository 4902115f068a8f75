#include "queue/QueueItemPlayPauseButton.h"

#include "platform/ui/layout/ConstraintBuilder.h"
#include "queue/QueueStyle.h"

namespace quoravel::queue {

using namespace platform::ui;
using B = layout::ConstraintBuilder;

QueueItemPlayPauseButton::QueueItemPlayPauseButton(Passkey)
    : PlayPauseButton(requiredImage("Queue Play"), requiredImage("Queue Pause"), 2),
      playerCircle_(std::make_shared<PlayerCircle>()) {
    playerCircle_->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Behind the pictures; 42 points across, a point beyond the button.
    backgroundView()->addSubview(playerCircle_);
    B(playerCircle_).centerX().install();
    B(playerCircle_).centerY().install();
    setState(State::displayPlay);
}

std::shared_ptr<QueueItemPlayPauseButton> QueueItemPlayPauseButton::make() {
    return std::make_shared<QueueItemPlayPauseButton>(Passkey{});
}

void QueueItemPlayPauseButton::touchDown() {
    playerCircle_->setInnerCircleAlpha(state() == State::displayBuffering ? PlayerCircle::restingAlpha
                                                                          : PlayerCircle::pressedAlpha);
}

void QueueItemPlayPauseButton::touchUpInside() {
    PlayPauseButton::touchUpInside();
    playerCircle_->setInnerCircleAlpha(PlayerCircle::restingAlpha);
}

void QueueItemPlayPauseButton::touchUpOutside() { playerCircle_->setInnerCircleAlpha(PlayerCircle::restingAlpha); }

} // namespace quoravel::queue
