#pragma once

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "playback/AudioState.h"
#include "queue/MiniPlayerPresenter.h"
#include "views/PlayPauseButton.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel::queue {

class MiniPlayerPresenter;
class MiniScrubber;

// The slim now-playing bar pages place among their views: a progress bar
// along the top, the artwork with a play/pause button over it, title and
// uploader, and an arrow inviting a tap that opens the full player. It only
// draws and forwards; its presenter fills it. It keeps the presenter alive.
// Make with `make`; main thread only.
class MiniPlayerView : public platform::ui::View, public views::PlayPauseButtonDelegate {
public:
    static constexpr double height = 50;
    static constexpr const char* accessibilityHintText = "Currently in Player. Double tap to open full player.";

    struct Passkey {};
    MiniPlayerView(Passkey, std::shared_ptr<MiniPlayerPresenter> presenter);
    // Builds the bar and tells the presenter it is its bar.
    static std::shared_ptr<MiniPlayerView> make(std::shared_ptr<MiniPlayerPresenter> presenter);

    double audioProgress() const;
    void setAudioProgress(double seconds);
    double audioDuration() const;
    void setAudioDuration(double seconds);
    std::optional<std::string> title() const;
    void setTitle(std::optional<std::string> title);
    std::optional<std::string> uploader() const;
    // Shown in upper case.
    void setUploader(std::optional<std::string> uploader);
    std::shared_ptr<const platform::ui::Image> artwork() const;
    void setArtwork(std::shared_ptr<const platform::ui::Image> artwork);
    double artworkWidth() const;

    // The button's look from the player's state.
    void applyAudioState(AudioState state);

    platform::ui::Size intrinsicContentSize() const override;
    void willMoveToSuperview(platform::ui::View* newSuperview) override;
    void playPauseButtonWasTapped(views::PlayPauseButton& button) override;
    void tapped();

    const std::shared_ptr<MiniScrubber>& miniScrubber() const { return miniScrubber_; }
    const std::shared_ptr<views::PlayPauseButton>& playPauseButton() const { return playPauseButton_; }
    const std::shared_ptr<platform::ui::ImageView>& artworkView() const { return artworkView_; }
    const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::ui::Label>& uploaderLabel() const { return uploaderLabel_; }
    const std::shared_ptr<MiniPlayerPresenter>& presenter() const { return presenter_; }

private:
    void build();

    std::shared_ptr<MiniScrubber> miniScrubber_;
    std::shared_ptr<views::PlayPauseButton> playPauseButton_;
    std::shared_ptr<platform::ui::ImageView> artworkView_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<platform::ui::Label> uploaderLabel_;
    std::shared_ptr<MiniPlayerPresenter> presenter_;
};

} // namespace quoravel::queue
