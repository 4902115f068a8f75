#pragma once

#include "platform/ui/controls/Control.h"

namespace quoravel::platform::ui {

class ScrollView;

// Pull to refresh: added to a scroll view (a table), it sits above the
// content; pulling the content down past `triggerDistance` while dragging
// starts refreshing and sends value-changed once. While refreshing the
// content stays pulled down by the control's height; `endRefreshing` lets it
// go back. Disabled, it never triggers. `beginRefreshing` shows the state
// without sending the event. Main thread only.
class RefreshControl : public Control {
public:
    static constexpr double height = 60;
    static constexpr double triggerDistance = 80;

    RefreshControl();
    static std::shared_ptr<RefreshControl> create() { return std::make_shared<RefreshControl>(); }

    bool isRefreshing() const { return refreshing_; }
    void beginRefreshing();
    void endRefreshing();

    // --- For the scroll view ----------------------------------------------------
    void scrollViewDidScroll(ScrollView& scrollView);
    void attach(ScrollView* scrollView) { scrollView_ = scrollView; }

private:
    void setRefreshing(bool refreshing);

    ScrollView* scrollView_ = nullptr;
    bool refreshing_ = false;
    // The pull must go back under the trigger before it can trigger again.
    bool armed_ = true;
};

} // namespace quoravel::platform::ui
