#pragma once

#include "player/PlayerMenuViewController.h"
#include "player/PlayerTrackScrubberView.h"
#include "player/SwipeableArtwork.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/input/GestureRecognizerDelegate.h"
#include "platform/ui/input/PanGestureRecognizer.h"
#include "platform/ui/layout/Constraint.h"
#include "queue/QueueCoveredScreen.h"
#include "views/ButtonMenuViewController.h"
#include "views/VerticalPanTransition.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel {
class AppLogger;
class LifecycleImageFetcher;
class LifecycleRestClient;
class RestClient;
class Setwave;
class SetwaveFetcher;
class SetwaveListItem;
class SetwavePlayer;
namespace platform {
class Url;
}
} // namespace quoravel

namespace quoravel::views {
class CrossFadeImageView;
}

namespace quoravel::platform::ui {
class GradientLayer;
class Image;
} // namespace quoravel::platform::ui

namespace quoravel::player {

class FullPlayerViewController;
class PlayerControlView;
class PlayerHeaderView;
class PlayerMetadataView;

// The presenter (the mini player's): dismisses the screen, or dismisses it
// and opens a page of the app.
class FullPlayerViewControllerDelegate {
public:
    virtual ~FullPlayerViewControllerDelegate() = default;
    virtual void fullPlayerViewControllerRequestedDismissal(FullPlayerViewController& controller) = 0;
    virtual void fullPlayerViewControllerRequestToDisplayPath(FullPlayerViewController& controller,
                                                              const std::string& path) = 0;
};

// The full-screen player: the queue's current entry over a blurred copy of
// its artwork, with the header, the artwork carousel, title, uploader and
// follow button, the section-aware scrubber and the control row. It follows
// the queue and the player, feeds the carousel from the queue, lays itself
// out for portrait or landscape, and carries out the menu, share, tracklist,
// queue, profile and rights-page actions. Made anew for each presentation
// with `create`, which registers its observers (dropped with it); its
// requests and downloads die with it. Main thread only.
class FullPlayerViewController : public platform::ui::ViewController,
                                 public platform::ui::GestureRecognizerDelegate,
                                 public SwipeableArtworkDelegate,
                                 public SwipeableArtworkDatasource,
                                 public PlayerTrackScrubberViewDelegate,
                                 public views::VerticalPanInteractiveTransitionDelegate,
                                 public views::ButtonMenuViewControllerDelegate,
                                 public PlayerMenuViewControllerDelegate,
                                 public queue::QueueCoveredScreen {
public:
    static constexpr const char* OpenUrlNotification = "com.quoravel.OpenUrlNotification";
    static constexpr const char* soundExchangeUrlKey = "Sound Exchange URL";

    using SectionListFactory = std::function<std::shared_ptr<platform::ui::ViewController>(std::shared_ptr<Setwave>)>;
    using QueueFactory =
        std::function<std::shared_ptr<platform::ui::ViewController>(std::shared_ptr<const platform::ui::Image>)>;
    // Makes the header's audio-route and cast pair (the cast picker is
    // presented from it); none leaves its place empty.
    using HeaderButtonsFactory = std::function<std::shared_ptr<platform::ui::View>()>;
    // Makes the in-app browser for an outside page (http or https only).
    using OutsideBrowserFactory = std::function<std::shared_ptr<platform::ui::ViewController>(const platform::Url&)>;

    struct Factories {
        SectionListFactory sectionList;
        QueueFactory queue;
        HeaderButtonsFactory headerButtons;
        // Opens the rights information page; none: the page is not shown.
        OutsideBrowserFactory outsideBrowser;
        // Where scrubs are recorded; none means the app's shared logger.
        std::shared_ptr<AppLogger> logger;
    };

    // `actionClient` sends favourite, repost and follow requests (none: the
    // shared client); records and pictures go through the screen's own
    // short-lived client and fetcher.
    static std::shared_ptr<FullPlayerViewController> create(std::shared_ptr<const platform::ui::Image> artwork,
                                                            std::shared_ptr<SetwavePlayer> setwavePlayer,
                                                            Factories factories,
                                                            std::shared_ptr<RestClient> actionClient = nullptr);
    FullPlayerViewController(std::shared_ptr<const platform::ui::Image> artwork,
                             std::shared_ptr<SetwavePlayer> setwavePlayer, Factories factories,
                             std::shared_ptr<RestClient> actionClient);
    ~FullPlayerViewController() override;

    const std::shared_ptr<LifecycleRestClient>& restClient() const { return restClient_; }
    const std::shared_ptr<SetwaveFetcher>& setwaveFetcher() const { return setwaveFetcher_; }
    const std::shared_ptr<platform::ui::View>& contentView() const { return contentView_; }
    // The queue screen opened from the queue button covers this screen: the
    // content (everything below the header) drifts up behind it.
    std::shared_ptr<platform::ui::View> queueCoveredContentView() override { return contentView_; }
    const std::shared_ptr<PlayerHeaderView>& headerView() const { return headerView_; }
    const std::shared_ptr<PlayerMetadataView>& metadataView() const { return metadataView_; }
    const std::shared_ptr<SwipeableArtwork>& artworkView() const { return artworkView_; }
    const std::shared_ptr<PlayerControlView>& controlView() const { return controlView_; }
    const std::shared_ptr<PlayerTrackScrubberView>& trackScrubberView() const { return trackScrubberView_; }
    const std::shared_ptr<views::CrossFadeImageView>& blurredBackgroundView() const { return blurredBackgroundView_; }
    // The screen's own slide transition (its transitioning delegate) and the
    // downward pan on the artwork that drives its dismissal.
    const std::shared_ptr<views::VerticalPanTransition>& verticalPanTransition() const {
        return verticalPanTransition_;
    }
    std::shared_ptr<platform::ui::PanGestureRecognizer> dismissalPan() const;
    const std::optional<std::string>& currentKey() const { return currentKey_; }
    bool viewHasAppeared() const { return viewHasAppeared_; }
    // The margin of the layout in place: from the shorter side of the size
    // it was built for.
    double mainMargin() const { return mainMargin_; }
    const std::vector<std::shared_ptr<platform::ui::layout::Constraint>>& mainLayoutConstraints() const {
        return mainLayoutConstraints_;
    }
    const std::shared_ptr<platform::ui::View>& landscapeSeperatorView(int number) const {
        return landscapeSeperators_.at(static_cast<std::size_t>(number - 1));
    }

    std::weak_ptr<FullPlayerViewControllerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<FullPlayerViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    void updateConstraintsForSize(platform::ui::Size size);
    void matchUIToSetwaveListItem(const std::shared_ptr<SetwaveListItem>& item, bool updateArtwork);
    void reloadMainArtwork();
    void presentTracklist(const std::shared_ptr<Setwave>& setwave);

    // Actions of the screen's own controls.
    void minimizeButtonPressed();
    void queueButtonPressed();
    void menuButtonPressed();
    void metadataViewTapped();
    void doubleTappedArtwork();
    void openSoundExchangeInfo();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillLayoutSubviews();
    void viewDidLayoutSubviews();
    void viewWillTransitionToSize(platform::ui::Size size, platform::ui::TransitionCoordinator& coordinator) override;
    void didRotateFromInterfaceOrientation(platform::ui::InterfaceOrientation from) override;
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }

    // Carousel.
    void swipeableArtworkItemBeforeItem(SwipeableArtwork& carousel, const SwipeableArtworkItemPtr& item,
                                        Callback callback) override;
    void swipeableArtworkItemAfterItem(SwipeableArtwork& carousel, const SwipeableArtworkItemPtr& item,
                                       Callback callback) override;
    void swipeableArtworkWillGotoNextItem(SwipeableArtwork& carousel) override;
    void swipeableArtworkDidGotoNextItem(SwipeableArtwork& carousel) override;
    void swipeableArtworkWillGotoPreviousItem(SwipeableArtwork& carousel) override;
    void swipeableArtworkDidGotoPreviousItem(SwipeableArtwork& carousel) override;

    // Dismissal pan.
    bool gestureRecognizerShouldReceiveTouch(platform::ui::GestureRecognizer& recognizer,
                                             const platform::ui::Touch& touch) override;
    bool gestureRecognizerShouldBegin(platform::ui::GestureRecognizer& recognizer) override;
    bool gestureRecognizerShouldRecognizeSimultaneously(platform::ui::GestureRecognizer&,
                                                        platform::ui::GestureRecognizer&) override {
        return true;
    }

    // The drag spans the root view's height; once it starts the screen
    // dismisses itself, animated, and the drag drives that dismissal.
    double verticalPanMaximumHeight(views::VerticalPanInteractiveTransition& transition) override;
    void verticalPanDidStart(views::VerticalPanInteractiveTransition& transition) override;

    void playerTrackScrubberViewSoundExchangeBubbleTapped(PlayerTrackScrubberView& view) override;
    // The menu's close button stands in for the control row's menu button
    // while the menu shows.
    platform::ui::Point buttonMenuViewControllerCloseButtonCenter(views::ButtonMenuViewController& menu) override;
    void buttonMenuViewControllerWillAppear(views::ButtonMenuViewController& menu) override;
    void buttonMenuViewControllerDidDisappear(views::ButtonMenuViewController& menu) override;
    void playerMenuViewControllerShareSelected(PlayerMenuViewController& menu) override;
    void playerMenuViewControllerSelectedViewProfileWithPath(PlayerMenuViewController& menu,
                                                             const std::string& path) override;
    void playerMenuViewControllerViewTracklistSelected(PlayerMenuViewController& menu) override;

private:
    class RootView;
    void setUp();
    std::shared_ptr<FullPlayerViewController> self();
    void withCurrentSetwave(std::function<void(FullPlayerViewController&, std::shared_ptr<Setwave>)> action);
    void applySetwave(const std::shared_ptr<Setwave>& setwave, const std::shared_ptr<SetwaveListItem>& item,
                      bool updateArtwork);
    void showArtwork(std::shared_ptr<const platform::ui::Image> image, const std::shared_ptr<SetwaveListItem>& item);
    void blurBackground(const std::shared_ptr<const platform::ui::Image>& image);
    void handleDidMoveToItem();
    void handleStateChange();
    void prepareNeighbourItem(long long delta);
    void neighbourArtwork(const SwipeableArtworkItemPtr& item, long long step, Callback callback);
    void buildPortrait();
    void buildLandscape();

    std::shared_ptr<LifecycleRestClient> restClient_;
    std::shared_ptr<LifecycleImageFetcher> imageFetcher_;
    std::shared_ptr<SetwaveFetcher> setwaveFetcher_;
    std::shared_ptr<SetwavePlayer> setwavePlayer_;
    Factories factories_;
    std::shared_ptr<RestClient> actionClient_;
    std::shared_ptr<const platform::ui::Image> initialArtwork_;
    std::shared_ptr<views::CrossFadeImageView> blurredBackgroundView_;
    std::shared_ptr<platform::ui::GradientLayer> gradientLayer_;
    double mainMargin_ = 0;
    std::shared_ptr<platform::ui::View> contentView_;
    std::shared_ptr<PlayerHeaderView> headerView_;
    std::weak_ptr<platform::ui::layout::Constraint> headerViewHeightConstraint_;
    std::shared_ptr<PlayerMetadataView> metadataView_;
    std::shared_ptr<SwipeableArtwork> artworkView_;
    std::shared_ptr<PlayerControlView> controlView_;
    std::shared_ptr<PlayerTrackScrubberView> trackScrubberView_;
    std::shared_ptr<views::VerticalPanTransition> verticalPanTransition_;
    bool viewHasAppeared_ = false;
    std::weak_ptr<FullPlayerViewControllerDelegate> delegate_;
    std::vector<std::shared_ptr<platform::ui::layout::Constraint>> mainLayoutConstraints_;
    std::vector<std::shared_ptr<platform::ui::View>> landscapeSeperators_;
    std::optional<std::string> currentKey_;
    std::optional<bool> portraitActive_;
    std::vector<platform::ObserverToken> observers_;
};

} // namespace quoravel::player
