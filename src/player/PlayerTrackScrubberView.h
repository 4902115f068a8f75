#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/input/TapGestureRecognizer.h"
#include "records/SeekRestriction.h"
#include "views/QVScrubber.h"

#include <memory>
#include <vector>

namespace quoravel {
class AppLogger;
class Section;
class Setwave;
class SetwavePlayer;
} // namespace quoravel

namespace quoravel::views {
class QVInfoBubble;
}

namespace quoravel::player {

class PlayerTrackScrubberView;

class PlayerTrackScrubberViewDelegate {
public:
    virtual ~PlayerTrackScrubberViewDelegate() = default;
    virtual void playerTrackScrubberViewSoundExchangeBubbleTapped(PlayerTrackScrubberView& view) = 0;
};

// The full player's scrubber block: the slider with its times over a soft
// backdrop, and above it the section playing (a track's title and artist or
// a chapter's name) beside a small playing animation. While the listener
// drags it shows the section under the finger; under the forwards-only
// rule a backward drag snaps back and a bubble explains why. A released
// drag is logged and seeks. Main thread only; made with `create`, which
// registers for the player's progress, state and section notifications.
class PlayerTrackScrubberView : public platform::ui::View, public views::QVScrubberDelegate {
public:
    static constexpr const char* bubbleText = "Due to licensing issues, you cannot seek backwards. Why is this?";
    static constexpr const char* bubbleLinkText = "Why is this?";
    static constexpr double bubbleDismissDelay = 2.0;

    static std::shared_ptr<PlayerTrackScrubberView> create(std::shared_ptr<SetwavePlayer> setwavePlayer);
    explicit PlayerTrackScrubberView(std::shared_ptr<SetwavePlayer> setwavePlayer);

    const std::shared_ptr<SetwavePlayer>& setwavePlayer() const { return setwavePlayer_; }
    const std::shared_ptr<views::QVScrubber>& scrubber() const { return scrubber_; }
    const std::shared_ptr<platform::ui::View>& sectionTitleWrapperView() const { return sectionTitleWrapperView_; }
    const std::shared_ptr<platform::ui::ImageView>& trackAnimation() const { return trackAnimation_; }
    const std::shared_ptr<platform::ui::Label>& sectionTitleLabel() const { return sectionTitleLabel_; }
    const std::shared_ptr<platform::ui::Label>& sectionArtistLabel() const { return sectionArtistLabel_; }
    const std::shared_ptr<platform::ui::Label>& sectionChapterLabel() const { return sectionChapterLabel_; }
    const std::shared_ptr<views::QVInfoBubble>& soundExchangeBubble() const { return soundExchangeBubble_; }
    bool isScrubbing() const { return isScrubbing_; }
    double scrubberInitialValue() const { return scrubberInitialValue_; }
    bool isSectionTextShown() const { return sectionTextShown_; }

    SeekRestriction seekRestriction() const { return seekRestriction_; }
    void setSeekRestriction(SeekRestriction restriction) { seekRestriction_ = restriction; }
    std::weak_ptr<PlayerTrackScrubberViewDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<PlayerTrackScrubberViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // Where scrubs are recorded; none means the app's shared logger.
    void setLogger(std::shared_ptr<AppLogger> logger) { logger_ = std::move(logger); }

    double duration() const { return scrubber_->duration(); }
    void setDuration(double duration) { scrubber_->setDuration(duration); }
    double progress() const { return scrubber_->progress(); }
    void setProgress(double progress) { scrubber_->setProgress(progress); }

    void updateWithSection(const std::shared_ptr<Section>& section);
    void showSectionText(bool animated);
    void hideSectionText(bool animated);
    // No section to show for the setwave just put on the screen: the texts
    // of the one shown before go, the animation with them, until a section
    // comes.
    void showNoSection();
    // Shows the section text when `setwave`, the record the screen shows,
    // carries start times, hides it otherwise; then takes the player's
    // duration.
    void updateSectionTextVisibility(const Setwave& setwave, bool animated);
    void showSeekRestrictionBubble();
    void soundExchangeBubbleTapped();
    // The bubble's arrow x for a scrub value; none when it cannot be placed
    // (no duration, or a value that is not a number).
    std::optional<double> arrowPosition(double value) const;

    void scrubberBeganScrubWithInitialValue(views::QVScrubber& scrubber, double value) override;
    void scrubberIsScrubbingWithValue(views::QVScrubber& scrubber, double value) override;
    void scrubberDidEndScrubbingWithValue(views::QVScrubber& scrubber, double value) override;

    void layoutSubviews() override;

private:
    void setUp();
    void layoutTrackAnimation(const std::shared_ptr<platform::ui::Label>& anchor);
    void setSectionLabelsHidden(bool hidden);
    void replaceScrubberYConstraint(bool bottom);

    std::shared_ptr<SetwavePlayer> setwavePlayer_;
    std::shared_ptr<platform::ui::View> sectionTitleWrapperView_;
    std::shared_ptr<platform::ui::ImageView> trackAnimation_;
    std::shared_ptr<platform::ui::Label> sectionTitleLabel_;
    std::shared_ptr<platform::ui::Label> sectionArtistLabel_;
    std::shared_ptr<platform::ui::Label> sectionChapterLabel_;
    std::shared_ptr<views::QVScrubber> scrubber_;
    std::shared_ptr<views::QVInfoBubble> soundExchangeBubble_;
    std::shared_ptr<platform::ui::layout::Constraint> scrubberYConstraint_;
    std::vector<std::shared_ptr<platform::ui::layout::Constraint>> trackAnimationConstraints_;
    bool isScrubbing_ = false;
    bool sectionTextShown_ = true;
    bool noSection_ = false;
    SeekRestriction seekRestriction_ = SeekRestriction::None;
    std::weak_ptr<PlayerTrackScrubberViewDelegate> delegate_;
    double scrubberInitialValue_ = 0;
    std::vector<platform::ObserverToken> observers_;
    std::shared_ptr<AppLogger> logger_;
};

} // namespace quoravel::player
