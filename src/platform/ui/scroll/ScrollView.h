#pragma once

#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"
#include "platform/ui/animation/Animator.h"
#include "platform/ui/animation/DisplayLink.h"
#include "platform/ui/scroll/Animated.h"
#include "platform/ui/scroll/ScrollAxisMotion.h"

#include <memory>

namespace quoravel::platform::ui {

class GestureRecognizer;
class PanGestureRecognizer;
class ScrollViewDelegate;

// A view whose content is larger than itself and moves under a finger: the
// content offset is the origin of its bounds, so subviews placed in content
// coordinates scroll by themselves. A pan drags the content (rubber-banding
// past the edges when `bounces`), and a lift with speed decelerates it on
// the run loop's clock, 60 ticks a second, at `decelerationRate` per
// millisecond, springing back from an edge it overran; the same code gives
// exact offsets under a virtual clock. The desktop host's wheel goes through
// `scrollByWheel`. Indicators show while the content moves and when flashed.
// Main thread only.
class ScrollView : public View {
public:
    static constexpr double decelerationRateNormal = 0.998;
    static constexpr double decelerationRateFast = 0.99;
    static constexpr double tickRate = 60;
    // Rubber band: the content follows a finger past an edge at this share.
    static constexpr double rubberBandFactor = 0.5;
    // How long flashed indicators stay.
    static constexpr Duration indicatorFlashDuration = std::chrono::milliseconds(750);
    static constexpr double indicatorThickness = 2.5;
    static constexpr double indicatorInset = 3;

    explicit ScrollView(const Rect& frame = {});
    ~ScrollView() override;

    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size);
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point offset) { setContentOffset(offset, Animated::No); }
    // Animated: eases in and out to the offset over `scrollAnimationDuration`
    // on the display link's frames (the model offset and the delegate follow
    // each frame) and tells the delegate when it arrives. A drag, the wheel
    // or a new offset stops it where it is.
    void setContentOffset(Point offset, Animated animated);
    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(EdgeInsets inset);
    // The offsets the content may rest at: from (−left, −top) to the content
    // size plus insets less the bounds size (never below the minimum).
    Point minimumContentOffset() const;
    Point maximumContentOffset() const;
    // Makes `rect` (content coordinates) visible with the least movement.
    void scrollRectToVisible(const Rect& rect, Animated animated);

    bool isScrollEnabled() const { return scrollEnabled_; }
    // Turning scrolling off ends a drag under way.
    void setScrollEnabled(bool enabled);
    bool bounces() const { return bounces_; }
    void setBounces(bool bounces) { bounces_ = bounces; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool value) { alwaysBounceVertical_ = value; }
    bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
    void setAlwaysBounceHorizontal(bool value) { alwaysBounceHorizontal_ = value; }
    double decelerationRate() const { return decelerationRate_; }
    void setDecelerationRate(double rate) { decelerationRate_ = rate; }

    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool shows);
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool shows);
    // Shows the indicators for a moment (where the content can scroll).
    void flashScrollIndicators();
    const std::shared_ptr<View>& verticalScrollIndicator() const { return verticalIndicator_; }
    const std::shared_ptr<View>& horizontalScrollIndicator() const { return horizontalIndicator_; }

    std::weak_ptr<ScrollViewDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { delegate_ = std::move(delegate); }

    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }
    // Whether an animated `setContentOffset` is under way.
    bool isScrollAnimating() const;
    bool canScrollVertically() const;
    bool canScrollHorizontally() const;
    // The recogniser that drags the content; owners may coordinate with it.
    const std::shared_ptr<PanGestureRecognizer>& panGestureRecognizer() const { return pan_; }

    // A wheel or touchpad step of (dx, dy) points; clamped to the content.
    // Returns whether this view scrolls that way at all.
    bool scrollByWheel(double dx, double dy);

    View* hitTest(Point point) override;
    void didMoveToSuperview() override;
    // A refresh control added as a subview follows the content offset.
    void didAddSubview(View* subview) override;
    void willRemoveSubview(View* subview) override;
    void layoutSubviews() override;

    static constexpr Duration scrollAnimationDuration = std::chrono::milliseconds(300);

protected:
    // After every change of the content offset, before the delegate hears
    // of it (a table places its rows here).
    virtual void contentOffsetDidChange() {}
    // After the content size, inset or bounds size changed.
    virtual void scrollGeometryDidChange() {}
    // Whether the content-dragging pan may look at a touch (a subclass keeps
    // it off touches that belong to its own drags).
    virtual bool panShouldReceiveTouch(const Touch& touch) { return true; }
    void applyContentOffset(Point offset);
    void notifyDidScroll();

private:
    class PanDelegate;
    void installPan();
    void handlePan(GestureRecognizer& recognizer);
    void startDeceleration(Point velocity);
    void decelerationTick();
    void stopDeceleration();
    void stopScrollAnimation();
    void scrollAnimationTick();
    void updateIndicators();
    void showIndicators(bool shown);
    Point rubberBanded(Point offset) const;

    Size contentSize_;
    EdgeInsets contentInset_;
    bool scrollEnabled_ = true;
    bool bounces_ = true;
    bool alwaysBounceVertical_ = false;
    bool alwaysBounceHorizontal_ = false;
    double decelerationRate_ = decelerationRateNormal;
    bool showsVertical_ = true;
    bool showsHorizontal_ = true;
    std::weak_ptr<ScrollViewDelegate> delegate_;

    std::shared_ptr<PanGestureRecognizer> pan_;
    std::shared_ptr<PanDelegate> panDelegate_;
    bool panInstalled_ = false;
    bool dragging_ = false;
    Point dragStartOffset_;

    bool decelerating_ = false;
    ScrollAxisMotion motionX_;
    ScrollAxisMotion motionY_;
    TimePoint motionStart_{};
    TimerHandle decelerationTimer_;

    // An animated offset moves the model offset on each frame of a display
    // link (held only while it runs), so the delegate and a table's tiling
    // see every step, as with a drag.
    std::shared_ptr<DisplayLink> scrollAnimationLink_;
    Animator::Activity scrollAnimationActivity_;
    Point scrollAnimationFrom_;
    Point scrollAnimationTo_;
    TimePoint scrollAnimationStart_{};

    class RefreshControl* refreshControl_ = nullptr;
    std::shared_ptr<View> verticalIndicator_;
    std::shared_ptr<View> horizontalIndicator_;
    TimerHandle indicatorTimer_;
    bool indicatorsShown_ = false;
};

} // namespace quoravel::platform::ui
