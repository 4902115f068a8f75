#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/controllers/ViewController.h"

#include <memory>
#include <optional>

namespace quoravel {

class LifecycleImageFetcher;
class LifecycleRestClient;
class Setwave;
class SetwaveFetcher;
class SetwavePlayer;
class VisualiseDataView;
class VisualiseRequestsView;

namespace platform::ui {
class Button;
class ImageView;
class Label;
class Slider;
} // namespace platform::ui

// A plain player for the current queue entry: title, uploader, artwork, a
// play/pause button, a scrubber and the two byte-range drawings. Drives the
// shared player controller directly and follows its progress and state only
// while on screen. Reads the entry's setwave and artwork through its own
// short-lived client and fetcher, whose requests die with the screen.
// Main thread only.
class DebugPlayerViewController : public platform::ui::ViewController {
public:
    enum class ButtonState { displayPlay, displayPause, displayBuffering };

    explicit DebugPlayerViewController(std::shared_ptr<SetwavePlayer> setwavePlayer);
    ~DebugPlayerViewController() override;
    static std::shared_ptr<DebugPlayerViewController> make(std::shared_ptr<SetwavePlayer> setwavePlayer);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // The button's and scrubber's actions (reached through the controls).
    void playPauseButtonWasTapped();
    void scrubberBegan();
    void scrubberMoved();
    void scrubberEnded(double seconds);
    void dismissPressed();

    ButtonState buttonState() const { return buttonState_; }
    bool userIsScrubbing() const { return userIsScrubbing_; }
    static double layoutMargin();

    const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::ui::Label>& uploaderLabel() const { return uploaderLabel_; }
    const std::shared_ptr<platform::ui::ImageView>& artworkView() const { return artworkView_; }
    const std::shared_ptr<platform::ui::Slider>& slider() const { return slider_; }
    const std::shared_ptr<VisualiseDataView>& visualiseDataView() const { return visualiseDataView_; }
    const std::shared_ptr<platform::ui::Label>& downloadStatsLabel() const { return downloadStatsLabel_; }
    const std::shared_ptr<VisualiseRequestsView>& visualiseRequestsView() const { return visualiseRequestsView_; }
    const std::shared_ptr<platform::ui::Button>& playPauseButton() const { return playPauseButton_; }
    const std::shared_ptr<LifecycleRestClient>& restClient() const { return restClient_; }
    const std::shared_ptr<SetwaveFetcher>& setwaveFetcher() const { return setwaveFetcher_; }

private:
    void refreshButton();
    void applyButtonState();
    void populate();
    void showSetwave(const std::shared_ptr<Setwave>& setwave);
    void showProgress();

    std::shared_ptr<SetwavePlayer> setwavePlayer_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<platform::ui::Label> uploaderLabel_;
    std::shared_ptr<platform::ui::ImageView> artworkView_;
    std::shared_ptr<platform::ui::Slider> slider_;
    std::shared_ptr<VisualiseDataView> visualiseDataView_;
    std::shared_ptr<platform::ui::Label> downloadStatsLabel_;
    std::shared_ptr<VisualiseRequestsView> visualiseRequestsView_;
    std::shared_ptr<platform::ui::Button> playPauseButton_;
    ButtonState buttonState_ = ButtonState::displayPlay;
    bool userIsScrubbing_ = false;
    std::shared_ptr<LifecycleRestClient> restClient_;
    std::shared_ptr<LifecycleImageFetcher> imageFetcher_;
    std::shared_ptr<SetwaveFetcher> setwaveFetcher_;
    std::optional<platform::ObserverToken> progressObserver_;
    std::optional<platform::ObserverToken> stateObserver_;
};

} // namespace quoravel
