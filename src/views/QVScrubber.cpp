/*
 * Lays out a slider between two clock labels and passes its touches on to a delegate. The slider
 * holds the state: its value is the progress and its maximum the duration, both in seconds, and
 * the labels show texts made from them. The owner's calls update slider and label together, while
 * the user's drag arrives through three private handlers that report to the delegate, if it is
 * still alive.
 */
#include "views/QVScrubber.h"

#include "platform/ui/Image.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "views/ClockText.h"

namespace quoravel::views {

using namespace platform::ui;
using layout::Attribute;
using layout::ConstraintBuilder;

namespace {

// Only the middle of the picture stretches with the track; 7 points at the left and right ends
// keep their shape. A missing picture gives null.
std::shared_ptr<const Image> track(const char* name) {
    auto image = Image::named(name);
    return image ? image->resizableImage({0, 7, 0, 7}) : nullptr;
}

} // namespace

QVScrubber::QVScrubber(const Rect& frame) : View(frame) {
    auto wrapper = View::create();
    wrapper->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(wrapper);
    ConstraintBuilder(wrapper).left().install();
    ConstraintBuilder(wrapper).centerY().install();
    // Kept so that code outside can adjust the row's width through its accessor.
    scrubberWrapperWidthConstraint_ = ConstraintBuilder(wrapper).width().install();
    ConstraintBuilder(wrapper).height().plus(17).install();

    auto makeClock = [&](TextAlignment alignment, const char* identifier) {
        auto label = Label::create();
        label->setTranslatesAutoresizingMaskIntoConstraints(false);
        if (auto font = Font::named("OpenSans-Bold", 10))
            label->setFont(*font);
        label->setTextColor(Color::white());
        label->setBackgroundColor(Color::clear());
        label->setText("00:00:00");
        label->setTextAlignment(alignment);
        label->setAccessibilityIdentifier(identifier);
        // The label goes into the wrapper before its constraints, which relate it to its
        // superview; the caller adds the one for its side.
        wrapper->addSubview(label);
        ConstraintBuilder(label).centerY().install();
        ConstraintBuilder(label).width().plus(50).install();
        ConstraintBuilder(label).height().install();
        return label;
    };
    currentTimeLabel_ = makeClock(TextAlignment::Left, "full_player_current_time_label");
    ConstraintBuilder(currentTimeLabel_).left().install();
    durationLabel_ = makeClock(TextAlignment::Right, "full_player_duration_label");
    ConstraintBuilder(durationLabel_).right().install();

    scrubber_ = Slider::create();
    scrubber_->setTranslatesAutoresizingMaskIntoConstraints(false);
    scrubber_->setAccessibilityIdentifier("full_player_scrubber");
    scrubber_->setMinimumTrackImage(track("Full Player Scrubber Background Active"), ControlState::Normal);
    scrubber_->setMaximumTrackImage(track("Full Player Scrubber Background"), ControlState::Normal);
    scrubber_->setThumbImage(Image::named("Full Player Handle"), ControlState::Normal);
    scrubber_->setThumbImage(Image::named("Full Player Handle Active"), ControlState::Highlighted);
    wrapper->addSubview(scrubber_);
    // The slider takes what the clocks leave: in a row 300 wide, 300 − 2 × 50 = 200.
    ConstraintBuilder(scrubber_).left().to(currentTimeLabel_, Attribute::Right).install();
    ConstraintBuilder(scrubber_).right().to(durationLabel_, Attribute::Left).install();
    ConstraintBuilder(scrubber_).centerY().install();
    ConstraintBuilder(scrubber_).height().install();

    // The handlers hold a bare `this`, since this view owns the slider and an owning pointer in
    // them would form a cycle.
    scrubber_->addTarget([this](Control&) { scrubberDidBeginScrub(); }, ControlEvent::TouchDown);
    // A touch may end inside, outside or by being cancelled; all three share one handler, so a
    // delegate told of the start also hears of the end.
    scrubber_->addTarget([this](Control&) { scrubberDidEndScrub(); },
                         ControlEvent::TouchUpInside | ControlEvent::TouchUpOutside | ControlEvent::TouchCancel);
    scrubber_->addTarget([this](Control&) { scrubberScrubbing(); }, ControlEvent::ValueChanged);
}

void QVScrubber::setProgress(double progress) {
    scrubber_->setValue(progress);
    currentTimeLabel_->setText(ClockText::fromSeconds(progress));
}

void QVScrubber::setDuration(double duration) {
    // The slider's maximum is the sole store of the duration, and `duration` reads it back.
    scrubber_->setMaximumValue(duration);
    durationLabel_->setText(ClockText::fromSeconds(duration));
}

void QVScrubber::scrubberDidBeginScrub() {
    if (auto delegate = delegate_.lock())
        delegate->scrubberBeganScrubWithInitialValue(*this, scrubber_->value());
}

void QVScrubber::scrubberScrubbing() {
    // The clock follows the finger before the delegate is told, and also when there is none.
    currentTimeLabel_->setText(ClockText::fromSeconds(progress()));
    if (auto delegate = delegate_.lock())
        delegate->scrubberIsScrubbingWithValue(*this, scrubber_->value());
}

void QVScrubber::scrubberDidEndScrub() {
    if (auto delegate = delegate_.lock())
        delegate->scrubberDidEndScrubbingWithValue(*this, scrubber_->value());
}

} // namespace quoravel::views
