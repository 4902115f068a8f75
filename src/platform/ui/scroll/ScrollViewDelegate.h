#pragma once

#include "platform/ui/Geometry.h"

namespace quoravel::platform::ui {

class ScrollView;

// Told what a scroll view does. Held weakly by the scroll view; main thread.
// Every call comes after the scroll view's state has changed, and may change
// it again (scroll, turn scrolling off).
class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    // On every change of the content offset, whatever made it.
    virtual void scrollViewDidScroll(ScrollView& scrollView) {}
    virtual void scrollViewWillBeginDragging(ScrollView& scrollView) {}
    virtual void scrollViewDidEndDragging(ScrollView& scrollView, bool willDecelerate) {}
    virtual void scrollViewWillBeginDecelerating(ScrollView& scrollView) {}
    virtual void scrollViewDidEndDecelerating(ScrollView& scrollView) {}
    // After an animated setContentOffset (or scroll to a row) has arrived.
    virtual void scrollViewDidEndScrollingAnimation(ScrollView& scrollView) {}
};

} // namespace quoravel::platform::ui
