#pragma once

#include "cast/CastDeviceManager.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/scroll/TableViewCell.h"

#include <memory>

namespace quoravel {

namespace platform::ui {
class PanGestureRecognizer;
}

// The picker's volume row: a quieter and a louder button around a bar that
// shows the receiver's volume and sets it by a pan along the track.
//
// Main thread only. Made with `make`, which makes it the connection's
// volume listener (held weakly through the listener; the newest row wins).
// Only the listener's own gestures send a volume; the receiver's reports
// only redraw the bar, so a mute on the receiver never erases its level.
class CastVolumeSliderCell : public platform::ui::TableViewCell {
public:
    static constexpr const char* leftButtonIdentifier = "cast_volume_down";
    static constexpr const char* rightButtonIdentifier = "cast_volume_up";
    static constexpr const char* trackIdentifier = "cast_volume_track";

    static std::shared_ptr<CastVolumeSliderCell> make(std::shared_ptr<CastDeviceManager> deviceManager);
    explicit CastVolumeSliderCell(std::shared_ptr<CastDeviceManager> deviceManager);

    // The bar's fill, 0...1.
    float volume() const { return shown_; }
    // Shows `level` (clamped; NaN counts as 0) and sends it to the receiver.
    void setVolume(float level);
    // A report from the receiver: the bar shows 0 while muted, else the level.
    void receiverVolumeChanged(float level, bool muted);

    const std::shared_ptr<platform::ui::Button>& leftVolumeButton() const { return left_; }
    const std::shared_ptr<platform::ui::Button>& rightVolumeButton() const { return right_; }
    const std::shared_ptr<platform::ui::View>& volumeBackground() const { return track_; }
    const std::shared_ptr<platform::ui::View>& volumeBar() const { return bar_; }
    const std::shared_ptr<platform::ui::View>& touchArea() const { return touchArea_; }

    void layoutSubviews() override;

private:
    void setUp();
    void show(float level);
    void leftVolumeButtonPressed();
    void rightVolumeButtonPressed();
    void volumePanned(platform::ui::PanGestureRecognizer& pan);

    std::shared_ptr<CastDeviceManager> deviceManager_;
    std::shared_ptr<platform::ui::Button> left_;
    std::shared_ptr<platform::ui::Button> right_;
    std::shared_ptr<platform::ui::View> track_;
    std::shared_ptr<platform::ui::View> bar_;
    std::shared_ptr<platform::ui::View> touchArea_;
    std::shared_ptr<platform::ui::View> separator_;
    float shown_ = 0;
};

} // namespace quoravel
