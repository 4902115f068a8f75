/*
 * Shows the section being played above a scrubber and turns drags into seeks. Three player
 * notifications feed it: progress moves the scrubber, state changes also start or stop the small
 * animation, and section changes refresh the labels. During a drag `isScrubbing_` holds back the
 * progress updates while the labels preview the section under the finger, and the release makes a
 * single seek. When seeking is forwards only, the value at the start of the drag is the lower
 * limit and a bubble explains it.
 */
#include "player/PlayerTrackScrubberView.h"

#include "client/AppProperties.h"
#include "logging/AppLogger.h"
#include "logging/Log.h"
#include "player/CurrentSetwave.h"
#include "player/PlayerStyle.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "platform/ui/Image.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "records/Section.h"
#include "records/Setwave.h"
#include "views/HexColor.h"
#include "views/QVInfoBubble.h"

#include <cmath>
#include <limits>

namespace quoravel::player {

using namespace platform::ui;
using layout::Attribute;
using layout::ConstraintBuilder;
using views::HexColor;

namespace {

// Gives the three section labels one look. The label is returned without a parent, and the caller
// must add it to a view before constraining it.
std::shared_ptr<Label> sectionLabel(double size, Color colour, const char* identifier) {
    auto label = Label::create();
    label->setFont(PlayerStyle::font("OpenSans-Semibold", size));
    label->setTextColor(colour);
    label->setContentMode(ContentMode::Center);
    label->setAccessibilityIdentifier(identifier);
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    return label;
}

// A scrub value as whole seconds; none when it is not a number that fits.
std::optional<long long> wholeSeconds(double value) {
    // The finite test is needed because a NaN fails both range comparisons and would slip through,
    // and converting a NaN or an out-of-range double to an integer is undefined. The cast drops
    // the fraction: 92.9 becomes 92.
    if (!std::isfinite(value) || value < static_cast<double>(std::numeric_limits<int>::min()) ||
        value > static_cast<double>(std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<long long>(value);
}

} // namespace

std::shared_ptr<PlayerTrackScrubberView> PlayerTrackScrubberView::create(std::shared_ptr<SetwavePlayer> setwavePlayer) {
    auto view = std::make_shared<PlayerTrackScrubberView>(std::move(setwavePlayer));
    // Run after construction because `setUp` needs `shared_from_this`.
    view->setUp();
    return view;
}

PlayerTrackScrubberView::PlayerTrackScrubberView(std::shared_ptr<SetwavePlayer> setwavePlayer)
    : setwavePlayer_(std::move(setwavePlayer)) {}

void PlayerTrackScrubberView::setUp() {
    auto self = std::static_pointer_cast<PlayerTrackScrubberView>(shared_from_this());
    // The observers are kept in this view, so their callbacks take the weak pointer. A strong one
    // would make the view keep itself alive.
    std::weak_ptr<PlayerTrackScrubberView> weakSelf = self;

    auto backdrop = ImageView::create(Image::named("Full Player Scrubber Blur"));
    backdrop->setTranslatesAutoresizingMaskIntoConstraints(false);
    backdrop->setUserInteractionEnabled(false);
    // Added first, so it lies behind the labels and the scrubber. Its constraints wait until the
    // scrubber is in the tree, since one of them refers to it.
    addSubview(backdrop);

    sectionTitleWrapperView_ = View::create();
    sectionTitleWrapperView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(sectionTitleWrapperView_);

    sectionTitleLabel_ = sectionLabel(14, Color::white(), "full_player_section_title_label");
    sectionChapterLabel_ = sectionLabel(14, Color::white(), "full_player_section_chapter_label");
    sectionArtistLabel_ = sectionLabel(11, Color::white(0.5), "section_artist_label");
    sectionTitleWrapperView_->addSubview(sectionTitleLabel_);
    sectionTitleWrapperView_->addSubview(sectionChapterLabel_);

    trackAnimation_ = ImageView::create();
    if (auto sheet = Image::named("Full Player Playing Animation White")) {
        auto frames = sheet->sprites({8, 10}, 11);
        // The first frame is the still picture for when the animation is stopped. It must be read
        // before the frames are moved away below. A missing sheet leaves the image view empty.
        if (!frames.empty())
            trackAnimation_->setImage(frames.front());
        trackAnimation_->setAnimationImages(std::move(frames));
    }
    trackAnimation_->setAnimationDuration(1.2);
    trackAnimation_->setAnimationRepeatCount(0);
    // The animation keeps its width when a long title competes for the same line, so the title is
    // what gets shortened.
    trackAnimation_->setContentCompressionResistancePriority(1000, LayoutAxis::Horizontal);
    trackAnimation_->setContentHuggingPriority(100, LayoutAxis::Horizontal);
    trackAnimation_->setTranslatesAutoresizingMaskIntoConstraints(false);
    sectionTitleWrapperView_->addSubview(trackAnimation_);
    // The view may be made while a setwave is already playing, when no state change would come to
    // start the animation.
    if (setwavePlayer_->audioPlayer() && setwavePlayer_->audioPlayer()->state() == AudioState::Playing)
        trackAnimation_->startAnimating();
    sectionTitleWrapperView_->addSubview(sectionArtistLabel_);

    scrubber_ = views::QVScrubber::create();
    scrubber_->setDelegate(weakSelf);
    scrubber_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(scrubber_);

    ConstraintBuilder(backdrop).centerX().install();
    ConstraintBuilder(backdrop).width().to(*this).minus(100).install();
    ConstraintBuilder(backdrop).height().plus(168).install();
    // Centred on the scrubber and not on this view, so the backdrop goes along when the scrubber
    // moves between the bottom and the middle.
    ConstraintBuilder(backdrop).centerY().to(scrubber_).install();

    ConstraintBuilder(sectionTitleWrapperView_).top().install();
    ConstraintBuilder(sectionTitleWrapperView_).left().install();
    ConstraintBuilder(sectionTitleWrapperView_).right().install();

    // The title and chapter lines sit 4.5 points right of centre because the animation stands to
    // the left of whichever one shows. The artist line has no such neighbour and is centred
    // exactly.
    ConstraintBuilder(sectionTitleLabel_).centerX().plus(4.5).install();
    ConstraintBuilder(sectionTitleLabel_).top().install();
    // Long titles end in an ellipsis inside the block rather than spill out.
    ConstraintBuilder(sectionTitleLabel_).width().lessThanOrEqual().toSuperview().minus(40).install();
    ConstraintBuilder(sectionChapterLabel_).centerX().plus(4.5).install();
    // A chapter has no artist line beneath it, so its label starts 10 points lower than the title
    // does.
    ConstraintBuilder(sectionChapterLabel_).top().plus(10).install();
    ConstraintBuilder(sectionChapterLabel_).width().lessThanOrEqual().toSuperview().minus(40).install();
    ConstraintBuilder(sectionArtistLabel_).centerX().install();
    ConstraintBuilder(sectionArtistLabel_).top().to(sectionTitleLabel_, Attribute::Bottom).plus(6).install();
    ConstraintBuilder(sectionArtistLabel_).width().lessThanOrEqual().toSuperview().install();
    // The wrapper ends where the scrubber begins. Tying it to the labels too
    // left the solver free to stretch a label to fill it, and the lines
    // then sat wherever an earlier size had left them.

    ConstraintBuilder(scrubber_).left().install();
    ConstraintBuilder(scrubber_).right().install();
    ConstraintBuilder(scrubber_).height().plus(18).install();
    // The priority is below required, so this tie yields if it conflicts with the scrubber's own
    // vertical constraint.
    ConstraintBuilder(scrubber_).top().to(sectionTitleWrapperView_, Attribute::Bottom).priority(750).install();
    // Kept so that `replaceScrubberYConstraint` can take it away again.
    scrubberYConstraint_ = ConstraintBuilder(scrubber_).bottom().install();

    auto& centre = platform::NotificationCenter::defaultCenter();
    // The address limits the observers to this player's notifications. `setwavePlayer_` keeps the
    // player alive as long as the view, so the address stays valid.
    const auto* sender = setwavePlayer_.get();
    observers_.push_back(centre.addObserver(SetwavePlayer::DidProgressNotification, sender,
                                            [weakSelf](const platform::Notification&) {
                                                auto self = weakSelf.lock();
                                                // Skipped during a drag, or each tick would pull the
                                                // thumb away from the finger.
                                                if (self && !self->isScrubbing_)
                                                    self->scrubber_->setProgress(
                                                        static_cast<double>(self->setwavePlayer_->progress()));
                                            }));
    observers_.push_back(centre.addObserver(SetwavePlayer::StateDidChangeNotification, sender,
                                            [weakSelf](const platform::Notification&) {
                                                auto self = weakSelf.lock();
                                                // Without an audio player there is no state to read,
                                                // so both the scrubber and the animation stay as
                                                // they are.
                                                if (!self || !self->setwavePlayer_->audioPlayer())
                                                    return;
                                                // Progress comes at the player's ticks; one that
                                                // pauses between two shows where it stopped, not
                                                // the last tick's second.
                                                if (!self->isScrubbing_)
                                                    self->scrubber_->setProgress(
                                                        static_cast<double>(self->setwavePlayer_->progress()));
                                                // Any state other than playing stops the animation,
                                                // not just a pause.
                                                if (self->setwavePlayer_->audioPlayer()->state() == AudioState::Playing)
                                                    self->trackAnimation_->startAnimating();
                                                else
                                                    self->trackAnimation_->stopAnimating();
                                            }));
    observers_.push_back(centre.addObserver(SetwavePlayer::DidChangeSectionNotification, sender,
                                            [weakSelf](const platform::Notification&) {
                                                // The section is worked out from the player's
                                                // present position. The notification itself only
                                                // says that it changed.
                                                if (auto self = weakSelf.lock())
                                                    self->updateWithSection(self->setwavePlayer_->sectionAtTime(
                                                        self->setwavePlayer_->progress()));
                                            }));
}

// A null section, or one with neither track nor chapter, leaves the earlier text in place.
// Clearing it is the job of `showNoSection`. If a section has both, the track wins.
void PlayerTrackScrubberView::updateWithSection(const std::shared_ptr<Section>& section) {
    if (!section || (!section->track() && !section->chapter()))
        return;
    // Undoes the hiding of the animation by `showNoSection`. The flag keeps ordinary section
    // changes from touching the animation's visibility.
    if (noSection_) {
        noSection_ = false;
        trackAnimation_->setHidden(false);
    }
    if (const auto* track = section->track()) {
        sectionTitleLabel_->setText(track->name());
        sectionArtistLabel_->setText(PlayerStyle::upper(track->artist().name()));
        // The unused label is emptied as well as hidden, because `setSectionLabelsHidden(false)`
        // unhides all three labels and would otherwise bring back old text.
        sectionChapterLabel_->setText("");
        layoutTrackAnimation(sectionTitleLabel_);
        sectionTitleLabel_->setHidden(false);
        sectionArtistLabel_->setHidden(false);
        sectionChapterLabel_->setHidden(true);
    } else if (const auto* chapter = section->chapter()) {
        sectionTitleLabel_->setText("");
        sectionArtistLabel_->setText("");
        sectionChapterLabel_->setText(PlayerStyle::upper(chapter->name()));
        layoutTrackAnimation(sectionChapterLabel_);
        sectionTitleLabel_->setHidden(true);
        sectionArtistLabel_->setHidden(true);
        sectionChapterLabel_->setHidden(false);
    }
}

// Moves the animation next to `anchor`, the label now in use. The old constraints are switched off
// first, or the animation would be tied to both labels at once. Its right edge ends 5 points
// before the label, so a label starting at 100 puts it at 95, and the last constraint stops it
// from leaving the wrapper on the left.
void PlayerTrackScrubberView::layoutTrackAnimation(const std::shared_ptr<Label>& anchor) {
    for (const auto& constraint : trackAnimationConstraints_)
        constraint->setActive(false);
    trackAnimationConstraints_.clear();
    trackAnimationConstraints_.push_back(
        ConstraintBuilder(trackAnimation_).right().to(anchor, Attribute::Left).minus(5).install());
    trackAnimationConstraints_.push_back(ConstraintBuilder(trackAnimation_).centerY().to(anchor).install());
    trackAnimationConstraints_.push_back(
        ConstraintBuilder(trackAnimation_).left().greaterThanOrEqual().to(sectionTitleWrapperView_).install());
}

// At the bottom the scrubber leaves room for the text above it, and in the middle it has the view
// to itself. The old constraint goes first, because both together would fix the scrubber in two
// places. The move becomes visible at the next layout, which the two callers force.
void PlayerTrackScrubberView::replaceScrubberYConstraint(bool bottom) {
    if (scrubberYConstraint_)
        scrubberYConstraint_->setActive(false);
    scrubberYConstraint_ =
        bottom ? ConstraintBuilder(scrubber_).bottom().install() : ConstraintBuilder(scrubber_).centerY().install();
}

// The constraint is swapped before the closure and the layout forced inside it, so in the animated
// case the scrubber's move runs together with the fade. Without animation the same closure is
// called directly. It holds the view strongly, so the view lives until the closure is released.
void PlayerTrackScrubberView::showSectionText(bool animated) {
    replaceScrubberYConstraint(true);
    sectionTextShown_ = true;
    auto self = shared_from_this();
    auto wrapper = sectionTitleWrapperView_;
    auto change = [self, wrapper] {
        wrapper->setAlpha(1);
        self->layoutIfNeeded();
    };
    animated ? View::animate(0.2, change) : change();
}

// Fades the wrapper by alpha and leaves the labels' own hidden flags alone, so they are still
// right when the text returns.
void PlayerTrackScrubberView::hideSectionText(bool animated) {
    replaceScrubberYConstraint(false);
    sectionTextShown_ = false;
    auto self = shared_from_this();
    auto wrapper = sectionTitleWrapperView_;
    auto change = [self, wrapper] {
        wrapper->setAlpha(0);
        self->layoutIfNeeded();
    };
    animated ? View::animate(0.2, change) : change();
}

// Empties the text block but keeps the wrapper and the scrubber where they are. The state lasts
// until `updateWithSection` gets a section with a track or chapter.
void PlayerTrackScrubberView::showNoSection() {
    noSection_ = true;
    for (const auto& label : {sectionTitleLabel_, sectionArtistLabel_, sectionChapterLabel_}) {
        label->setText("");
        label->setHidden(true);
    }
    trackAnimation_->setHidden(true);
}

// Only a timestamped setwave has section text to show. The duration arrives through a callback,
// and if the request brings none the scrubber keeps the one it has.
void PlayerTrackScrubberView::updateSectionTextVisibility(const Setwave& setwave, bool animated) {
    setwave.timestamped() ? showSectionText(animated) : hideSectionText(animated);
    std::weak_ptr<PlayerTrackScrubberView> weakSelf = std::static_pointer_cast<PlayerTrackScrubberView>(shared_from_this());
    setwavePlayer_->requestDuration([weakSelf](SetwavePlayer::DurationResult duration) {
        auto self = weakSelf.lock();
        if (self && duration)
            self->setDuration(static_cast<double>(*duration));
    });
}

void PlayerTrackScrubberView::setSectionLabelsHidden(bool hidden) {
    sectionArtistLabel_->setHidden(hidden);
    sectionChapterLabel_->setHidden(hidden);
    sectionTitleLabel_->setHidden(hidden);
    trackAnimation_->setHidden(hidden);
}

void PlayerTrackScrubberView::scrubberBeganScrubWithInitialValue(views::QVScrubber&, double value) {
    isScrubbing_ = true;
    // Remembered for the whole drag as the lower limit for forwards-only seeking, both while
    // moving and on release.
    scrubberInitialValue_ = value;
    if (AppProperties::applySoundExchangeRestrictions())
        setSectionLabelsHidden(true);
}

void PlayerTrackScrubberView::scrubberIsScrubbingWithValue(views::QVScrubber&, double value) {
    auto seconds = wholeSeconds(value);
    if (!seconds)
        return;
    // Only previews the section at that second. The player is not moved until the drag ends.
    updateWithSection(setwavePlayer_->sectionAtTime(*seconds));
    if (seekRestriction_ != SeekRestriction::ForwardsOnly)
        return;
    // Under the forwards-only rule the thumb is put back at the start of the drag. If the drag
    // began at 300, moving to 250 shows 300 again and brings up the bubble.
    if (value < scrubberInitialValue_) {
        scrubber_->setProgress(scrubberInitialValue_);
        showSeekRestrictionBubble();
    }
    if (soundExchangeBubble_) {
        if (auto x = arrowPosition(value))
            soundExchangeBubble_->setArrowXPosition(*x);
    }
}

void PlayerTrackScrubberView::scrubberDidEndScrubbingWithValue(views::QVScrubber&, double value) {
    // Cleared first, so later progress notifications may move the scrubber again.
    isScrubbing_ = false;
    // A release left of where the drag began would otherwise seek backwards
    // through the slider's own last value.
    if (seekRestriction_ == SeekRestriction::ForwardsOnly && value < scrubberInitialValue_)
        value = scrubberInitialValue_;
    if (auto seconds = wholeSeconds(value)) {
        // Logged before the seek, because `progress()` must still give the position being left.
        // The event then carries both ends of the jump.
        if (auto item = CurrentSetwave::currentItem(*setwavePlayer_)) {
            if (auto logger = logger_ ? logger_ : AppLogger::sharedInstance())
                logger->addScrubEvent(item->setwaveKey, std::to_string(setwavePlayer_->progress()),
                                      std::to_string(*seconds));
        }
        if (setwavePlayer_->audioPlayer())
            setwavePlayer_->audioPlayer()->seekTo(*seconds);
        Log::info("Seek To: " + std::to_string(*seconds));
    }
    if (soundExchangeBubble_) {
        std::weak_ptr<PlayerTrackScrubberView> weakSelf =
            std::static_pointer_cast<PlayerTrackScrubberView>(shared_from_this());
        // The bubble is held strongly so it can leave the screen even after this view has gone.
        // The comparison matters when two releases schedule a dismissal for the same bubble: the
        // first clears the member, a further drag may put a new bubble there, and the late second
        // callback must not drop that one.
        auto bubble = soundExchangeBubble_;
        bubble->dismissAfterDelay(bubbleDismissDelay, [weakSelf, bubble](bool) {
            bubble->removeFromSuperview();
            if (auto self = weakSelf.lock(); self && self->soundExchangeBubble_ == bubble)
                self->soundExchangeBubble_.reset();
        });
    }
    if (AppProperties::applySoundExchangeRestrictions())
        setSectionLabelsHidden(false);
}

// Maps a time to the arrow's place by its share of the duration. For a scrubber 332 wide and a
// duration of 200, a value of 50 gives 0.25 * 220 + 36 = 91, and the full range runs from 36 to
// 256. The negated test also rejects a NaN duration, and a zero one would divide by zero.
std::optional<double> PlayerTrackScrubberView::arrowPosition(double value) const {
    const double duration = scrubber_->duration();
    if (!(duration > 0) || !std::isfinite(value))
        return std::nullopt;
    return value / duration * (scrubber_->frame().width() - 112) + 36;
}

void PlayerTrackScrubberView::showSeekRestrictionBubble() {
    // A drag past the limit calls this on every move, so an existing bubble ends the call. Without
    // a superview there is nowhere to put one.
    if (soundExchangeBubble_ || !superview())
        return;
    auto bubble = views::QVInfoBubble::create();
    // The bubble has no screen of its own to join; it stands over the
    // scrubber in this view's superview and fades in there.
    bubble->show();
    bubble->setTranslatesAutoresizingMaskIntoConstraints(false);
    AttributedString text(bubbleText, {.font = PlayerStyle::font("OpenSans", 14),
                                       .color = HexColor::literal("#34495e"),
                                       .alignment = std::nullopt});
    const std::string whole = bubbleText;
    // Colours just the link words inside the full text. If they do not occur in it, the bubble
    // shows the text in one colour.
    if (auto at = whole.find(bubbleLinkText); at != std::string::npos)
        text.addAttributes({.font = std::nullopt, .color = HexColor::accentBlue(), .alignment = std::nullopt}, at,
                           std::string(bubbleLinkText).size());
    bubble->setAttributedText(std::move(text));
    // Must come before the constraints, since they tie the bubble to the scrubber and need a
    // common ancestor.
    superview()->addSubview(bubble);
    ConstraintBuilder(bubble).left().to(scrubber_).plus(20).install();
    ConstraintBuilder(bubble).right().to(scrubber_).minus(20).install();
    ConstraintBuilder(bubble).bottom().to(scrubber_, Attribute::Top).minus(5).install();
    if (!bubble->visable()) {
        std::weak_ptr<View> weakBubble = bubble;
        View::animate(views::QVInfoBubble::showDuration, [weakBubble] {
            if (auto shown = weakBubble.lock())
                shown->setAlpha(1);
        });
    }
    // From here on the member blocks a second bubble and lets drags and layout passes move the
    // arrow.
    soundExchangeBubble_ = bubble;
    bubble->setUserInteractionEnabled(true);
    // The view holds the bubble and the bubble holds the recogniser, so a strong capture would
    // close a cycle.
    std::weak_ptr<PlayerTrackScrubberView> weakSelf = std::static_pointer_cast<PlayerTrackScrubberView>(shared_from_this());
    auto tap = std::make_shared<TapGestureRecognizer>([weakSelf](GestureRecognizer&) {
        if (auto self = weakSelf.lock())
            self->soundExchangeBubbleTapped();
    });
    bubble->addGestureRecognizer(tap);
}

void PlayerTrackScrubberView::soundExchangeBubbleTapped() {
    // The delegate is held weakly, and once it is gone a tap does nothing.
    if (auto delegate = delegate_.lock())
        delegate->playerTrackScrubberViewSoundExchangeBubbleTapped(*this);
}

void PlayerTrackScrubberView::layoutSubviews() {
    // The base class goes first so that the arrow is computed from the scrubber's new width, for
    // example after a rotation.
    View::layoutSubviews();
    if (soundExchangeBubble_) {
        if (auto x = arrowPosition(scrubber_->progress()))
            soundExchangeBubble_->setArrowXPosition(*x);
    }
}

} // namespace quoravel::player
