#include "queue/QueueItemCell.h"

#include "client/APICache.h"
#include "client/SetwaveFetcher.h"
#include "platform/foundation/Error.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/animation/Animation.h"
#include "platform/ui/input/PanGestureRecognizer.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "platform/ui/scroll/TableViewCellReorderControl.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "queue/QueueStyle.h"
#include "records/Setwave.h"
#include "records/User.h"
#include "views/HexColor.h"

#include <algorithm>
#include <cmath>

namespace quoravel::queue {

using namespace platform::ui;
using layout::Attribute;
using B = layout::ConstraintBuilder;
using ButtonState = views::PlayPauseButton::State;

namespace {

struct StateLook {
    const char* boxImage;
    EdgeInsets capInsets;
    double titleSize;
    double titleTop;
    double uploaderSize;
    double uploaderBottom;
};

StateLook lookFor(QueueItemCellState state) {
    switch (state) {
    case QueueItemCellState::playing: return {"Queue Item Selected", {20, 20, 20, 100}, 14, 15, 11, -17};
    case QueueItemCellState::queued: return {"Queue Item", {20, 20, 20, 100}, 14, 15, 11, -17};
    case QueueItemCellState::upNext: return {"Queue Item Up Next", {40, 20, 20, 100}, 12, 26, 9, -12};
    }
    return lookFor(QueueItemCellState::queued);
}

std::shared_ptr<const Image> boxImage(const char* name, EdgeInsets insets) {
    auto image = Image::named(name);
    return image ? image->resizableImage(insets) : nullptr;
}

} // namespace

QueueItemCell::QueueItemCell(Passkey, std::shared_ptr<SetwavePlayer> setwavePlayer,
                             std::weak_ptr<RestClient> restClient, std::weak_ptr<ImageFetching> imageFetcher,
                             std::optional<std::string> reuseIdentifier, std::shared_ptr<APICache> cache)
    : TableViewCell(TableViewCellStyle::Default, std::move(reuseIdentifier)),
      setwavePlayer_(std::move(setwavePlayer)),
      cache_(cache ? std::move(cache) : APICache::shared()),
      artworkViewWrapper_(View::create()),
      artworkView_(ImageView::create()),
      setwaveTitleLabel_(Label::create()),
      usernameLabel_(Label::create()),
      boxBackground_(ImageView::create()),
      deleteBox_(View::create()),
      removeText_(Label::create()),
      playPauseButton_(QueueItemPlayPauseButton::make()),
      imageFetcher_(std::move(imageFetcher)),
      setwaveFetcher_(std::make_shared<SetwaveFetcher>(cache_, std::move(restClient))) {}

QueueItemCell::~QueueItemCell() = default;

std::shared_ptr<QueueItemCell> QueueItemCell::make(std::shared_ptr<SetwavePlayer> setwavePlayer,
                                                   std::weak_ptr<RestClient> restClient,
                                                   std::weak_ptr<ImageFetching> imageFetcher,
                                                   std::optional<std::string> reuseIdentifier,
                                                   std::shared_ptr<APICache> cache) {
    auto cell = std::make_shared<QueueItemCell>(Passkey{}, std::move(setwavePlayer), std::move(restClient),
                                                std::move(imageFetcher), std::move(reuseIdentifier), std::move(cache));
    cell->build();
    return cell;
}

std::shared_ptr<PanGestureRecognizer> QueueItemCell::makePan() {
    std::weak_ptr<QueueItemCell> weak = self();
    auto pan = std::make_shared<PanGestureRecognizer>([weak](GestureRecognizer& recognizer) {
        if (auto cell = weak.lock())
            cell->boxWasPanned(static_cast<PanGestureRecognizer&>(recognizer));
    });
    pan->setDelegate(weak);
    return pan;
}

void QueueItemCell::build() {
    setBackgroundColor(Color::clear());
    setSelectedBackgroundView(View::create());
    setSelectionStyle(TableViewCellSelectionStyle::None);
    setShowsReorderControl(false);

    deleteBox_->setBackgroundColor(alertRed());
    deleteBox_->layer().setCornerRadius(2);
    deleteBox_->setTranslatesAutoresizingMaskIntoConstraints(false);
    removeText_->setText("REMOVE");
    removeText_->setFont(namedFont("OpenSans-Bold", 14));
    // White on the red box: a darker red on it could hardly be read.
    removeText_->setTextColor(plainWhite());
    removeText_->setTranslatesAutoresizingMaskIntoConstraints(false);
    deleteBox_->addSubview(removeText_);
    B(removeText_).right().minus(15).install();
    B(removeText_).centerY().install();

    boxBackground_->setUserInteractionEnabled(true);
    boxBackground_->setClipsToBounds(true);
    boxBackground_->layer().setCornerRadius(2);
    boxBackground_->addGestureRecognizer(makePan());
    boxBackground_->setImage(boxImage("Queue Item", {20, 20, 20, 100}));
    boxBackground_->setTranslatesAutoresizingMaskIntoConstraints(false);
    // In the row itself, beside the content view, so the whole box moves.
    addSubview(boxBackground_);
    B(boxBackground_).top().install();
    B(boxBackground_).centerX().install();
    B(boxBackground_).bottom().install();
    B(boxBackground_).width().lessThanOrEqual().plus(boxMaxWidth).install();
    B(boxBackground_).width().to(*this, Attribute::Width).priority(750).install();

    artworkViewWrapper_->layer().setCornerRadius(2);
    artworkViewWrapper_->setClipsToBounds(true);
    artworkViewWrapper_->setTranslatesAutoresizingMaskIntoConstraints(false);
    boxBackground_->addSubview(artworkViewWrapper_);
    B(artworkViewWrapper_).left().plus(10).install();
    B(artworkViewWrapper_).top().plus(5).install();
    B(artworkViewWrapper_).bottom().minus(5).install();
    B(artworkViewWrapper_).width().to(artworkViewWrapper_, Attribute::Height).plus(10).install();

    artworkView_->setUserInteractionEnabled(true);
    artworkView_->setContentMode(ContentMode::ScaleAspectFill);
    artworkView_->setClipsToBounds(true);
    artworkView_->setImage(Image::named("Default Setwave"));
    artworkView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    artworkViewWrapper_->addSubview(artworkView_);
    B(artworkView_).left().install();
    B(artworkView_).top().install();
    B(artworkView_).bottom().install();
    B(artworkView_).width().to(artworkView_, Attribute::Height).install();

    playPauseButton_->setDelegate(self());
    playPauseButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
    artworkView_->addSubview(playPauseButton_);
    B(playPauseButton_).centerX().install();
    B(playPauseButton_).centerY().install();

    setwaveTitleLabel_->setTextColor(plainWhite());
    setwaveTitleLabel_->setFont(namedFont("OpenSans-Semibold", 14));
    setwaveTitleLabel_->setContentCompressionResistancePriority(500, LayoutAxis::Horizontal);
    setwaveTitleLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
    boxBackground_->addSubview(setwaveTitleLabel_);
    usernameLabel_->setTextColor(views::HexColor::literal("#FFFFFF", 0.6));
    usernameLabel_->setFont(namedFont("OpenSans-Semibold", 11));
    usernameLabel_->setContentCompressionResistancePriority(500, LayoutAxis::Horizontal);
    usernameLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
    boxBackground_->addSubview(usernameLabel_);
    setwaveTitleLabelTopConstraint_ = B(setwaveTitleLabel_).top().plus(15).install();
    B(setwaveTitleLabel_).left().to(artworkViewWrapper_, Attribute::Right).plus(5).install();
    B(setwaveTitleLabel_).right().minus(55).install();
    usernameLabelBottomConstraint_ = B(usernameLabel_).bottom().minus(17).install();
    B(usernameLabel_).left().to(artworkViewWrapper_, Attribute::Right).plus(5).install();
    B(usernameLabel_).right().minus(55).install();

    auto innerShadow = Image::named("Queue Item Inner Shadow");
    auto shadow = ImageView::create(innerShadow ? innerShadow->resizableImage({10, 10, 10, 10}) : nullptr);
    shadow->setUserInteractionEnabled(false);
    shadow->setTranslatesAutoresizingMaskIntoConstraints(false);
    boxBackground_->addSubview(shadow);
    B(shadow).left().plus(10).install();
    B(shadow).right().minus(10).install();
    B(shadow).top().plus(5).install();
    B(shadow).bottom().minus(5).install();
}

// --- State ---------------------------------------------------------------------

void QueueItemCell::setState(QueueItemCellState state) {
    if (state == state_)
        return;
    const auto old = state_;
    state_ = state;
    applyState(old);
}

void QueueItemCell::applyState(QueueItemCellState) {
    const StateLook look = lookFor(state_);
    if (state_ == QueueItemCellState::upNext)
        showUpNextLabel();
    boxBackground_->setImage(boxImage(look.boxImage, look.capInsets));
    setwaveTitleLabel_->setFont(namedFont("OpenSans-Semibold", look.titleSize));
    setwaveTitleLabelTopConstraint_->setConstant(look.titleTop);
    usernameLabel_->setFont(namedFont("OpenSans-Semibold", look.uploaderSize));
    usernameLabelBottomConstraint_->setConstant(look.uploaderBottom);
    switch (state_) {
    case QueueItemCellState::playing:
        observePlayer();
        syncPlayButtonWithPlayer();
        removeUpNextLabel();
        break;
    case QueueItemCellState::queued:
        playPauseButton_->setState(ButtonState::displayPlay);
        removeUpNextLabel();
        stopObservingPlayer();
        break;
    case QueueItemCellState::upNext:
        playPauseButton_->setState(ButtonState::displayPlay);
        stopObservingPlayer();
        break;
    }
}

void QueueItemCell::showUpNextLabel() {
    if (upNextLabel_)
        return;
    upNextLabel_ = Label::create();
    upNextLabel_->setText(upNextText);
    upNextLabel_->setFont(namedFont("OpenSans-Semibold", 9));
    upNextLabel_->setTextColor(plainWhite());
    upNextLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
    boxBackground_->addSubview(upNextLabel_);
    B(upNextLabel_).left().to(artworkViewWrapper_, Attribute::Right).plus(5).install();
    B(upNextLabel_).top().to(artworkViewWrapper_, Attribute::Top).install();
    B(upNextLabel_).right().minus(10).install();
    B(upNextLabel_).height().plus(15).install();
}

void QueueItemCell::removeUpNextLabel() {
    if (!upNextLabel_)
        return;
    upNextLabel_->removeFromSuperview();
    upNextLabel_.reset();
}

void QueueItemCell::observePlayer() {
    if (stateObserver_ || !setwavePlayer_)
        return;
    std::weak_ptr<QueueItemCell> weak = self();
    stateObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        SetwavePlayer::StateDidChangeNotification, setwavePlayer_.get(), [weak](const platform::Notification&) {
            if (auto cell = weak.lock())
                cell->setwavePlayerStateDidChange();
        });
}

void QueueItemCell::stopObservingPlayer() { stateObserver_.reset(); }

void QueueItemCell::syncPlayButtonWithPlayer() {
    if (!setwavePlayer_)
        return;
    switch (setwavePlayer_->audioPlayer()->state()) {
    case AudioState::Playing: playPauseButton_->setState(ButtonState::displayPause); break;
    case AudioState::PreparingToPlay: playPauseButton_->setState(ButtonState::displayBuffering); break;
    case AudioState::Paused:
    case AudioState::PreparingToPause: playPauseButton_->setState(ButtonState::displayPlay); break;
    case AudioState::Empty: break;
    }
}

void QueueItemCell::setwavePlayerStateDidChange() {
    if (state_ != QueueItemCellState::playing)
        playPauseButton_->setState(ButtonState::displayPlay);
    else
        syncPlayButtonWithPlayer();
}

void QueueItemCell::playPauseButtonWasTapped(views::PlayPauseButton& button) {
    if (state_ != QueueItemCellState::playing) {
        if (auto delegate = delegate_.lock())
            delegate->queueItemItemPlayButtonPressed(*this);
        return;
    }
    if (!setwavePlayer_)
        return;
    auto& selected = *setwavePlayer_->audioPlayer()->selectedReportingAudioPlayer();
    switch (button.state()) {
    case ButtonState::displayPlay: selected.play(); break;
    case ButtonState::displayPause: selected.pause(); break;
    case ButtonState::displayBuffering: break;
    }
}

// --- Filling -------------------------------------------------------------------

void QueueItemCell::configure(std::shared_ptr<SetwaveListItem> item, QueueItemCellState state) {
    setwaveListItem_ = std::move(item);
    setState(state);
    // Put a box a swipe left displaced back in place even when the setwave
    // is the same: the row now stands for an entry that was not removed.
    boxBackground_->setTransform(AffineTransform::identity());
    removeText_->setTransform(AffineTransform::identity());
    if (!setwaveListItem_)
        return;
    if (key_ && *key_ == setwaveListItem_->setwaveKey)
        return;
    setwaveTitleLabel_->setText("");
    usernameLabel_->setText("");
    playPauseButton_->setState(ButtonState::displayPlay);
    if (state_ == QueueItemCellState::playing)
        syncPlayButtonWithPlayer();
    artworkView_->setImage(Image::named("Default Setwave"));
    key_ = setwaveListItem_->setwaveKey;

    const auto& entry = setwaveListItem_;
    if (entry->setwaveName && entry->userName && entry->pictures()) {
        populate(*entry->setwaveName, *entry->userName, entry, *entry->pictures());
        return;
    }
    std::weak_ptr<QueueItemCell> weak = self();
    setwaveFetcher_->fetchSetwave(entry->setwaveKey, SetwaveFetcher::CachePolicy::fromCacheWherePossible,
                                  [weak, entry](std::shared_ptr<Setwave> setwave, std::optional<platform::Error>) {
                                      if (auto cell = weak.lock())
                                          cell->populateFromFetchedSetwave(setwave, entry);
                                  });
}

void QueueItemCell::populateFromFetchedSetwave(const std::shared_ptr<Setwave>& setwave,
                                               const std::shared_ptr<SetwaveListItem>& item) {
    if (!setwave || setwaveListItem_ != item)
        return;
    populate(setwave->name(), setwave->user() ? setwave->user()->name() : std::string(), item, setwave->pictures());
}

void QueueItemCell::populate(const std::string& name, const std::string& userName,
                             const std::shared_ptr<SetwaveListItem>& item, const Pictures& pictures) {
    setwaveTitleLabel_->setText(name);
    usernameLabel_->setText("BY " + upperCased(userName));
    auto fetcher = imageFetcher_.lock();
    if (!fetcher)
        return;
    const double scale = Screen::main().scale;
    const auto size = Pictures::sizeForWidth(static_cast<int>(60 * scale));
    if (!pictures.urlForSize(size))
        return;
    std::weak_ptr<QueueItemCell> weak = self();
    pictures.loadImage(size, *fetcher, cache_, [weak, item, scale](std::shared_ptr<platform::Image> image) {
        auto cell = weak.lock();
        if (!cell || cell->setwaveListItem_ != item)
            return;
        cell->artworkView_->setImage(image ? Image::fromBitmap(*image, scale) : nullptr);
    });
}

// --- Swipe to remove -------------------------------------------------------------

bool QueueItemCell::gestureRecognizerShouldBegin(GestureRecognizer& recognizer) {
    auto* pan = dynamic_cast<PanGestureRecognizer*>(&recognizer);
    if (!pan)
        return true;
    if (state_ == QueueItemCellState::playing)
        return false;
    const Point velocity = pan->velocityInView(this);
    return std::abs(velocity.y) < std::abs(velocity.x);
}

void QueueItemCell::boxWasPanned(PanGestureRecognizer& recognizer) {
    const double x = std::min(recognizer.translationInView(this).x, 0.0);
    const double threshold = boxBackground_->frame().width() * removeThreshold;
    auto delegate = delegate_.lock();
    switch (recognizer.state()) {
    case GestureRecognizerState::Possible: return;
    case GestureRecognizerState::Changed: {
        boxBackground_->setTransform(AffineTransform::translation(x, 0));
        if (x > threshold) {
            removeText_->setTransform(AffineTransform::identity());
            deleteBox_->setAlpha(1);
        } else {
            const double d = x - threshold;
            deleteBox_->setAlpha(std::clamp(1 - d / threshold, 0.0, 1.0));
            removeText_->setTransform(AffineTransform::translation(d, 0));
        }
        return;
    }
    case GestureRecognizerState::Ended:
    case GestureRecognizerState::Cancelled:
    case GestureRecognizerState::Failed: {
        if (delegate)
            delegate->queueItemEndedSwipping(*this);
        std::weak_ptr<QueueItemCell> weak = self();
        if (x < threshold) {
            const double rowWidth = frame().width();
            const double boxWidth = boxBackground_->frame().width();
            // The row takes the next touch while it slides: a quick second
            // swipe grabs it again instead of missing it.
            View::animate(
                slideDuration, 0, AnimationOptions::AllowUserInteraction,
                [weak, rowWidth, boxWidth] {
                    if (auto cell = weak.lock()) {
                        cell->boxBackground_->setTransform(AffineTransform::translation(-rowWidth, 0));
                        cell->deleteBox_->setAlpha(0);
                        cell->removeText_->setTransform(AffineTransform::translation(-0.8 * boxWidth, 0));
                    }
                },
                [weak](bool finished) {
                    auto cell = weak.lock();
                    // Cut short: a new swipe has the row (or it was filled anew).
                    if (!cell || !finished)
                        return;
                    cell->deleteBox_->removeFromSuperview();
                    if (auto d = cell->delegate_.lock())
                        d->queueItemWasSwipedToRemove(*cell);
                });
        } else {
            View::animate(
                slideDuration, 0, AnimationOptions::AllowUserInteraction,
                [weak] {
                    if (auto cell = weak.lock()) {
                        cell->boxBackground_->setTransform(AffineTransform::identity());
                        cell->removeText_->setTransform(AffineTransform::identity());
                        cell->deleteBox_->setAlpha(1);
                    }
                },
                [weak](bool finished) {
                    if (auto cell = weak.lock(); cell && finished)
                        cell->deleteBox_->removeFromSuperview();
                });
        }
        return;
    }
    case GestureRecognizerState::Began:
    default: {
        // A swipe that catches the row still settling from the last one
        // takes it from where it is shown; the last one's ending is dropped.
        for (View* view : {static_cast<View*>(boxBackground_.get()), deleteBox_.get(), static_cast<View*>(removeText_.get())}) {
            const auto shown = view->layer().presentation();
            view->layer().removeAllAnimations();
            view->setTransform(shown.transform);
            view->setAlpha(shown.opacity);
        }
        if (deleteBox_->superview() == this)
            removeConstraints(deleteBoxConstraints_);
        insertSubviewBelow(deleteBox_, boxBackground_.get());
        deleteBoxConstraints_ = {
            B(deleteBox_).centerX().to(*this, Attribute::CenterX).make(),
            B(deleteBox_).width().to(*this, Attribute::Width).minus(20).priority(750).make(),
            B(deleteBox_).width().lessThanOrEqual().plus(maxWidth).make(),
            B(deleteBox_).top().to(*this, Attribute::Top).plus(5).make(),
            B(deleteBox_).bottom().to(*this, Attribute::Bottom).minus(5).make(),
        };
        addConstraints(deleteBoxConstraints_);
        if (delegate)
            delegate->queueItemStartedSwipping(*this);
        return;
    }
    }
}

// --- Reordering ------------------------------------------------------------------

void QueueItemCell::setAlpha(double alpha) {
    TableViewCell::setAlpha(alpha);
    if (alpha != lastRecordedAlpha_) {
        if (alpha != 1)
            probablyStartedReordering();
        else
            probablyStoppedReordering();
    }
    lastRecordedAlpha_ = alpha;
    TableViewCell::setAlpha(1);
}

void QueueItemCell::scaleBox(double from, double to) {
    BasicAnimation grow("transform.scale");
    grow.fromValue = AnimatableValue(from);
    grow.toValue = AnimatableValue(to);
    grow.duration = slideDuration;
    grow.removedOnCompletion = false;
    grow.fillMode = FillMode::Forwards;
    boxBackground_->layer().addAnimation(grow, reorderAnimationKey);
}

void QueueItemCell::probablyStartedReordering() {
    boxBackground_->setAlpha(1);
    scaleBox(1.0, reorderScale);
    isReordering_ = true;
}

void QueueItemCell::probablyStoppedReordering() {
    scaleBox(reorderScale, 1.0);
    isReordering_ = false;
}

void QueueItemCell::setEditing(bool editing, Animated animated) {
    TableViewCell::setEditing(editing, animated);
    if (!editing)
        return;
    const auto& control = reorderControl();
    if (!control)
        return;
    // One swipe recogniser per control: a horizontal swipe that starts on
    // the grip removes the row too.
    if (pannedReorderControl_.lock() != control) {
        control->addGestureRecognizer(makePan());
        pannedReorderControl_ = control;
    }
    // The table's own grip would not show on the dark box; ours does, so
    // the listener sees where a row can be dragged.
    for (const auto& subview : control->subviews())
        if (auto image = std::dynamic_pointer_cast<ImageView>(subview))
            image->setImage(Image::named(reorderGripImageName));
}

void QueueItemCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const auto& control = reorderControl();
    if (!control)
        return;
    Rect frame = control->frame();
    const double limit = (bounds().width() + maxWidth) / 2 - frame.width();
    if (frame.x() > limit)
        control->setFrame({limit, frame.y(), frame.width(), frame.height()});
}

void QueueItemCell::prepareForReuse() {
    TableViewCell::prepareForReuse();
    lastRecordedAlpha_ = 1;
}

} // namespace quoravel::queue
