/*
 * Watches a scroll view's offset and turns a long enough pull into one refresh, holding room open
 * above the content until it ends. Scroll reports come in through scrollViewDidScroll, which
 * places the control and decides; setRefreshing is the shared path for pulls and for the public
 * begin and end calls.
 */
#include "platform/ui/controls/RefreshControl.h"

#include "platform/ui/scroll/ScrollView.h"

namespace quoravel::platform::ui {

RefreshControl::RefreshControl() : Control(Rect{0, -height, 320, height}) {
    setOpaque(false);
}

void RefreshControl::beginRefreshing() {
    setRefreshing(true);
}

void RefreshControl::endRefreshing() {
    setRefreshing(false);
}

void RefreshControl::setRefreshing(bool refreshing) {
    // A repeated call must not add or take the height twice.
    if (refreshing_ == refreshing)
        return;
    refreshing_ = refreshing;
    if (!scrollView_)
        return;
    // Hold the content below the control while refreshing.
    EdgeInsets inset = scrollView_->contentInset();
    inset.top += refreshing ? height : -height;
    scrollView_->setContentInset(inset);
}

void RefreshControl::scrollViewDidScroll(ScrollView& scrollView) {
    scrollView_ = &scrollView;
    Rect b = scrollView.bounds();
    setFrame({0, -height - (refreshing_ ? 0 : 0), b.width(), height});
    // Distance past the resting position: with a top inset of 60, an offset of -140 gives 80, just
    // enough to trigger.
    double pulled = -(scrollView.contentOffset().y + scrollView.contentInset().top);
    if (pulled < triggerDistance / 2)
        armed_ = true;
    if (!isEnabled() || refreshing_ || !scrollView.isDragging() || !armed_)
        return;
    if (pulled >= triggerDistance) {
        armed_ = false;
        setRefreshing(true);
        sendActionsForControlEvents(ControlEvent::ValueChanged);
    }
}

} // namespace quoravel::platform::ui
