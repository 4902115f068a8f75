#pragma once

#include "views/ActivityIndicator.h"

namespace quoravel::views {

// A light grey view with a dark spinner in its centre, shown behind a page
// until it has loaded. The owner starts and stops the spinner. Main thread.
class LoadingView : public platform::ui::View {
public:
    explicit LoadingView(const platform::ui::Rect& frame = {});
    static std::shared_ptr<LoadingView> create(const platform::ui::Rect& frame = {}) {
        return std::make_shared<LoadingView>(frame);
    }
    const std::shared_ptr<ActivityIndicator>& activityIndicator() const { return activityIndicator_; }

private:
    std::shared_ptr<ActivityIndicator> activityIndicator_;
};

} // namespace quoravel::views
