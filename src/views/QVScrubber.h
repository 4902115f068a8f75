#pragma once

#include "platform/ui/Label.h"
#include "platform/ui/controls/Slider.h"
#include "platform/ui/layout/Constraint.h"

#include <memory>

namespace quoravel::views {

class QVScrubber;

// Told of a scrub; every operation is optional (empty by default). Main thread.
class QVScrubberDelegate {
public:
    virtual ~QVScrubberDelegate() = default;
    virtual void scrubberBeganScrubWithInitialValue(QVScrubber&, double) {}
    virtual void scrubberIsScrubbingWithValue(QVScrubber&, double) {}
    virtual void scrubberDidEndScrubbingWithValue(QVScrubber&, double) {}
};

// The player's time scrubber: a slider between the elapsed clock text on
// the left and the total on the right. It never seeks: the owner reads the
// values and sets `progress` and `duration`. Main thread.
class QVScrubber : public platform::ui::View {
public:
    explicit QVScrubber(const platform::ui::Rect& frame = {});
    static std::shared_ptr<QVScrubber> create(const platform::ui::Rect& frame = {}) {
        return std::make_shared<QVScrubber>(frame);
    }

    double progress() const { return scrubber_->value(); }
    void setProgress(double progress);
    double duration() const { return scrubber_->maximumValue(); }
    void setDuration(double duration);

    std::weak_ptr<QVScrubberDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<QVScrubberDelegate> delegate) { delegate_ = std::move(delegate); }

    const std::shared_ptr<platform::ui::Slider>& scrubber() const { return scrubber_; }
    const std::shared_ptr<platform::ui::Label>& durationLabel() const { return durationLabel_; }
    const std::shared_ptr<platform::ui::Label>& currentTimeLabel() const { return currentTimeLabel_; }
    const std::shared_ptr<platform::ui::layout::Constraint>& scrubberWrapperWidthConstraint() const {
        return scrubberWrapperWidthConstraint_;
    }

    platform::ui::Size intrinsicContentSize() const override { return {noIntrinsicMetric, 18}; }

private:
    void scrubberDidBeginScrub();
    void scrubberScrubbing();
    void scrubberDidEndScrub();

    std::shared_ptr<platform::ui::layout::Constraint> scrubberWrapperWidthConstraint_;
    std::weak_ptr<QVScrubberDelegate> delegate_;
    std::shared_ptr<platform::ui::Slider> scrubber_;
    std::shared_ptr<platform::ui::Label> durationLabel_;
    std::shared_ptr<platform::ui::Label> currentTimeLabel_;
};

} // namespace quoravel::views
