#pragma once

#include "platform/foundation/Clock.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quoravel::platform::ui {

class View;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

// One finger on the screen, from touch-down to lift or cancel. The same
// object is handed to the views and recognisers for every phase of that
// finger, so they may keep it for the length of the gesture. Locations are
// kept in the coordinates of the root of the tree the touch went into (the
// window); `locationInView` converts. Main thread only; made and updated by
// TouchDispatcher.
class Touch {
public:
    Touch(std::uint64_t identifier, Point rootLocation, TimePoint timestamp);

    std::uint64_t identifier() const { return identifier_; }
    TouchPhase phase() const { return phase_; }
    TimePoint timestamp() const { return timestamp_; }
    // Taps in quick succession at about the same place: 1 for a first tap.
    int tapCount() const { return tapCount_; }
    // The view the touch went down in (by hit testing); none once it is gone.
    std::shared_ptr<View> view() const { return view_.lock(); }

    Point rootLocation() const { return location_; }
    Point previousRootLocation() const { return previousLocation_; }
    // In `view`'s coordinates; a null view means the root's. A view that is
    // no longer in the touch's tree gets its own-root conversion.
    Point locationInView(const View* view) const;
    Point previousLocationInView(const View* view) const;

    // --- For the dispatcher ---------------------------------------------------
    void update(TouchPhase phase, Point rootLocation, TimePoint timestamp);
    void setView(const std::shared_ptr<View>& view) { view_ = view; }
    void setTapCount(int count) { tapCount_ = count; }

private:
    std::uint64_t identifier_;
    TouchPhase phase_ = TouchPhase::Began;
    Point location_;
    Point previousLocation_;
    TimePoint timestamp_;
    int tapCount_ = 1;
    std::weak_ptr<View> view_;
};

using TouchList = std::vector<std::shared_ptr<Touch>>;

} // namespace quoravel::platform::ui
