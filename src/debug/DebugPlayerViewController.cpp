#include "debug/DebugPlayerViewController.h"

#include "debug/ByteRangeBars.h"
#include "debug/DebugFonts.h"
#include "debug/DismissButton.h"
#include "debug/VisualiseDataView.h"
#include "debug/VisualiseRequestsView.h"
#include "client/APICache.h"
#include "client/LifecycleImageFetcher.h"
#include "client/LifecycleRestClient.h"
#include "client/SetwaveFetcher.h"
#include "playback/ReportingAudioPlayer.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controls/Slider.h"
#include "platform/ui/layout/Constraint.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "records/Setwave.h"
#include "records/User.h"
#include "platform/foundation/TextCase.h"

#include <algorithm>
#include <cmath>

namespace quoravel {

using namespace platform::ui;
using layout::Attribute;
using B = layout::ConstraintBuilder;

namespace {

constexpr Color white{1, 1, 1, 1};

bool isTablet() {
    return Screen::main().idiom == UserInterfaceIdiom::Pad;
}

double sized(double tablet, double other) {
    return isTablet() ? tablet : other;
}

std::shared_ptr<Label> caption(const std::string& text) {
    auto label = std::make_shared<Label>();
    label->setText(text);
    label->setFont(debugFont("OpenSans-Semibold", sized(16, 12)));
    label->setTextColor(white);
    label->setContentCompressionResistancePriority(1000, LayoutAxis::Vertical);
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    return label;
}

} // namespace

DebugPlayerViewController::DebugPlayerViewController(std::shared_ptr<SetwavePlayer> setwavePlayer)
    : setwavePlayer_(std::move(setwavePlayer)),
      titleLabel_(std::make_shared<Label>()),
      uploaderLabel_(std::make_shared<Label>()),
      artworkView_(std::make_shared<ImageView>()),
      scrubber_(views::QVScrubber::create()),
      visualiseDataView_(std::make_shared<VisualiseDataView>()),
      downloadStatsLabel_(std::make_shared<Label>()),
      visualiseRequestsView_(std::make_shared<VisualiseRequestsView>()),
      playPauseButton_(views::PlayPauseButton::create(Image::named("Full Player Play Icon"),
                                                      Image::named("Full Player Pause Icon"), 3)),
      restClient_(std::make_shared<LifecycleRestClient>()),
      imageFetcher_(std::make_shared<LifecycleImageFetcher>()),
      setwaveFetcher_(std::make_shared<SetwaveFetcher>(APICache::shared(), restClient_)) {}

DebugPlayerViewController::~DebugPlayerViewController() {
    // Downloads still running would otherwise outlive the screen.
    imageFetcher_->release();
}

std::shared_ptr<DebugPlayerViewController> DebugPlayerViewController::self() {
    return std::static_pointer_cast<DebugPlayerViewController>(shared_from_this());
}

std::shared_ptr<DebugPlayerViewController> DebugPlayerViewController::make(std::shared_ptr<SetwavePlayer> setwavePlayer) {
    return std::make_shared<DebugPlayerViewController>(std::move(setwavePlayer));
}

double DebugPlayerViewController::layoutMargin() {
    static const double margin = isTablet() ? 30.0 : 15.0;
    return margin;
}

// The root view asks for the layout of its shape before each layout pass.
class DebugPlayerViewController::RootView : public View {
public:
    explicit RootView(std::weak_ptr<DebugPlayerViewController> owner) : owner_(std::move(owner)) {}
    void layoutSubviews() override {
        if (auto owner = owner_.lock())
            owner->layoutForSize(bounds().size);
        View::layoutSubviews();
    }

private:
    std::weak_ptr<DebugPlayerViewController> owner_;
};

void DebugPlayerViewController::loadView() {
    auto root = std::make_shared<RootView>(self());
    root->setFrame(Screen::main().bounds);
    root->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    setView(root);
}

void DebugPlayerViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    const double m = layoutMargin();
    const auto& root = view();
    root->setBackgroundColor(Color{0x49 / 255.0, 0x59 / 255.0, 0x6a / 255.0, 1});
    setTitle("Debug Player");

    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setFont(debugFont("OpenSans-Semibold", sized(22, 16)));
    uploaderLabel_->setTextAlignment(TextAlignment::Center);
    uploaderLabel_->setFont(debugFont("OpenSans-Semibold", sized(16, 12)));
    downloadStatsLabel_->setFont(debugFont("OpenSans", sized(16, 12)));
    for (const auto& label : {titleLabel_, uploaderLabel_, downloadStatsLabel_}) {
        label->setTextColor(white);
        label->setContentCompressionResistancePriority(1000, LayoutAxis::Vertical);
    }
    titleLabel_->setAccessibilityIdentifier("debug_player_title");
    uploaderLabel_->setAccessibilityIdentifier("debug_player_uploader");
    artworkView_->setAccessibilityIdentifier("debug_player_artwork");
    // The shared scrubber names its parts for the full player; here they
    // carry this screen's names.
    scrubber_->setAccessibilityIdentifier("debug_player_scrubber_view");
    scrubber_->scrubber()->setAccessibilityIdentifier("debug_player_scrubber");
    scrubber_->currentTimeLabel()->setAccessibilityIdentifier("debug_player_current_time");
    scrubber_->durationLabel()->setAccessibilityIdentifier("debug_player_duration");
    playPauseButton_->setAccessibilityIdentifier("debug_player_play_pause");
    visualiseDataView_->setAccessibilityIdentifier("debug_player_downloaded_data");
    visualiseRequestsView_->setAccessibilityIdentifier("debug_player_pending_requests");
    downloadStatsLabel_->setAccessibilityIdentifier("debug_player_download_stats");

    auto dataCaption = caption("Downloaded Data:");
    auto requestsCaption = caption("AV Player Pending Requests:");
    std::vector<std::shared_ptr<View>> views{titleLabel_,        uploaderLabel_,     artworkView_,
                                             scrubber_,          dataCaption,        visualiseDataView_,
                                             downloadStatsLabel_, requestsCaption,   visualiseRequestsView_};
    for (const auto& v : views) {
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        root->addSubview(v);
    }

    artworkView_->setUserInteractionEnabled(true);
    auto shade = std::make_shared<View>();
    shade->setBackgroundColor(Color::black(0.2));
    shade->setTranslatesAutoresizingMaskIntoConstraints(false);
    artworkView_->addSubview(shade);
    layout::constrainToSuperviewBounds(*shade);
    playPauseButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
    playPauseButton_->setDelegate(self());
    artworkView_->addSubview(playPauseButton_);
    B(playPauseButton_).centerX().install();
    B(playPauseButton_).centerY().install();
    scrubber_->setTintColor(ByteRangeBars::accentBlue);
    scrubber_->setDelegate(self());
    dataCaption_ = dataCaption;
    requestsCaption_ = requestsCaption;

    // Below the scrubber, the same in both layouts.
    B(dataCaption).left().to(scrubber_->scrubber(), Attribute::Left).install();
    B(visualiseDataView_).top().to(dataCaption, Attribute::Bottom).install();
    B(visualiseDataView_).left().to(dataCaption, Attribute::Left).install();
    B(visualiseDataView_).height().greaterThanOrEqual().plus(20).install();
    B(visualiseDataView_).height().plus(40).priority(800).install();
    B(downloadStatsLabel_).top().to(visualiseDataView_, Attribute::Bottom).install();
    B(downloadStatsLabel_).right().to(visualiseDataView_, Attribute::Right).install();
    B(requestsCaption).top().to(downloadStatsLabel_, Attribute::Bottom).plus(m).install();
    B(requestsCaption).left().to(visualiseDataView_, Attribute::Left).install();
    B(visualiseRequestsView_).top().to(requestsCaption, Attribute::Bottom).install();
    B(visualiseRequestsView_).left().to(visualiseDataView_, Attribute::Left).install();
    B(visualiseRequestsView_).right().to(visualiseDataView_, Attribute::Right).install();
    B(visualiseRequestsView_).height().to(visualiseDataView_, Attribute::Height).install();
    B(visualiseRequestsView_).bottom().lessThanOrEqual().minus(m).install();
    layoutForSize(root->bounds().size);

    std::weak_ptr<DebugPlayerViewController> weak = self();
    navigationItem().setRightBarButtonItem(makeDismissButton(
        [weak] {
            if (auto screen = weak.lock())
                screen->dismissPressed();
        },
        "debug_player_dismiss"));
}

// One column in a tall view. The drawings stay below the scrubber at
// their own height, so the artwork gives way when the view is short.
std::vector<std::shared_ptr<layout::Constraint>> DebugPlayerViewController::tallLayout() {
    const double m = layoutMargin();
    const auto& root = view();
    return {
        B(titleLabel_).top().plus(m).make(),
        B(titleLabel_).left().plus(m).make(),
        B(titleLabel_).centerX().make(),
        B(uploaderLabel_).top().to(titleLabel_, Attribute::Bottom).plus(m).make(),
        B(uploaderLabel_).left().plus(m).make(),
        B(uploaderLabel_).centerX().make(),
        B(artworkView_).top().to(uploaderLabel_, Attribute::Bottom).plus(m).make(),
        B(artworkView_).width().to(root, Attribute::Width).multipliedBy(0.5).priority(900).make(),
        B(artworkView_).width().greaterThanOrEqual().to(root, Attribute::Width).multipliedBy(0.2).make(),
        B(artworkView_).width().lessThanOrEqual().to(root, Attribute::Width).multipliedBy(0.5).make(),
        B(artworkView_).height().to(artworkView_, Attribute::Width).make(),
        B(artworkView_).centerX().make(),
        B(scrubber_).top().to(artworkView_, Attribute::Bottom).plus(m).make(),
        B(scrubber_).left().plus(m).make(),
        B(scrubber_).centerX().make(),
        B(dataCaption_).top().to(scrubber_, Attribute::Bottom).plus(m).make(),
        B(visualiseDataView_).centerX().make(),
    };
}

// Two columns in a wide view, as the full player has: the artwork as high
// as the view allows on the left, the texts, the scrubber and the drawings
// on the right.
std::vector<std::shared_ptr<layout::Constraint>> DebugPlayerViewController::wideLayout() {
    const double m = layoutMargin();
    const auto& root = view();
    return {
        B(artworkView_).top().plus(m).make(),
        B(artworkView_).left().plus(m).make(),
        B(artworkView_).height().to(artworkView_, Attribute::Width).make(),
        B(artworkView_).width().lessThanOrEqual().to(root, Attribute::Width).multipliedBy(0.5).minus(m).make(),
        B(artworkView_).bottom().lessThanOrEqual().minus(m).make(),
        B(artworkView_).width().to(root, Attribute::Width).multipliedBy(0.5).priority(900).make(),
        B(titleLabel_).top().plus(m).make(),
        B(titleLabel_).left().to(artworkView_, Attribute::Right).plus(m).make(),
        B(titleLabel_).right().minus(m).make(),
        B(uploaderLabel_).top().to(titleLabel_, Attribute::Bottom).plus(m).make(),
        B(uploaderLabel_).left().to(titleLabel_, Attribute::Left).make(),
        B(uploaderLabel_).right().to(titleLabel_, Attribute::Right).make(),
        B(scrubber_).top().to(uploaderLabel_, Attribute::Bottom).plus(m).make(),
        B(scrubber_).left().to(titleLabel_, Attribute::Left).make(),
        B(scrubber_).right().to(titleLabel_, Attribute::Right).make(),
        B(dataCaption_).top().to(scrubber_, Attribute::Bottom).plus(m).make(),
        B(visualiseDataView_).right().to(scrubber_->scrubber(), Attribute::Right).make(),
    };
}

void DebugPlayerViewController::layoutForSize(Size size) {
    if (size.width <= 0 || size.height <= 0)
        return;
    const bool wide = size.width > size.height;
    if (wide_ == wide)
        return;
    wide_ = wide;
    layout::Constraint::deactivate(sizeConstraints_);
    sizeConstraints_ = wide ? wideLayout() : tallLayout();
    layout::Constraint::activate(sizeConstraints_);
}

void DebugPlayerViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    std::weak_ptr<DebugPlayerViewController> weak = self();
    auto& center = platform::NotificationCenter::defaultCenter();
    // Replacing the tokens drops any earlier registration, so however often
    // the screen appears it follows the player once.
    progressObserver_ = center.addObserver(SetwavePlayer::DidProgressNotification, setwavePlayer_.get(),
                                           [weak](const platform::Notification&) {
                                               auto screen = weak.lock();
                                               if (screen && !screen->userIsScrubbing_)
                                                   screen->showProgress();
                                           });
    stateObserver_ = center.addObserver(SetwavePlayer::StateDidChangeNotification, setwavePlayer_.get(),
                                        [weak](const platform::Notification&) {
                                            if (auto screen = weak.lock())
                                                screen->refreshButton();
                                        });
    populate();
}

void DebugPlayerViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    progressObserver_.reset();
    stateObserver_.reset();
}

void DebugPlayerViewController::showProgress() {
    if (auto player = setwavePlayer_->audioPlayer() ? setwavePlayer_->audioPlayer()->selectedReportingAudioPlayer() : nullptr)
        scrubber_->setProgress(static_cast<float>(player->progress()));
}

void DebugPlayerViewController::refreshButton() {
    auto player = setwavePlayer_->audioPlayer() ? setwavePlayer_->audioPlayer()->selectedReportingAudioPlayer() : nullptr;
    const auto state = player ? player->state() : AudioState::Empty;
    switch (state) {
    case AudioState::Playing:
        playPauseButton_->setState(ButtonState::displayPause);
        break;
    case AudioState::PreparingToPlay:
        playPauseButton_->setState(ButtonState::displayBuffering);
        break;
    default:
        playPauseButton_->setState(ButtonState::displayPlay);
        break;
    }
}

void DebugPlayerViewController::populate() {
    auto item = setwavePlayer_->currentSetwaveListItem();
    if (!item) {
        titleLabel_->setText("");
        uploaderLabel_->setText("");
        artworkView_->setImage(nullptr);
        return;
    }
    refreshButton();
    std::weak_ptr<DebugPlayerViewController> weak = self();
    if (auto cached = setwaveFetcher_->cachedSetwave(item->setwaveKey,
                                                     SetwaveFetcher::CachePolicy::fromCacheWherePossible)) {
        showSetwave(cached);
        return;
    }
    // A failed fetch leaves the screen as it is.
    setwaveFetcher_->fetchSetwave(item->setwaveKey, SetwaveFetcher::CachePolicy::fromCacheWherePossible,
                                  [weak](std::shared_ptr<Setwave> setwave, std::optional<platform::Error>) {
                                      auto screen = weak.lock();
                                      if (screen && setwave)
                                          screen->showSetwave(setwave);
                                  });
}

void DebugPlayerViewController::showSetwave(const std::shared_ptr<Setwave>& setwave) {
    std::weak_ptr<DebugPlayerViewController> weak = self();
    // Without a length (the record could not be had) the scrubber keeps
    // what it shows.
    setwavePlayer_->requestDuration([weak](SetwavePlayer::DurationResult duration) {
        auto screen = weak.lock();
        if (!screen || !duration)
            return;
        screen->scrubber_->setDuration(static_cast<float>(*duration));
        screen->showProgress();
    });
    titleLabel_->setText(setwave->name());
    uploaderLabel_->setText(setwave->user() ? platform::uppercased(setwave->user()->name()) : "");
    setwave->pictures().loadImage(PictureSize::S640, *imageFetcher_, APICache::shared(),
                                  [weak](std::shared_ptr<platform::Image> image) {
                                      auto screen = weak.lock();
                                      if (screen && image)
                                          if (auto shown = Image::fromBitmap(*image))
                                              screen->artworkView_->setImage(shown);
                                  });
}

void DebugPlayerViewController::playPauseButtonWasTapped(views::PlayPauseButton& button) {
    // The look changes only through the state notification.
    switch (button.state()) {
    case ButtonState::displayPause:
        setwavePlayer_->pause();
        break;
    case ButtonState::displayPlay:
        setwavePlayer_->play();
        break;
    case ButtonState::displayBuffering:
        break;
    }
}

void DebugPlayerViewController::scrubberBeganScrubWithInitialValue(views::QVScrubber&, double) {
    userIsScrubbing_ = true;
}

void DebugPlayerViewController::scrubberIsScrubbingWithValue(views::QVScrubber&, double) {
    refreshButton();
}

void DebugPlayerViewController::scrubberDidEndScrubbingWithValue(views::QVScrubber&, double seconds) {
    userIsScrubbing_ = false;
    if (!std::isfinite(seconds))
        return;
    setwavePlayer_->seekTo(static_cast<long long>(std::trunc(seconds)));
}

void DebugPlayerViewController::dismissPressed() {
    dismiss(Animated::Yes);
}

} // namespace quoravel
