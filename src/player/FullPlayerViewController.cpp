/*
 * Runs the full-screen player: a swipeable artwork carousel, metadata, scrubber and controls over
 * a blurred copy of the artwork. create() must finish setUp() before the view loads, because
 * viewDidLoad arranges views made there. Player notifications and carousel swipes both lead to
 * matchUIToSetwaveListItem, which remembers the shown key in currentKey_ and passes the record to
 * applySetwave. Size changes go through updateConstraintsForSize, which swaps one batch of
 * constraints for another. Answers to fetches and lookups come back through weak pointers, so a
 * closed player is not kept alive by them. Menu, share and tracklist actions first look up the
 * current record.
 */
#include "player/FullPlayerViewController.h"

#include "client/APICache.h"
#include "client/AppProperties.h"
#include "client/LifecycleImageFetcher.h"
#include "client/LifecycleRestClient.h"
#include "client/Settings.h"
#include "client/SetwaveFetcher.h"
#include "player/CurrentSetwave.h"
#include "player/PlayerControlView.h"
#include "player/PlayerHeaderView.h"
#include "player/PlayerMetadataView.h"
#include "playback/SetwaveList.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "platform/foundation/Url.h"
#include "platform/ui/GradientLayer.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageEffects.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/ActivityViewController.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/input/TapGestureRecognizer.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "records/Setwave.h"
#include "views/CrossFadeImageView.h"
#include "views/FeedbackView.h"
#include "views/HexColor.h"
#include "views/ImageHelper.h"

#include <algorithm>
#include <cmath>

namespace quoravel::player {

using namespace platform::ui;
using layout::Attribute;
using layout::ConstraintBuilder;
using views::FeedbackView;
using views::HexColor;

namespace {

// The height depends on whether a status bar is showing now, so it is asked for again on each
// layout pass rather than stored: 64 with a bar, 44 without.
double headerHeight() { return AppProperties::statusBarHeight() > 0 ? 64 : 44; }

// Used as a fixed height in both orientations, so the artwork or the spacers, not the metadata,
// absorb a change in the room available.
double metadataHeight() { return Screen::main().idiom == UserInterfaceIdiom::Pad ? 95 : 71; }

// The margin for a screen of this size. A phone's screen keeps its size for
// good, but a desktop window takes any size the listener gives it: a margin
// kept from a wide window would squeeze a narrow one.
double marginFor(Size size) { return AppProperties::mainMargin(std::min(size.width, size.height)); }

// A null bitmap gives a null image. Callers that must have a picture test the bitmap first;
// neighbourArtwork lets the null through on purpose of its own item.
std::shared_ptr<const Image> uiImage(const std::shared_ptr<platform::Image>& bitmap) {
    return bitmap ? Image::fromBitmap(*bitmap) : nullptr;
}

} // namespace

// The root view tells the controller about its layout passes, before and
// after its subviews are placed.
class FullPlayerViewController::RootView : public View {
public:
    // The owner is held weakly because the controller is given this view in loadView; a strong
    // pointer back would let the two keep each other alive.
    explicit RootView(std::weak_ptr<FullPlayerViewController> owner) : owner_(std::move(owner)) {}
    void layoutSubviews() override {
        // The owner's hook has to come before the base call: it may replace constraints and change
        // the header's height, and the placing of subviews should already use the new ones.
        if (auto owner = owner_.lock())
            owner->viewWillLayoutSubviews();
        View::layoutSubviews();
        // Locked afresh, since nothing holds the controller between the two hooks. By now the
        // subviews have their frames, which the gradient's frame is worked out from.
        if (auto owner = owner_.lock())
            owner->viewDidLayoutSubviews();
    }

private:
    std::weak_ptr<FullPlayerViewController> owner_;
};

// Construction takes two steps because setUp needs shared_from_this, which works only once a
// shared_ptr owns the object. A controller made through the constructor alone would have no
// header, artwork, control or scrubber view.
std::shared_ptr<FullPlayerViewController> FullPlayerViewController::create(std::shared_ptr<const Image> artwork,
                                                                           std::shared_ptr<SetwavePlayer> setwavePlayer,
                                                                           Factories factories,
                                                                           std::shared_ptr<RestClient> actionClient) {
    auto controller = std::make_shared<FullPlayerViewController>(std::move(artwork), std::move(setwavePlayer),
                                                                 std::move(factories), std::move(actionClient));
    controller->setUp();
    return controller;
}

// Members are initialised in the order the class declares them, so restClient_ must stay declared
// ahead of setwaveFetcher_, which is built from it. Without an actionClient the global RestClient
// takes that role. The margin starts from the screen's size and is worked out again when the
// constraints are built.
FullPlayerViewController::FullPlayerViewController(std::shared_ptr<const Image> artwork,
                                                   std::shared_ptr<SetwavePlayer> setwavePlayer, Factories factories,
                                                   std::shared_ptr<RestClient> actionClient)
    : restClient_(std::make_shared<LifecycleRestClient>()), imageFetcher_(std::make_shared<LifecycleImageFetcher>()),
      setwaveFetcher_(std::make_shared<SetwaveFetcher>(APICache::shared(), restClient_)),
      setwavePlayer_(std::move(setwavePlayer)), factories_(std::move(factories)),
      actionClient_(actionClient ? std::move(actionClient) : RestClient::globalInstance()),
      initialArtwork_(std::move(artwork)),
      mainMargin_(marginFor(Screen::main().bounds.size)),
      contentView_(View::create()), verticalPanTransition_(views::VerticalPanTransition::create()) {}

// Fetches are handed shared copies of imageFetcher_, so it can outlive the controller; dropping
// the member alone would not end its work, hence the explicit release.
FullPlayerViewController::~FullPlayerViewController() {
    if (imageFetcher_)
        imageFetcher_->release();
}

// Needs a shared_ptr that already owns the controller, so it can be called from setUp onwards but
// not from the constructor or destructor.
std::shared_ptr<FullPlayerViewController> FullPlayerViewController::self() {
    return std::static_pointer_cast<FullPlayerViewController>(shared_from_this());
}

// Creates the views that don't depend on a loaded view and subscribes to the player. Notifications
// can therefore arrive before viewDidLoad has run, and the handlers must cope with that.
void FullPlayerViewController::setUp() {
    auto me = self();
    std::weak_ptr<FullPlayerViewController> weakSelf = me;
    headerView_ = PlayerHeaderView::create(factories_.headerButtons ? factories_.headerButtons() : nullptr);
    setTransitioningDelegate(verticalPanTransition_);
    setModalPresentationStyle(ModalPresentationStyle::Custom);
    artworkView_ = SwipeableArtwork::create();
    artworkView_->setDatasource(weakSelf);
    artworkView_->setDelegate(weakSelf);
    // The mini player's picture stands in the middle at once, so a picture
    // not yet downloaded never leaves the carousel blank; the entry's own
    // picture replaces it when it arrives.
    if (initialArtwork_)
        if (auto item = CurrentSetwave::currentItem(*setwavePlayer_))
            artworkView_->setMainItem(std::make_shared<SwipeableArtworkItem>(item, initialArtwork_));
    controlView_ = PlayerControlView::create(setwavePlayer_, actionClient_);
    trackScrubberView_ = PlayerTrackScrubberView::create(setwavePlayer_);
    trackScrubberView_->setLogger(factories_.logger);
    // buildLandscape uses these as s[0] to s[3], so the count has to match. They take no touches
    // and stay out of the view tree until the landscape layout adds them.
    for (int i = 0; i < 4; ++i) {
        auto spacer = View::create();
        spacer->setTranslatesAutoresizingMaskIntoConstraints(false);
        spacer->setUserInteractionEnabled(false);
        landscapeSeperators_.push_back(spacer);
    }

    auto& centre = platform::NotificationCenter::defaultCenter();
    const auto* player = setwavePlayer_.get();
    // Ties a notification to a member function. The weak capture matters because observers_
    // belongs to the controller: a strong one would form a cycle through the stored observer.
    // Passing the player as sender keeps out notifications from other players.
    auto on = [&](const char* name, const platform::Object* sender, void (FullPlayerViewController::*action)()) {
        observers_.push_back(centre.addObserver(name, sender, [weakSelf, action](const platform::Notification&) {
            if (auto self = weakSelf.lock())
                ((*self).*action)();
        }));
    };
    on(SetwavePlayer::DidMoveToItemNotification, player, &FullPlayerViewController::handleDidMoveToItem);
    on(SetwavePlayer::DidReceiveUpNextNotification, player, &FullPlayerViewController::reloadMainArtwork);
    on(SetwavePlayer::StateDidChangeNotification, player, &FullPlayerViewController::handleStateChange);
    // Kept apart from the helper above because it has a condition: the artwork is fetched again
    // only while this controller has something presented over it.
    observers_.push_back(centre.addObserver(SetwavePlayer::ContentChangedNotification, player,
                                            [weakSelf](const platform::Notification&) {
                                                auto self = weakSelf.lock();
                                                if (self && self->presentedViewController())
                                                    self->reloadMainArtwork();
                                            }));
    // Listens to every sender, as the url may be opened from anywhere. The player closes without
    // animation, and only if it is being presented at the time.
    observers_.push_back(centre.addObserver(OpenUrlNotification, nullptr, [weakSelf](const platform::Notification&) {
        if (auto self = weakSelf.lock(); self && self->presentingViewController())
            self->dismiss(Animated::No);
    }));
}

void FullPlayerViewController::loadView() {
    // The root starts at the screen's size, so viewDidLoad has real bounds for the blurred
    // background before the first layout pass.
    auto root = std::make_shared<RootView>(std::static_pointer_cast<FullPlayerViewController>(shared_from_this()));
    root->setFrame(Screen::main().bounds);
    // Follows the window through rotations.
    root->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    setView(root);
}

// Subviews are added from back to front: blurred background, dimming, content, then header.
// Constraints between two views come after both have joined the tree, which is why the content's
// own constraints wait until the header has been added.
void FullPlayerViewController::viewDidLoad() {
    auto root = view();
    auto me = self();
    std::weak_ptr<FullPlayerViewController> weakSelf = me;
    const Color background = HexColor::literal("#34495e");
    root->setBackgroundColor(background);

    blurredBackgroundView_ = views::CrossFadeImageView::create(Rect{0, 0, root->bounds().width(), root->bounds().height()});
    blurredBackgroundView_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    blurredBackgroundView_->setBackgroundColor(background);
    blurredBackgroundView_->setContentMode(ContentMode::ScaleAspectFill);
    blurredBackgroundView_->setClipsToBounds(true);
    root->addSubview(blurredBackgroundView_);
    if (initialArtwork_)
        blurBackground(initialArtwork_);
    // The picture passed to create() is blurred first as a stand-by, then the current entry's
    // larger one fades in over it. If the fetch brings no image, the first background stays.
    if (auto item = CurrentSetwave::currentItem(*setwavePlayer_)) {
        setwaveFetcher_->fetchArtworkOfSize(item->setwaveKey, PictureSize::S640, imageFetcher_,
                                            [weakSelf](std::shared_ptr<platform::Image> image) {
                                                if (auto self = weakSelf.lock(); self && image)
                                                    self->blurBackground(uiImage(image));
                                            });
    }

    // Darkens the lower part of the background, from clear to 65 percent black. It has no frame
    // yet; viewDidLayoutSubviews gives it one when the background's size is known.
    gradientLayer_ = GradientLayer::create();
    gradientLayer_->setColors({Color::black(0), Color::black(0.65)});
    gradientLayer_->setLocations({0, 1});
    gradientLayer_->setStartPoint({0.4, 0});
    gradientLayer_->setEndPoint({0.4, 1});
    blurredBackgroundView_->layer().addSublayer(gradientLayer_);

    // An even 30 percent black over the whole background. It covers the full view, so touches are
    // turned off to keep it from taking them.
    auto dimming = View::create();
    dimming->setBackgroundColor(Color::black(0.3));
    dimming->setUserInteractionEnabled(false);
    dimming->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(dimming);
    ConstraintBuilder(dimming).top().install();
    ConstraintBuilder(dimming).left().install();
    ConstraintBuilder(dimming).right().install();
    ConstraintBuilder(dimming).bottom().install();

    contentView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(contentView_);

    headerView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    headerView_->setClipsToBounds(false);
    headerView_->minimizeButton()->addTarget(
        [weakSelf](Control&) {
            if (auto self = weakSelf.lock())
                self->minimizeButtonPressed();
        },
        ControlEvent::TouchUpInside);
    root->addSubview(headerView_);
    ConstraintBuilder(headerView_).top().install();
    ConstraintBuilder(headerView_).left().install();
    ConstraintBuilder(headerView_).right().install();
    // Kept so that viewWillLayoutSubviews can change the constant when the status bar comes or
    // goes, without building a new constraint.
    headerViewHeightConstraint_ = ConstraintBuilder(headerView_).height().plus(headerHeight()).install();

    ConstraintBuilder(contentView_).left().install();
    ConstraintBuilder(contentView_).right().install();
    ConstraintBuilder(contentView_).bottom().install();
    // The content begins where the header ends, so a change in the header's height moves and
    // resizes everything below it without a rebuild.
    ConstraintBuilder(contentView_).top().to(headerView_, Attribute::Bottom).install();

    metadataView_ = PlayerMetadataView::create(setwaveFetcher_, restClient_, setwavePlayer_, actionClient_);
    metadataView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    metadataView_->setUserInteractionEnabled(true);
    metadataView_->setAccessibilityIdentifier("full_player_metadata_view");
    metadataView_->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weakSelf](GestureRecognizer&) {
        if (auto self = weakSelf.lock())
            self->metadataViewTapped();
    }));
    contentView_->addSubview(metadataView_);

    artworkView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    artworkView_->setContentCompressionResistancePriority(700, LayoutAxis::Vertical);
    artworkView_->setContentMode(ContentMode::ScaleAspectFit);
    artworkView_->setUserInteractionEnabled(true);
    artworkView_->setAccessibilityIdentifier("full_player_artwork_view");
    // Placed beneath the metadata, so that where the two overlap the metadata is drawn on top and
    // gets the touches first.
    contentView_->insertSubviewBelow(artworkView_, metadataView_.get());
    auto doubleTap = std::make_shared<TapGestureRecognizer>([weakSelf](GestureRecognizer&) {
        if (auto self = weakSelf.lock())
            self->doubleTappedArtwork();
    });
    doubleTap->setNumberOfTapsRequired(2);
    artworkView_->addGestureRecognizer(doubleTap);

    trackScrubberView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    trackScrubberView_->setDelegate(weakSelf);
    contentView_->addSubview(trackScrubberView_);

    controlView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    controlView_->queueButton()->addTarget(
        [weakSelf](Control&) {
            if (auto self = weakSelf.lock())
                self->queueButtonPressed();
        },
        ControlEvent::TouchUpInside);
    controlView_->menuButton()->addTarget(
        [weakSelf](Control&) {
            if (auto self = weakSelf.lock())
                self->menuButtonPressed();
        },
        ControlEvent::TouchUpInside);
    contentView_->addSubview(controlView_);

    // Before the view is placed its frame may still be empty; the screen's
    // size then decides, and the first layout pass checks again.
    const Size size = root->frame().size;
    updateConstraintsForSize(size.width > 0 && size.height > 0 ? size : Screen::main().bounds.size);

    // The artwork is what the listener drags down.
    auto interactor = views::VerticalPanInteractiveTransition::create();
    // This controller answers for both the transition (verticalPan methods) and its recognizer
    // (gestureRecognizer methods). The interactor is moved into the transition last, since the
    // lines before still use it; until then dismissalPan() has nothing to return.
    interactor->setDelegate(weakSelf);
    interactor->panGestureRecognizer()->setDelegate(weakSelf);
    artworkView_->addGestureRecognizer(interactor->panGestureRecognizer());
    verticalPanTransition_->setInteractor(std::move(interactor));
}

// Catches up with any move made while the player was off the screen. An entry already shown is
// skipped by its key, but the play button is refreshed either way, because play or pause can
// change without the entry changing.
void FullPlayerViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (auto item = CurrentSetwave::currentItem(*setwavePlayer_))
        matchUIToSetwaveListItem(item, true);
    controlView_->refreshPlayButtonState();
}

void FullPlayerViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // applySetwave passes this to the scrubber's section text, which can so tell an update made
    // before the first appearance from a later one.
    viewHasAppeared_ = true;
}

void FullPlayerViewController::viewWillLayoutSubviews() {
    const Size size = view()->bounds().size;
    // Constraints are rebuilt only when the orientation or margin differs, as a rebuild on each
    // pass would keep asking for further layout. The margin needs its own test: a window going
    // from 800 by 1000 to 500 by 1000 stays portrait, yet its shorter side, which decides the
    // margin, has changed. An empty portraitActive_ counts as different, and an empty size is
    // ignored.
    if (size.width > 0 && size.height > 0 &&
        (portraitActive_ != (size.width < size.height) || mainMargin_ != marginFor(size)))
        updateConstraintsForSize(size);
    // The constraint is held weakly and may be gone. Comparing first avoids setting the same
    // constant during each layout pass.
    if (auto constraint = headerViewHeightConstraint_.lock(); constraint && constraint->constant() != headerHeight())
        constraint->setConstant(headerHeight());
}

// Puts the gradient over the bottom 40 percent of the background: at a height of 800 it starts at
// 480 and is 320 high. The first check covers a pass that comes before viewDidLoad has made both
// parts.
void FullPlayerViewController::viewDidLayoutSubviews() {
    if (!gradientLayer_ || !blurredBackgroundView_)
        return;
    const Rect f = blurredBackgroundView_->frame();
    gradientLayer_->setFrame({0, 0.6 * f.height(), f.width(), 0.4 * f.height()});
}

void FullPlayerViewController::viewWillTransitionToSize(Size size, TransitionCoordinator&) {
    // Builds for the coming size ahead of the change. When the layout pass at that size arrives,
    // orientation and margin already match and nothing is rebuilt.
    updateConstraintsForSize(size);
}

void FullPlayerViewController::didRotateFromInterfaceOrientation(InterfaceOrientation) {
    artworkView_->notifySuperviewChanged();
}

// --- Layout ---------------------------------------------------------------------------------------

void FullPlayerViewController::updateConstraintsForSize(Size size) {
    // The old constraints go first because the landscape ones refer to the spacers, which are
    // taken out next. Leaving any behind would set the two layouts against each other.
    contentView_->removeConstraints(mainLayoutConstraints_);
    mainLayoutConstraints_.clear();
    for (const auto& spacer : landscapeSeperators_)
        spacer->removeFromSuperview();
    // Only a taller than wide size is portrait; a square one, say 500 by 500, gets the landscape
    // layout. Both values must be stored before building, as the builders read mainMargin_ and the
    // layout pass compares against the two.
    portraitActive_ = size.width < size.height;
    mainMargin_ = marginFor(size);
    if (*portraitActive_)
        buildPortrait();
    else
        buildLandscape();
    // The builders only make constraints and collect them; adding them here as one batch lets the
    // next call remove exactly the same set.
    contentView_->addConstraints(mainLayoutConstraints_);
}

// Stacks metadata, artwork, scrubber and controls from top to bottom with five margins between and
// around them. The artwork has no height of its own and takes what is left: with a content height
// of 600, a margin of 10 and a metadata height of 71, artwork and controls share 600 - 71 - 73 -
// 50 = 406.
void FullPlayerViewController::buildPortrait() {
    const double m = mainMargin_;
    auto add = [this](ConstraintBuilder& builder) { mainLayoutConstraints_.push_back(builder.make()); };
    auto& c = *contentView_;
    add(ConstraintBuilder(metadataView_).top().to(c).plus(m));
    add(ConstraintBuilder(metadataView_).left().to(c).plus(m));
    add(ConstraintBuilder(metadataView_).right().to(c).minus(m));
    add(ConstraintBuilder(metadataView_).height().plus(metadataHeight()));
    add(ConstraintBuilder(artworkView_).top().to(metadataView_, Attribute::Bottom).plus(m));
    add(ConstraintBuilder(artworkView_).centerX().to(c));
    // Full width is only a wish at 750; the required limit below wins. In content 375 wide the
    // artwork gets at most 315, leaving 30 on each side for its neighbours or the background.
    add(ConstraintBuilder(artworkView_).width().to(c).priority(750));
    add(ConstraintBuilder(artworkView_).width().lessThanOrEqual().to(c).minus(60));
    // The low resistance lets the artwork shrink below its picture's own size. Otherwise a large
    // picture could push the scrubber and controls out of their places on a short screen.
    artworkView_->setContentCompressionResistancePriority(250, LayoutAxis::Horizontal);
    artworkView_->setContentCompressionResistancePriority(250, LayoutAxis::Vertical);
    add(ConstraintBuilder(trackScrubberView_).top().to(artworkView_, Attribute::Bottom).plus(m));
    add(ConstraintBuilder(trackScrubberView_).height().plus(73));
    add(ConstraintBuilder(trackScrubberView_).centerX().to(c));
    // The 999 priority lets the cap on the next line win in wide windows. With content 700 wide
    // and a margin of 20, 660 is asked for but 480 is given, centred; at full priority the two
    // would conflict.
    add(ConstraintBuilder(trackScrubberView_).width().to(c).minus(2 * m).priority(999));
    add(ConstraintBuilder(trackScrubberView_).width().lessThanOrEqual().plus(480));
    add(ConstraintBuilder(controlView_).top().to(trackScrubberView_, Attribute::Bottom).plus(m));
    add(ConstraintBuilder(controlView_).bottom().to(c).minus(m));
    add(ConstraintBuilder(controlView_).centerX().to(c));
    // Same pattern as the scrubber with a cap of 334, so the buttons don't drift apart on a wide
    // screen.
    add(ConstraintBuilder(controlView_).width().to(c).minus(2 * m).priority(750));
    add(ConstraintBuilder(controlView_).width().lessThanOrEqual().plus(334));
    // Controls never give up height; the artwork, at 250, is the one to yield.
    controlView_->setContentCompressionResistancePriority(1000, LayoutAxis::Vertical);
}

// Puts a square artwork in the left half and the other views in a column to its right. With
// content 800 wide and a margin of 20, the artwork is 800 / 2 - 40 = 360 wide and runs from 30 to
// 390; the column runs from 390 + 30 = 420 to 770.
void FullPlayerViewController::buildLandscape() {
    const double m = mainMargin_;
    auto add = [this](ConstraintBuilder& builder) { mainLayoutConstraints_.push_back(builder.make()); };
    auto& c = *contentView_;
    const auto& s = landscapeSeperators_;
    add(ConstraintBuilder(artworkView_).left().to(c).plus(m + 10));
    add(ConstraintBuilder(artworkView_).width().to(c).multipliedBy(0.5).minus(2 * m));
    add(ConstraintBuilder(artworkView_).centerY().to(c));
    add(ConstraintBuilder(artworkView_).height().to(artworkView_, Attribute::Width));
    // Gives a view the left and right edges of the right-hand column. The 10 added to the outer
    // margin is taken off the inner gap.
    auto column = [&](const std::shared_ptr<View>& view) {
        add(ConstraintBuilder(view).left().to(artworkView_, Attribute::Right).plus(2 * m - 10));
        add(ConstraintBuilder(view).right().to(c).minus(m + 10));
    };
    // Each spacer has to be back in the content view before the batch is added, since
    // updateConstraintsForSize took them all out and a constraint needs its views in one tree.
    c.addSubview(s[0]);
    column(s[0]);
    add(ConstraintBuilder(s[0]).top().to(artworkView_));
    add(ConstraintBuilder(metadataView_).top().to(s[0], Attribute::Bottom));
    column(metadataView_);
    add(ConstraintBuilder(metadataView_).height().plus(metadataHeight()));
    c.addSubview(s[1]);
    column(s[1]);
    add(ConstraintBuilder(s[1]).top().to(metadataView_, Attribute::Bottom));
    add(ConstraintBuilder(s[1]).height().to(s[0]));
    add(ConstraintBuilder(trackScrubberView_).top().to(s[1], Attribute::Bottom));
    // Just below required, so on a very low screen the scrubber can give way instead of making the
    // column unsolvable.
    add(ConstraintBuilder(trackScrubberView_).height().plus(73).priority(999));
    column(trackScrubberView_);
    c.addSubview(s[2]);
    column(s[2]);
    add(ConstraintBuilder(s[2]).top().to(trackScrubberView_, Attribute::Bottom));
    add(ConstraintBuilder(s[2]).height().to(s[0]));
    add(ConstraintBuilder(controlView_).top().to(s[2], Attribute::Bottom));
    // Centred on the scrubber, with the column's right edge only as a wish. In a column from 420
    // to 770 that edge would ask for a width of 350; the cap makes it 334, from 428 to 762.
    add(ConstraintBuilder(controlView_).centerX().to(trackScrubberView_));
    add(ConstraintBuilder(controlView_).right().to(c).minus(m + 10).priority(750));
    add(ConstraintBuilder(controlView_).width().lessThanOrEqual().plus(334));
    c.addSubview(s[3]);
    column(s[3]);
    add(ConstraintBuilder(s[3]).top().to(controlView_, Attribute::Bottom));
    add(ConstraintBuilder(s[3]).height().to(s[0]));
    // Closes the column at the artwork's bottom edge, which fixes the spacers' height. They are
    // equal, so they share what is left: with artwork 360 high, metadata 71, scrubber 73 and
    // controls 100, each gets 116 / 4 = 29.
    add(ConstraintBuilder(s[3]).bottom().to(artworkView_));
}

// --- Matching the queue ----------------------------------------------------------------------------

void FullPlayerViewController::handleDidMoveToItem() {
    // After a swipe within the list the neighbour's key is already in currentKey_, so this call
    // changes nothing. It does the work for moves made elsewhere and for an up-next entry, which
    // prepareNeighbourItem leaves alone.
    if (auto item = CurrentSetwave::currentItem(*setwavePlayer_))
        matchUIToSetwaveListItem(item, true);
}

void FullPlayerViewController::handleStateChange() {
    std::weak_ptr<FullPlayerViewController> weakSelf = self();
    // Without a length (the record could not be had) the scrubber keeps the
    // one it shows.
    setwavePlayer_->requestDuration([weakSelf](SetwavePlayer::DurationResult duration) {
        auto self = weakSelf.lock();
        if (self && duration)
            self->trackScrubberView_->setDuration(static_cast<double>(*duration));
    });
}

// Brings scrubber, metadata and controls in line with an entry. updateArtwork is false during a
// swipe, when the carousel is already bringing in the picture. The check is by key, so repeated
// calls for the setwave on show cost nothing, and a second entry with the same key counts as no
// change.
void FullPlayerViewController::matchUIToSetwaveListItem(const std::shared_ptr<SetwaveListItem>& item,
                                                        bool updateArtwork) {
    if (!item || (currentKey_ && *currentKey_ == item->setwaveKey))
        return;
    // Set from the entry itself at once, so the seek rule doesn't wait for the record to arrive.
    trackScrubberView_->setSeekRestriction(item->seekRestriction());
    currentKey_ = item->setwaveKey;
    std::weak_ptr<FullPlayerViewController> weakSelf = self();
    if (!restClient_)
        return;
    // A cached record is applied within this call, so on viewWillAppear the right texts are in
    // place before the view is seen. Only a miss goes to the asynchronous fetch.
    if (auto cached = setwaveFetcher_->cachedSetwave(item->setwaveKey, SetwaveFetcher::CachePolicy::fromCacheWherePossible)) {
        applySetwave(cached, item, updateArtwork);
        return;
    }
    setwaveFetcher_->fetchSetwave(item->setwaveKey, SetwaveFetcher::CachePolicy::fromCacheWherePossible,
                                  [weakSelf, item, updateArtwork](std::shared_ptr<Setwave> setwave,
                                                                  std::optional<platform::Error>) {
                                      if (auto self = weakSelf.lock(); self && setwave)
                                          self->applySetwave(setwave, item, updateArtwork);
                                  });
}

void FullPlayerViewController::applySetwave(const std::shared_ptr<Setwave>& setwave,
                                            const std::shared_ptr<SetwaveListItem>& item, bool updateArtwork) {
    SectionHelper helper;
    helper.setSetwave(setwave);
    // metadataView_ is made in viewDidLoad, but a player notification can lead here earlier.
    // Asking for the view gets it loaded first; without this the next line could use a null
    // pointer.
    view();
    metadataView_->updateWithSetwave(*setwave);
    controlView_->updateWithSetwave(*setwave, PlayerControlView::Animated::No);
    // The section text follows the setwave put on the screen, which during a
    // swipe is the neighbour coming in, not yet the player's current entry.
    trackScrubberView_->updateSectionTextVisibility(*setwave, viewHasAppeared_);
    // The section is chosen by the entry's own progress, so an entry left halfway shows the
    // section at that point. Where none covers it, the scrubber is told so, or the previous
    // setwave's section would remain.
    if (auto section = helper.sectionAtTime(item->progress))
        trackScrubberView_->updateWithSection(section);
    else
        trackScrubberView_->showNoSection();
    trackScrubberView_->setProgress(static_cast<double>(item->progress));
    trackScrubberView_->setDuration(static_cast<double>(setwave->audioLength()));
    if (!updateArtwork)
        return;
    std::weak_ptr<FullPlayerViewController> weakSelf = self();
    // The entry is held weakly: if the queue lets go of it while the picture loads, the picture is
    // no longer wanted and is dropped.
    std::weak_ptr<SetwaveListItem> weakItem = item;
    setwave->pictures().loadImage(PictureSize::S640, *imageFetcher_, APICache::shared(),
                                  [weakSelf, weakItem](std::shared_ptr<platform::Image> image) {
                                      auto self = weakSelf.lock();
                                      auto item = weakItem.lock();
                                      if (self && item && image)
                                          self->showArtwork(uiImage(image), item);
                                  });
}

void FullPlayerViewController::showArtwork(std::shared_ptr<const Image> image,
                                           const std::shared_ptr<SetwaveListItem>& item) {
    // Artwork for an entry the queue has left behind is dropped.
    if (CurrentSetwave::currentItem(*setwavePlayer_) != item)
        return;
    // Carousel and background change together here, so the blur matches the picture in front of
    // it.
    artworkView_->setMainItem(std::make_shared<SwipeableArtworkItem>(item, image));
    blurBackground(image);
}

// Shrinks the picture to 50 by 50 before blurring, which keeps the cost the same however large the
// picture is; the lost detail would vanish in the blur anyway. A null picture, or a resize or blur
// that fails, leaves the present background, and a call before viewDidLoad does nothing.
void FullPlayerViewController::blurBackground(const std::shared_ptr<const Image>& image) {
    if (!image || !blurredBackgroundView_)
        return;
    auto small = ImageEffects::resized(*image, {50, 50}, ContentMode::ScaleAspectFill, Opaque::Yes);
    if (!small)
        return;
    auto blurred = views::ImageHelper::blurredImage(*small, {100, 100}, 10);
    if (blurred)
        blurredBackgroundView_->crossFadeToImage(blurred);
}

// Fetches the current entry's picture again without the key check of matchUIToSetwaveListItem,
// which would skip an entry already shown. Only the carousel is updated, not the blurred
// background.
void FullPlayerViewController::reloadMainArtwork() {
    auto item = CurrentSetwave::currentItem(*setwavePlayer_);
    if (!item)
        return;
    std::weak_ptr<FullPlayerViewController> weakSelf = self();
    std::weak_ptr<SetwaveListItem> weakItem = item;
    setwaveFetcher_->fetchArtworkOfSize(item->setwaveKey, PictureSize::S640, imageFetcher_,
                                        [weakSelf, weakItem](std::shared_ptr<platform::Image> image) {
                                            auto self = weakSelf.lock();
                                            auto item = weakItem.lock();
                                            // The queue may have moved on during the fetch.
                                            // Entries are compared as objects, not by key, so the
                                            // picture can't land on another entry.
                                            if (!self || !item || !image ||
                                                CurrentSetwave::currentItem(*self->setwavePlayer_) != item)
                                                return;
                                            self->artworkView_->setMainItem(
                                                std::make_shared<SwipeableArtworkItem>(item, uiImage(image)));
                                        });
}

// --- Carousel ----------------------------------------------------------------------------------------

void FullPlayerViewController::neighbourArtwork(const SwipeableArtworkItemPtr& anchor, long long step,
                                                Callback callback) {
    // The carousel item's tag is the queue entry it was made from, which gives its place relative
    // to the current entry. An item with no tag, or one no longer in the list, has no neighbours
    // and is answered with null, so the carousel isn't left waiting.
    auto tag = anchor ? std::dynamic_pointer_cast<SetwaveListItem>(anchor->tag()) : nullptr;
    const auto& list = setwavePlayer_->setwaveList();
    auto offset = tag && list ? list->offsetOfItem(tag) : std::nullopt;
    if (!offset) {
        callback(nullptr);
        return;
    }
    const long long target = *offset + step;
    std::shared_ptr<SetwaveListItem> entry;
    if (step < 0) {
        entry = setwavePlayer_->setwaveListItemAtOffset(target);
    } else {
        // Offsets count from the current entry, so the list ends at size - currentIndex. With 5
        // entries and index 3, remaining is 2: offset 1 is the last entry, offset 2 is the up-next
        // item standing just past the end, and offset 3 has nothing.
        const long long remaining = static_cast<long long>(list->list.size()) - list->currentIndex();
        if (target < remaining)
            entry = setwavePlayer_->setwaveListItemAtOffset(target);
        else if (target == remaining)
            entry = setwavePlayer_->upNextItem();
    }
    if (!entry) {
        callback(nullptr);
        return;
    }
    // Before the first layout the artwork's height is 0, so 300 serves as the least width to ask
    // for; a height of 412.7 asks for 412.
    const int width = std::max(300, static_cast<int>(artworkView_->frame().height()));
    // An item is handed over even when the image is null, because its tag is still needed to find
    // the entry and its neighbours.
    setwaveFetcher_->fetchArtworkForWidth(entry->setwaveKey, width, imageFetcher_,
                                          [entry, callback](std::shared_ptr<platform::Image> image) {
                                              callback(std::make_shared<SwipeableArtworkItem>(entry, uiImage(image)));
                                          });
}

void FullPlayerViewController::swipeableArtworkItemBeforeItem(SwipeableArtwork&, const SwipeableArtworkItemPtr& item,
                                                              Callback callback) {
    neighbourArtwork(item, -1, std::move(callback));
}

void FullPlayerViewController::swipeableArtworkItemAfterItem(SwipeableArtwork&, const SwipeableArtworkItemPtr& item,
                                                             Callback callback) {
    neighbourArtwork(item, 1, std::move(callback));
}

// Shows the neighbour's details while the swipe is under way, before the player itself moves.
// Outside the list nothing happens: from index 4 of 5, a delta of 1 gives 5 and returns. Only the
// background picture is fetched, as the carousel has its own.
void FullPlayerViewController::prepareNeighbourItem(long long delta) {
    const auto& list = setwavePlayer_->setwaveList();
    if (!list)
        return;
    const long long index = list->currentIndex() + delta;
    if (index < 0 || index >= static_cast<long long>(list->list.size()))
        return;
    auto entry = list->list[static_cast<std::size_t>(index)];
    matchUIToSetwaveListItem(entry, false);
    std::weak_ptr<FullPlayerViewController> weakSelf = self();
    setwaveFetcher_->fetchArtworkOfSize(entry->setwaveKey, PictureSize::S640, imageFetcher_,
                                        [weakSelf](std::shared_ptr<platform::Image> image) {
                                            if (auto self = weakSelf.lock(); self && image)
                                                self->blurBackground(uiImage(image));
                                        });
}

void FullPlayerViewController::swipeableArtworkWillGotoNextItem(SwipeableArtwork&) { prepareNeighbourItem(1); }
void FullPlayerViewController::swipeableArtworkWillGotoPreviousItem(SwipeableArtwork&) { prepareNeighbourItem(-1); }

// The player is moved only once the swipe has completed; until then just the display has changed.
void FullPlayerViewController::swipeableArtworkDidGotoNextItem(SwipeableArtwork&) {
    setwavePlayer_->gotoNextSetwave();
}

void FullPlayerViewController::swipeableArtworkDidGotoPreviousItem(SwipeableArtwork&) {
    const auto& list = setwavePlayer_->setwaveList();
    // At index 0 there is no earlier entry, and with no list nothing to move in, so both are
    // ignored.
    if (list && list->currentIndex() >= 1)
        list->gotoPrevious();
}

// --- Dismissal pan ---------------------------------------------------------------------------------

bool FullPlayerViewController::gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch&) {
    // Decides whether the dismissal pan may see a touch. With no audio player there is nothing to
    // wait for and it may; otherwise only the three states listed let it through, and in any other
    // the player can't be dragged down.
    const auto& facade = setwavePlayer_->audioPlayer();
    if (!facade)
        return true;
    const auto state = facade->state();
    return state == AudioState::Playing || state == AudioState::Paused || state == AudioState::Empty;
}

// Separates dragging the player down from swiping the carousel, which share the artwork. A
// velocity of (30, 200) starts the pan, (200, 30) does not, and an exact diagonal doesn't either.
// The sign is ignored, so an upward drag also qualifies.
bool FullPlayerViewController::gestureRecognizerShouldBegin(GestureRecognizer& recognizer) {
    auto* pan = dynamic_cast<PanGestureRecognizer*>(&recognizer);
    if (!pan)
        return false;
    const Point velocity = pan->velocityInView(pan->view().get());
    return std::abs(velocity.y) > std::abs(velocity.x);
}

// Null until viewDidLoad has installed the interactor, so callers must check.
std::shared_ptr<PanGestureRecognizer> FullPlayerViewController::dismissalPan() const {
    const auto& interactor = verticalPanTransition_->interactor();
    return interactor ? interactor->panGestureRecognizer() : nullptr;
}

// Read from the view at the time of asking, so the drag distance follows a rotation or a resized
// window.
double FullPlayerViewController::verticalPanMaximumHeight(views::VerticalPanInteractiveTransition&) {
    return view()->bounds().height();
}

void FullPlayerViewController::verticalPanDidStart(views::VerticalPanInteractiveTransition&) {
    // Must be animated: the dismissal then runs through verticalPanTransition_, set as
    // transitioning delegate in setUp, whose interactor is the one reporting this pan.
    dismiss(Animated::Yes);
}

// --- Actions -----------------------------------------------------------------------------------------

void FullPlayerViewController::withCurrentSetwave(
    std::function<void(FullPlayerViewController&, std::shared_ptr<Setwave>)> action) {
    // Shared path for actions that need the full record. The entry is the one current at the time
    // of the tap, and the action may run later, when the answer comes. It doesn't run at all
    // without an entry or a record, or once the controller is gone. During the action the locked
    // pointer keeps the controller reference valid.
    auto item = CurrentSetwave::currentItem(*setwavePlayer_);
    if (!item)
        return;
    std::weak_ptr<FullPlayerViewController> weakSelf = self();
    CurrentSetwave::lookUp(item->setwaveKey, setwaveFetcher_, restClient_,
                           [weakSelf, action](std::shared_ptr<Setwave> setwave) {
                               auto self = weakSelf.lock();
                               if (self && setwave)
                                   action(*self, std::move(setwave));
                           });
}

// Leaves the closing to the delegate, unlike the pan, which dismisses the controller directly.
void FullPlayerViewController::minimizeButtonPressed() {
    if (auto delegate = delegate_.lock())
        delegate->fullPlayerViewControllerRequestedDismissal(*this);
}

void FullPlayerViewController::queueButtonPressed() {
    if (!factories_.queue)
        return;
    // The queue screen receives the blurred image now on show, or null if the view isn't loaded. A
    // factory may also return null, and then nothing opens.
    auto queue = factories_.queue(blurredBackgroundView_ ? blurredBackgroundView_->image() : nullptr);
    if (queue)
        present(queue, Animated::Yes);
}

void FullPlayerViewController::menuButtonPressed() {
    withCurrentSetwave([](FullPlayerViewController& self, std::shared_ptr<Setwave> setwave) {
        // Checked here rather than at the tap, because the lookup may take time: after two quick
        // taps the second answer finds the first menu open and stops.
        if (self.presentedViewController())
            return;
        auto menu = PlayerMenuViewController::create(std::move(setwave));
        menu->setDelegate(self.self());
        menu->setPlayerMenuDelegate(self.self());
        self.present(menu, Animated::Yes);
    });
}

// Sends the record's key as the path; the delegate does the navigating.
void FullPlayerViewController::metadataViewTapped() {
    withCurrentSetwave([](FullPlayerViewController& self, std::shared_ptr<Setwave> setwave) {
        if (auto delegate = self.delegate_.lock())
            delegate->fullPlayerViewControllerRequestToDisplayPath(self, setwave->key());
    });
}

void FullPlayerViewController::doubleTappedArtwork() {
    withCurrentSetwave([](FullPlayerViewController& self, std::shared_ptr<Setwave> setwave) {
        // A double tap without a tracklist does nothing and shows no message, whereas the menu's
        // tracklist entry goes through presentTracklist and explains why.
        if (setwave->sections().empty() || !self.factories_.sectionList || self.presentedViewController())
            return;
        if (auto sheet = self.factories_.sectionList(setwave))
            self.present(sheet, Animated::Yes);
    });
}

// Ends in a sheet or a message. Sections without timestamps under the restrictions give "Not
// Available"; other sections open the sheet. With no sections, the record's own restriction flag
// decides between "Not Available" and "No Tracklist Provided", so the listener learns whether a
// list is withheld or was never supplied.
void FullPlayerViewController::presentTracklist(const std::shared_ptr<Setwave>& setwave) {
    if (!setwave)
        return;
    if (!setwave->sections().empty()) {
        if (!setwave->timestamped() && AppProperties::applySoundExchangeRestrictions()) {
            FeedbackView::display("Tracklist\nNot Available", Image::named("Feedback Tracklist"),
                                  "feedback_tracklist_unavailable");
            return;
        }
        // Reached after an asynchronous lookup, so another sheet may have opened in the meantime;
        // presenting over it is avoided.
        if (factories_.sectionList && !presentedViewController()) {
            if (auto sheet = factories_.sectionList(setwave))
                present(sheet, Animated::Yes);
        }
        return;
    }
    if (setwave->soundExchangeRestrictions())
        FeedbackView::display("Tracklist Not Available", Image::named("Feedback Tracklist"),
                              "feedback_tracklist_unavailable");
    else
        FeedbackView::display("No Tracklist\nProvided", Image::named("Feedback Tracklist"),
                              "feedback_tracklist_not_provided");
}

void FullPlayerViewController::openSoundExchangeInfo() {
    const auto& plist = Settings::sharedPlist();
    // The address comes from the settings, so a missing entry or one that isn't text is ignored
    // before it is read as a string.
    auto found = plist.find(soundExchangeUrlKey);
    if (found == plist.end() || !found->is_string())
        return;
    auto url = platform::Url::parse(found->get<std::string>());
    // The tests run left to right, each relying on the one before: the scheme is read only from a
    // parsed url. Only http and https with a host that isn't empty pass, so a file or mailto
    // address opens nothing.
    if (!url || !url->scheme() || (*url->scheme() != "https" && *url->scheme() != "http") || !url->host() ||
        url->host()->empty() || !factories_.outsideBrowser)
        return;
    // Someone else's page: the app's own browser, with no bridge into the app.
    if (auto browser = factories_.outsideBrowser(*url)) {
        browser->view()->setTintColor(HexColor::accentBlue());
        present(browser, Animated::Yes);
    }
}

void FullPlayerViewController::playerTrackScrubberViewSoundExchangeBubbleTapped(PlayerTrackScrubberView&) {
    openSoundExchangeInfo();
}

// The button's centre is given in the control view's coordinates and has to be converted to the
// root view's, or the menu's close button would be off by the control view's position.
Point FullPlayerViewController::buttonMenuViewControllerCloseButtonCenter(views::ButtonMenuViewController&) {
    const auto& button = controlView_->menuButton();
    return controlView_->convertPointTo(button->center(), view().get());
}

// While the menu is up its close button takes this button's place, so the button is hidden;
// buttonMenuViewControllerDidDisappear must follow to bring it back.
void FullPlayerViewController::buttonMenuViewControllerWillAppear(views::ButtonMenuViewController&) {
    controlView_->menuButton()->setHidden(true);
}

void FullPlayerViewController::buttonMenuViewControllerDidDisappear(views::ButtonMenuViewController&) {
    controlView_->menuButton()->setHidden(false);
}

void FullPlayerViewController::playerMenuViewControllerShareSelected(PlayerMenuViewController&) {
    withCurrentSetwave([](FullPlayerViewController& self, std::shared_ptr<Setwave> setwave) {
        // A setwave without a url has nothing to share, so no share sheet opens.
        auto url = setwave->url();
        if (!url || self.presentedViewController())
            return;
        self.present(ActivityViewController::create({ActivityItem::url(*url)}), Animated::Yes);
    });
}

void FullPlayerViewController::playerMenuViewControllerSelectedViewProfileWithPath(PlayerMenuViewController&,
                                                                                   const std::string& path) {
    // The menu already supplies the path, so no record has to be looked up.
    if (auto delegate = delegate_.lock())
        delegate->fullPlayerViewControllerRequestToDisplayPath(*this, path);
}

void FullPlayerViewController::playerMenuViewControllerViewTracklistSelected(PlayerMenuViewController&) {
    withCurrentSetwave(
        [](FullPlayerViewController& self, std::shared_ptr<Setwave> setwave) { self.presentTracklist(setwave); });
}

} // namespace quoravel::player
