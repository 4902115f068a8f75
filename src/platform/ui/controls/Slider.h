#pragma once

#include "platform/ui/controls/Control.h"

#include <map>
#include <memory>

namespace quoravel::platform::ui {

class GestureRecognizer;
class Image;
class ImageView;

// A value between a minimum and a maximum, set by dragging a thumb along a
// track. The track left of the thumb shows the minimum track image and the
// rest the maximum track image (both usually stretchable, with cap insets);
// the thumb shows its image for the current state. A drag that starts on the
// thumb moves the value with the finger and sends value-changed with every
// move (continuous) or once at the lift. Programmatic changes send nothing.
// A touch on the slider keeps a tap, a pan and a swipe of its ancestors out.
// Main thread only.
class Slider : public Control {
public:
    static constexpr double defaultThumbSize = 28;
    static constexpr double defaultTrackHeight = 2;

    explicit Slider(const Rect& frame = {});
    ~Slider() override;
    static std::shared_ptr<Slider> create(const Rect& frame = {}) { return std::make_shared<Slider>(frame); }

    double value() const { return value_; }
    // Clamped to [minimum, maximum].
    void setValue(double value);
    void setValue(double value, bool animated) { setValue(value); }
    double minimumValue() const { return minimum_; }
    void setMinimumValue(double minimum);
    double maximumValue() const { return maximum_; }
    void setMaximumValue(double maximum);
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool continuous) { continuous_ = continuous; }

    void setMinimumTrackImage(std::shared_ptr<const Image> image, ControlState state);
    std::shared_ptr<const Image> minimumTrackImageForState(ControlState state) const;
    void setMaximumTrackImage(std::shared_ptr<const Image> image, ControlState state);
    std::shared_ptr<const Image> maximumTrackImageForState(ControlState state) const;
    void setThumbImage(std::shared_ptr<const Image> image, ControlState state);
    std::shared_ptr<const Image> thumbImageForState(ControlState state) const;
    std::shared_ptr<const Image> currentThumbImage() const { return thumbImageForState(state()); }

    // Where the thumb is, in the slider's coordinates.
    Rect thumbRect() const;
    Rect trackRect() const;
    const std::shared_ptr<ImageView>& thumbView() const { return thumb_; }
    const std::shared_ptr<ImageView>& minimumTrackView() const { return minTrack_; }
    const std::shared_ptr<ImageView>& maximumTrackView() const { return maxTrack_; }

    bool keepsGestureFromAncestors(const GestureRecognizer& recognizer) const override;
    Size intrinsicContentSize() const override;
    void layoutSubviews() override;

protected:
    bool beginTracking(const Touch& touch) override;
    bool continueTracking(const Touch& touch) override;
    void endTracking(const Touch& touch) override;
    void cancelTracking() override;
    void stateDidChange() override;

private:
    static std::shared_ptr<const Image> lookup(const std::map<ControlState, std::shared_ptr<const Image>>& images,
                                               ControlState state);
    Size thumbSize() const;
    void refreshImages();

    double value_ = 0;
    double minimum_ = 0;
    double maximum_ = 1;
    bool continuous_ = true;
    std::map<ControlState, std::shared_ptr<const Image>> minTrackImages_;
    std::map<ControlState, std::shared_ptr<const Image>> maxTrackImages_;
    std::map<ControlState, std::shared_ptr<const Image>> thumbImages_;
    std::shared_ptr<ImageView> minTrack_;
    std::shared_ptr<ImageView> maxTrack_;
    std::shared_ptr<ImageView> thumb_;
    bool draggingThumb_ = false;
    double grabOffset_ = 0;
    double valueAtGrab_ = 0;
};

} // namespace quoravel::platform::ui
