/*
 * Stacks a play picture, a pause picture and a spinner under one transparent button and switches
 * between them by alpha. setState records the state, drops any pending spinner step and calls the
 * matching look; buffering begins with the pause look and schedules the spinner. Touches go from
 * the overlay to virtual handlers, and a tap ends at the weakly held delegate without changing the
 * state here.
 */
#include "views/PlayPauseButton.h"

#include "platform/ui/layout/ConstraintBuilder.h"

namespace quoravel::views {

using namespace platform::ui;

PlayPauseButton::PlayPauseButton(std::shared_ptr<const Image> playImage, std::shared_ptr<const Image> pauseImage,
                                 int spinnerType) {
    backgroundView_ = View::create();
    playButton_ = ImageView::create(std::move(playImage));
    playButton_->setAccessibilityLabel("Play");
    pauseButton_ = ImageView::create(std::move(pauseImage));
    pauseButton_->setAccessibilityLabel("Pause");
    activityIndicator_ = QVActivityIndicator::create(spinnerType);
    overlayButton_ = Button::create(ButtonType::Custom);

    for (View* view : std::initializer_list<View*>{backgroundView_.get(), pauseButton_.get(), playButton_.get(),
                                                   activityIndicator_.get(), overlayButton_.get()})
        view->setTranslatesAutoresizingMaskIntoConstraints(false);

    addSubview(backgroundView_);
    layout::constrainToSuperviewBounds(*backgroundView_);

    pauseButton_->setAlpha(0);
    addSubview(pauseButton_);
    layout::ConstraintBuilder(pauseButton_).centerX().install();
    layout::ConstraintBuilder(pauseButton_).centerY().install();

    addSubview(playButton_);
    // Lined up with the pause picture's left edge rather than centred, so pictures of different
    // widths start at the same x.
    layout::ConstraintBuilder(playButton_).left().to(pauseButton_).install();
    layout::ConstraintBuilder(playButton_).centerY().install();

    activityIndicator_->setAlpha(0);
    addSubview(activityIndicator_);
    layout::ConstraintBuilder(*activityIndicator_).centerX().install();
    layout::ConstraintBuilder(*activityIndicator_).centerY().install();

    // Added last so that it lies above the pictures and takes touches over the whole area.
    addSubview(overlayButton_);
    layout::constrainToSuperviewBounds(*overlayButton_);
    overlayButton_->addTarget([this](Control&) { touchUpInside(); }, ControlEvent::TouchUpInside);
    overlayButton_->addTarget([this](Control&) { touchUpOutside(); }, ControlEvent::TouchUpOutside);
    overlayButton_->addTarget([this](Control&) { touchDown(); }, ControlEvent::TouchDown);
}

std::shared_ptr<PlayPauseButton> PlayPauseButton::create(std::shared_ptr<const Image> playImage,
                                                         std::shared_ptr<const Image> pauseImage, int spinnerType) {
    return std::make_shared<PlayPauseButton>(std::move(playImage), std::move(pauseImage), spinnerType);
}

// The play picture alone decides the size; a larger pause picture or spinner does not enlarge the
// button.
Size PlayPauseButton::intrinsicContentSize() const { return playButton_->intrinsicContentSize(); }

void PlayPauseButton::setState(State state) {
    // Stored before a look is applied, because showPlay and showBuffering check it.
    state_ = state;
    // Drops the spinner step of an earlier buffering state, which would otherwise cover the new
    // look when it fired.
    if (lastBufferingOperation_) {
        lastBufferingOperation_->cancel();
        lastBufferingOperation_.reset();
    }
    switch (state) {
    case State::displayPause: showPause(); break;
    case State::displayBuffering: showBuffering(); break;
    case State::displayPlay: showPlay(); break;
    }
}

void PlayPauseButton::showPause() {
    playButton_->setAlpha(0);
    pauseButton_->setAlpha(1);
    activityIndicator_->setAlpha(0);
    activityIndicator_->stopAnimating();
    // The overlay takes the touches, so it has to carry the label of the picture now visible.
    overlayButton_->setAccessibilityLabel(pauseButton_->accessibilityLabel());
}

void PlayPauseButton::showPlay() {
    if (state_ != State::displayPlay)
        return;
    playButton_->setAlpha(1);
    pauseButton_->setAlpha(0);
    activityIndicator_->setAlpha(0);
    activityIndicator_->stopAnimating();
    overlayButton_->setAccessibilityLabel(playButton_->accessibilityLabel());
}

void PlayPauseButton::showBuffering() {
    // Also stops a spinner already running, so setting buffering again returns to the pause
    // picture and restarts the wait.
    showPause();
    if (state_ != State::displayBuffering)
        return;
    // Weak: the button keeps the pending step, and a button nobody holds
    // any more has no spinner to show.
    std::weak_ptr<View> weakSelf = weak_from_this();
    // If buffering starts at 0 s and play is set at 0.5 s, this step is cancelled and no spinner
    // appears. If buffering is set again at 0.5 s, the spinner comes at 1.3 s.
    lastBufferingOperation_ = MainQueueOperation::schedule(platform::seconds(bufferingDelay), [weakSelf] {
        if (auto self = std::static_pointer_cast<PlayPauseButton>(weakSelf.lock()))
            self->showSpinner();
    });
}

void PlayPauseButton::showSpinner() {
    playButton_->setAlpha(0);
    pauseButton_->setAlpha(0);
    activityIndicator_->setAlpha(1);
    activityIndicator_->startAnimating();
    overlayButton_->setAccessibilityLabel("Buffering");
}

void PlayPauseButton::touchUpInside() {
    if (auto delegate = delegate_.lock())
        delegate->playPauseButtonWasTapped(*this);
}

} // namespace quoravel::views
