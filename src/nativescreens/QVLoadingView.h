#pragma once

#include "platform/ui/View.h"
#include "views/QVActivityIndicator.h"

#include <memory>

namespace quoravel::nativescreens {

// The opaque light-grey cover with a dark 20-point spinner in its centre that
// hides the login screen while a request runs. The owner starts and stops
// the spinner. Main thread.
class QVLoadingView : public platform::ui::View {
public:
    explicit QVLoadingView(const platform::ui::Rect& frame = {});
    static std::shared_ptr<QVLoadingView> create(const platform::ui::Rect& frame = {}) {
        return std::make_shared<QVLoadingView>(frame);
    }

    const std::shared_ptr<views::QVActivityIndicator>& activityIndicator() const { return activityIndicator_; }
    void setActivityIndicator(std::shared_ptr<views::QVActivityIndicator> indicator);

private:
    std::shared_ptr<views::QVActivityIndicator> activityIndicator_;
};

} // namespace quoravel::nativescreens
