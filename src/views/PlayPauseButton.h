#pragma once

#include "platform/ui/ImageView.h"
#include "platform/ui/animation/MainQueueOperation.h"
#include "platform/ui/controls/Button.h"
#include "views/QVActivityIndicator.h"

#include <memory>

namespace quoravel::views {

class PlayPauseButton;

// The owner of a play/pause button: it reads the button's state and plays
// or pauses. Main thread.
class PlayPauseButtonDelegate {
public:
    virtual ~PlayPauseButtonDelegate() = default;
    virtual void playPauseButtonWasTapped(PlayPauseButton& button) = 0;
};

// Shows play, pause or buffering and reports taps without deciding what
// they mean. Buffering shows the pause picture at once and the spinner only
// when the state has stayed buffering for 0.8 s. Create with `create` (the
// pending spinner step finds the button through a weak pointer). Main
// thread.
class PlayPauseButton : public platform::ui::View {
public:
    enum class State { displayPlay, displayPause, displayBuffering };

    static constexpr double bufferingDelay = 0.8;

    PlayPauseButton(std::shared_ptr<const platform::ui::Image> playImage,
                    std::shared_ptr<const platform::ui::Image> pauseImage, int spinnerType);
    static std::shared_ptr<PlayPauseButton> create(std::shared_ptr<const platform::ui::Image> playImage,
                                                   std::shared_ptr<const platform::ui::Image> pauseImage,
                                                   int spinnerType);

    State state() const { return state_; }
    // Every assignment applies the look, also of the state already held.
    void setState(State state);

    std::weak_ptr<PlayPauseButtonDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<PlayPauseButtonDelegate> delegate) { delegate_ = std::move(delegate); }

    const std::shared_ptr<platform::ui::ImageView>& playButton() const { return playButton_; }
    const std::shared_ptr<platform::ui::ImageView>& pauseButton() const { return pauseButton_; }
    const std::shared_ptr<QVActivityIndicator>& activityIndicator() const { return activityIndicator_; }
    const std::shared_ptr<platform::ui::Button>& overlayButton() const { return overlayButton_; }
    const std::shared_ptr<platform::ui::View>& backgroundView() const { return backgroundView_; }

    platform::ui::Size intrinsicContentSize() const override;

protected:
    // The looks; a subclass may restyle them.
    virtual void showPause();
    virtual void showBuffering();
    virtual void showPlay();
    // Overlay button touches; this class reports only touch-up-inside.
    virtual void touchUpInside();
    virtual void touchUpOutside() {}
    virtual void touchDown() {}

private:
    void showSpinner();

    std::shared_ptr<platform::ui::ImageView> playButton_;
    std::shared_ptr<platform::ui::ImageView> pauseButton_;
    std::shared_ptr<QVActivityIndicator> activityIndicator_;
    std::shared_ptr<platform::ui::Button> overlayButton_;
    std::weak_ptr<PlayPauseButtonDelegate> delegate_;
    std::shared_ptr<platform::ui::View> backgroundView_;
    State state_ = State::displayPlay;
    std::shared_ptr<platform::ui::MainQueueOperation> lastBufferingOperation_;
};

} // namespace quoravel::views
