#pragma once

#include "platform/ui/View.h"
#include "platform/ui/layout/Constraint.h"

#include <memory>

namespace quoravel::views {

// A thin progress bar on a dark translucent track. The bar's width is
// `progress` / `maxValue` of the main screen's width, not of its own; a
// value that is not finite counts as none. Main thread.
class QVMiniScrubber : public platform::ui::View {
public:
    explicit QVMiniScrubber(const platform::ui::Rect& frame = {});
    static std::shared_ptr<QVMiniScrubber> create(const platform::ui::Rect& frame = {}) {
        return std::make_shared<QVMiniScrubber>(frame);
    }

    double maxValue() const { return maxValue_; }
    void setMaxValue(double value) { maxValue_ = value; }
    double progress() const { return progress_; }
    void setProgress(double progress);

    const std::shared_ptr<platform::ui::View>& foregroundProgressView() const { return foregroundProgressView_; }
    const std::shared_ptr<platform::ui::layout::Constraint>& foregroundProgressViewWidthConstraint() const {
        return foregroundProgressViewWidthConstraint_;
    }

private:
    std::shared_ptr<platform::ui::View> foregroundProgressView_;
    std::shared_ptr<platform::ui::layout::Constraint> foregroundProgressViewWidthConstraint_;
    double maxValue_ = 1;
    double progress_ = 0;
};

} // namespace quoravel::views
