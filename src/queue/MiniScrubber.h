#pragma once

#include "platform/ui/View.h"

#include <memory>

namespace quoravel::queue {

// The mini player's thin progress bar: a filled part from the left whose
// width is progress / duration of the bar's width, clamped to 0...1 (0 when
// both are zero). Setting `progress` redraws; setting `duration` only stores
// it until the next progress. Main thread.
class MiniScrubber : public platform::ui::View {
public:
    explicit MiniScrubber(const platform::ui::Rect& frame = {});

    double duration() const { return duration_; }
    void setDuration(double seconds) { duration_ = seconds; }
    double progress() const { return progress_; }
    void setProgress(double seconds);

    // The filled share now drawn, 0...1.
    double fraction() const { return fraction_; }
    const std::shared_ptr<platform::ui::View>& foregroundView() const { return foregroundView_; }

private:
    void updateForegroundWidth();

    std::shared_ptr<platform::ui::View> foregroundView_;
    std::shared_ptr<platform::ui::layout::Constraint> foregroundViewWidthConstraint_;
    double duration_ = 100;
    double progress_ = 0;
    double fraction_ = 0;
};

} // namespace quoravel::queue
