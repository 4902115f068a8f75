#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/controllers/ViewController.h"
#include "views/PlayPauseButton.h"
#include "views/QVScrubber.h"

#include <memory>
#include <optional>
#include <vector>

namespace quoravel::platform::ui::layout {
class Constraint;
}

namespace quoravel {

class LifecycleImageFetcher;
class LifecycleRestClient;
class Setwave;
class SetwaveFetcher;
class SetwavePlayer;
class VisualiseDataView;
class VisualiseRequestsView;

namespace platform::ui {
class ImageView;
class Label;
class Slider;
} // namespace platform::ui

// A plain player for the current queue entry: title, uploader, artwork, the
// shared play/pause button (with its delayed buffering spinner), the shared
// time scrubber and the two byte-range drawings. Drives the shared player
// controller directly and follows its progress and state only while on
// screen. Reads the entry's setwave and artwork through its own short-lived
// client and fetcher, whose requests die with the screen. Main thread only.
class DebugPlayerViewController : public platform::ui::ViewController,
                                  public views::QVScrubberDelegate,
                                  public views::PlayPauseButtonDelegate {
public:
    using ButtonState = views::PlayPauseButton::State;

    explicit DebugPlayerViewController(std::shared_ptr<SetwavePlayer> setwavePlayer);
    ~DebugPlayerViewController() override;
    static std::shared_ptr<DebugPlayerViewController> make(std::shared_ptr<SetwavePlayer> setwavePlayer);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // The button's and scrubber's reports (reached through the controls).
    void playPauseButtonWasTapped(views::PlayPauseButton& button) override;
    void scrubberBeganScrubWithInitialValue(views::QVScrubber& scrubber, double value) override;
    void scrubberIsScrubbingWithValue(views::QVScrubber& scrubber, double value) override;
    void scrubberDidEndScrubbingWithValue(views::QVScrubber& scrubber, double value) override;
    void dismissPressed();

    ButtonState buttonState() const { return playPauseButton_->state(); }
    bool userIsScrubbing() const { return userIsScrubbing_; }
    static double layoutMargin();

    const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::ui::Label>& uploaderLabel() const { return uploaderLabel_; }
    const std::shared_ptr<platform::ui::ImageView>& artworkView() const { return artworkView_; }
    // The time scrubber, and the slider inside it that a finger drags.
    const std::shared_ptr<views::QVScrubber>& scrubber() const { return scrubber_; }
    const std::shared_ptr<platform::ui::Slider>& slider() const { return scrubber_->scrubber(); }
    const std::shared_ptr<VisualiseDataView>& visualiseDataView() const { return visualiseDataView_; }
    const std::shared_ptr<platform::ui::Label>& downloadStatsLabel() const { return downloadStatsLabel_; }
    const std::shared_ptr<VisualiseRequestsView>& visualiseRequestsView() const { return visualiseRequestsView_; }
    const std::shared_ptr<views::PlayPauseButton>& playPauseButton() const { return playPauseButton_; }
    const std::shared_ptr<LifecycleRestClient>& restClient() const { return restClient_; }
    const std::shared_ptr<SetwaveFetcher>& setwaveFetcher() const { return setwaveFetcher_; }

private:
    class RootView;
    std::shared_ptr<DebugPlayerViewController> self();
    // Puts up the layout for the view's shape (tall or wide) when it changed.
    void layoutForSize(platform::ui::Size size);
    std::vector<std::shared_ptr<platform::ui::layout::Constraint>> tallLayout();
    std::vector<std::shared_ptr<platform::ui::layout::Constraint>> wideLayout();
    void refreshButton();
    void populate();
    void showSetwave(const std::shared_ptr<Setwave>& setwave);
    void showProgress();

    std::shared_ptr<SetwavePlayer> setwavePlayer_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<platform::ui::Label> uploaderLabel_;
    std::shared_ptr<platform::ui::ImageView> artworkView_;
    std::shared_ptr<views::QVScrubber> scrubber_;
    std::shared_ptr<VisualiseDataView> visualiseDataView_;
    std::shared_ptr<platform::ui::Label> downloadStatsLabel_;
    std::shared_ptr<VisualiseRequestsView> visualiseRequestsView_;
    std::shared_ptr<views::PlayPauseButton> playPauseButton_;
    std::shared_ptr<platform::ui::View> dataCaption_;
    std::shared_ptr<platform::ui::View> requestsCaption_;
    std::vector<std::shared_ptr<platform::ui::layout::Constraint>> sizeConstraints_;
    std::optional<bool> wide_;
    bool userIsScrubbing_ = false;
    std::shared_ptr<LifecycleRestClient> restClient_;
    std::shared_ptr<LifecycleImageFetcher> imageFetcher_;
    std::shared_ptr<SetwaveFetcher> setwaveFetcher_;
    std::optional<platform::ObserverToken> progressObserver_;
    std::optional<platform::ObserverToken> stateObserver_;
};

} // namespace quoravel
