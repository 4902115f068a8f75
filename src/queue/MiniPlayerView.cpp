/*
 * Builds the bar's view tree and its constraints, then passes values from the presenter to the
 * labels, scrubber and button. The bar owns the presenter and the presenter refers back weakly, so
 * the pair forms no ownership cycle. Entering a superview asks the presenter to fill the bar,
 * which it does through the setters here. Taps on the button become play or pause, and a tap on
 * the bar opens the full player. The button's picture is not changed by the tap itself but by the
 * state the presenter passes in.
 */
#include "queue/MiniPlayerView.h"

#include "platform/ui/input/TapGestureRecognizer.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "queue/MiniScrubber.h"
#include "queue/QueueStyle.h"
#include "views/HexColor.h"


namespace quoravel::queue {

using namespace platform::ui;
using layout::Attribute;
using B = layout::ConstraintBuilder;

// Only creates the parts. Wiring that needs a shared pointer to the bar waits for build(), since
// shared_from_this() cannot be used during construction.
MiniPlayerView::MiniPlayerView(Passkey, std::shared_ptr<MiniPlayerPresenter> presenter)
    : miniScrubber_(std::make_shared<MiniScrubber>()),
      playPauseButton_(views::PlayPauseButton::create(requiredImage("Mini Player Play Button"),
                                                      requiredImage("Mini Player Pause Button"), 2)),
      artworkView_(ImageView::create()),
      titleLabel_(Label::create()),
      uploaderLabel_(Label::create()),
      presenter_(std::move(presenter)) {}

std::shared_ptr<MiniPlayerView> MiniPlayerView::make(std::shared_ptr<MiniPlayerPresenter> presenter) {
    auto bar = std::make_shared<MiniPlayerView>(Passkey{}, std::move(presenter));
    bar->build();
    // A null presenter is allowed: the bar is still built and drawn, and each use of presenter_
    // tests it first, so taps then do nothing.
    if (bar->presenter_)
        bar->presenter_->setMiniPlayerView(bar);
    return bar;
}

void MiniPlayerView::build() {
    // The bar keeps its recognizer, so a strong capture in the recognizer's handler would be a
    // cycle and the bar would never be freed.
    std::weak_ptr<MiniPlayerView> weak = std::static_pointer_cast<MiniPlayerView>(shared_from_this());
    auto tap = std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer& recognizer) {
        // The handler can be told of other recognizer states; acting only on the end opens the
        // full player once per tap.
        if (recognizer.state() != GestureRecognizerState::Ended)
            return;
        if (auto bar = weak.lock())
            bar->tapped();
    });
    addGestureRecognizer(tap);
    setBackgroundColor(slateBlue());

    // Turned off for each view positioned by explicit constraints, because constraints derived
    // from its frame would conflict with those installed here.
    miniScrubber_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(miniScrubber_);
    B(miniScrubber_).left().install();
    B(miniScrubber_).right().install();
    B(miniScrubber_).top().install();
    B(miniScrubber_).height().plus(5).install();

    // The play/pause button is a subview of the artwork, so the artwork must accept touches for
    // the button to receive them.
    artworkView_->setUserInteractionEnabled(true);
    artworkView_->setImage(Image::named("Default Setwave"));
    artworkView_->setContentMode(ContentMode::ScaleAspectFill);
    artworkView_->setClipsToBounds(true);
    // The bar's height decides the artwork's size, never the picture's.
    for (auto axis : {LayoutAxis::Horizontal, LayoutAxis::Vertical}) {
        artworkView_->setContentCompressionResistancePriority(1, axis);
        artworkView_->setContentHuggingPriority(1, axis);
    }
    artworkView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(artworkView_);
    B(artworkView_).left().install();
    B(artworkView_).top().to(miniScrubber_, Attribute::Bottom).install();
    B(artworkView_).bottom().install();
    // Makes the artwork square. At the bar's height of 50, the scrubber takes 5 at the top,
    // leaving 45 by 45.
    B(artworkView_).width().to(artworkView_, Attribute::Height).install();

    auto shade = View::create();
    shade->setBackgroundColor(views::HexColor::literal("#000000", 0.4));
    // The shade is added before the button so that it dims the picture and not the button drawn
    // above it.
    artworkView_->addSubview(shade);
    layout::constrainToSuperviewBounds(*shade);
    playPauseButton_->setDelegate(std::static_pointer_cast<MiniPlayerView>(shared_from_this()));
    artworkView_->addSubview(playPauseButton_);
    layout::constrainToSuperviewBounds(*playPauseButton_);

    // The labels' centres sit at a share of the bar's height from its top:
    // two empty guides that tall give the places.
    auto guide = [this](double share) {
        // Each guide is an invisible, zero-width view starting at the bar's top, whose bottom edge
        // marks the wanted share. At height 50, 0.34 ends at 17 and 0.65 at 32.5; with the labels'
        // extra 2.5 their centres lie at 19.5 and 35. They move in proportion if the bar's height
        // changes.
        auto spacer = View::create();
        spacer->setHidden(true);
        spacer->setUserInteractionEnabled(false);
        spacer->setTranslatesAutoresizingMaskIntoConstraints(false);
        addSubview(spacer);
        B(spacer).top().install();
        B(spacer).left().install();
        B(spacer).width().plus(0).install();
        B(spacer).height().to(*this, Attribute::Height).multipliedBy(share).install();
        return spacer;
    };
    auto titleGuide = guide(0.34);
    auto uploaderGuide = guide(0.65);

    titleLabel_->setTextColor(plainWhite());
    titleLabel_->setFont(namedFont("OpenSans-Semibold", 12));
    titleLabel_->setAccessibilityIdentifier("mini_player_title");
    titleLabel_->setAccessibilityHint(accessibilityHintText);
    titleLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(titleLabel_);
    B(titleLabel_).left().to(artworkView_, Attribute::Right).plus(10).install();
    B(titleLabel_).centerY().to(titleGuide, Attribute::Bottom).plus(2.5).install();

    uploaderLabel_->setTextColor(views::HexColor::literal("#FFFFFF", 0.4));
    uploaderLabel_->setFont(namedFont("OpenSans-Semibold", 11));
    uploaderLabel_->setAccessibilityIdentifier("mini_player_uploader");
    uploaderLabel_->setAccessibilityHint(accessibilityHintText);
    uploaderLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(uploaderLabel_);
    B(uploaderLabel_).left().to(artworkView_, Attribute::Right).plus(10).install();
    B(uploaderLabel_).centerY().to(uploaderGuide, Attribute::Bottom).plus(2.5).install();
    // The uploader has no link to the arrow. Sharing the title's width is what makes a long name
    // stop before it.
    B(uploaderLabel_).width().to(titleLabel_, Attribute::Width).install();

    auto arrow = ImageView::create(Image::named("Arrow Maximize"));
    // The title has no fixed width, so the arrow must refuse to stretch or shrink for the title to
    // take the remaining space. In a bar 320 wide with 45 of artwork and an arrow 15 wide, the
    // arrow spans 290 to 305 and the title 55 to 280.
    arrow->setContentHuggingPriority(1000, LayoutAxis::Horizontal);
    arrow->setContentCompressionResistancePriority(1000, LayoutAxis::Horizontal);
    arrow->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(arrow);
    B(arrow).left().to(titleLabel_, Attribute::Right).plus(10).install();
    B(arrow).right().minus(15).install();
    B(arrow).centerY().plus(1).install();
}

double MiniPlayerView::audioProgress() const { return miniScrubber_->progress(); }
void MiniPlayerView::setAudioProgress(double seconds) { miniScrubber_->setProgress(seconds); }
double MiniPlayerView::audioDuration() const { return miniScrubber_->duration(); }
void MiniPlayerView::setAudioDuration(double seconds) { miniScrubber_->setDuration(seconds); }

std::optional<std::string> MiniPlayerView::title() const { return titleLabel_->text(); }
void MiniPlayerView::setTitle(std::optional<std::string> title) { titleLabel_->setText(title.value_or("")); }

// Gives back the text as displayed, not as set: after setting "Night Mix" it reads "NIGHT MIX".
std::optional<std::string> MiniPlayerView::uploader() const { return uploaderLabel_->text(); }
void MiniPlayerView::setUploader(std::optional<std::string> uploader) {
    uploaderLabel_->setText(uploader ? upperCased(*uploader) : std::string());
}

std::shared_ptr<const Image> MiniPlayerView::artwork() const { return artworkView_->image(); }
void MiniPlayerView::setArtwork(std::shared_ptr<const Image> artwork) { artworkView_->setImage(std::move(artwork)); }
// This is the laid-out frame, so it can be 0 before the first layout; the presenter applies its
// own minimum.
double MiniPlayerView::artworkWidth() const { return artworkView_->frame().width(); }

void MiniPlayerView::applyAudioState(AudioState state) {
    using State = views::PlayPauseButton::State;
    // PreparingToPause already shows the play picture, so a pause is visible before it has
    // completed. There is no default case: a state added later would leave the button unchanged
    // until it is handled here.
    switch (state) {
    case AudioState::Paused:
    case AudioState::PreparingToPause: playPauseButton_->setState(State::displayPlay); break;
    case AudioState::PreparingToPlay: playPauseButton_->setState(State::displayBuffering); break;
    // The player's empty state shows the pause picture, like playing.
    case AudioState::Playing:
    case AudioState::Empty: playPauseButton_->setState(State::displayPause); break;
    }
}

// Only the height is offered; the width has to come from the constraints of the page that places
// the bar.
Size MiniPlayerView::intrinsicContentSize() const { return {noIntrinsicMetric, height}; }

void MiniPlayerView::willMoveToSuperview(View* newSuperview) {
    View::willMoveToSuperview(newSuperview);
    // A null superview means the bar is being removed, which needs no filling. make() has already
    // registered the bar with the presenter, so even a cached record that answers during this call
    // finds it.
    if (newSuperview && presenter_)
        presenter_->populate();
}

void MiniPlayerView::playPauseButtonWasTapped(views::PlayPauseButton& button) {
    if (!presenter_)
        return;
    // The choice follows the picture the user saw, not a fresh look at the player. While
    // buffering, a tap is ignored.
    switch (button.state()) {
    case views::PlayPauseButton::State::displayPause: presenter_->pause(); break;
    case views::PlayPauseButton::State::displayPlay: presenter_->play(); break;
    case views::PlayPauseButton::State::displayBuffering: break;
    }
}

void MiniPlayerView::tapped() {
    if (presenter_)
        presenter_->showFullPlayer();
}

} // namespace quoravel::queue
