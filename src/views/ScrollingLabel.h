#pragma once

#include "platform/ui/Label.h"
#include "platform/ui/animation/MainQueueOperation.h"
#include "platform/ui/scroll/ScrollView.h"

#include <memory>
#include <optional>
#include <string>

namespace quoravel::views {

// A one-line label that scrolls its text in an endless loop, the start
// following the end after a 20 pt gap, at 45 pt/s, when the text does not
// fit between its two 10 pt faded edges. Every text change (and
// `startScrolling`) stops the loop and decides anew on the next turn of the
// main loop. Main thread; make it with `create`.
class ScrollingLabel : public platform::ui::View {
public:
    static constexpr const char* scrollAnimationKey = "bounds";

    explicit ScrollingLabel(const platform::ui::Rect& frame = {});
    static std::shared_ptr<ScrollingLabel> create(const platform::ui::Rect& frame = {}) {
        return std::make_shared<ScrollingLabel>(frame);
    }

    const std::string& text() const { return titleLabel_->text(); }
    void setText(std::string text);
    const std::optional<platform::ui::AttributedString>& attributedText() const { return titleLabel_->attributedText(); }
    void setAttributedText(std::optional<platform::ui::AttributedString> text);
    // These two change both labels and leave the scrolling as it is.
    platform::ui::Font font() const { return titleLabel_->font(); }
    void setFont(platform::ui::Font font);
    platform::ui::Color textColor() const { return titleLabel_->textColor(); }
    void setTextColor(platform::ui::Color color);

    double seperatorWidth() const { return seperatorWidth_; }
    double speed() const { return speed_; }
    double gradientWidth() const { return gradientWidth_; }

    const std::shared_ptr<platform::ui::ScrollView>& scrollView() const { return scrollView_; }
    const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::ui::Label>& titleLabelCopy() const { return titleLabelCopy_; }
    bool isScrolling() const;

    // Call when the width may have changed: decides again on the next turn.
    void startScrolling();

    platform::ui::Size intrinsicContentSize() const override;
    // The two inner labels' sizes first, then this view's: the label's own
    // size is made of theirs. View's version is not virtual, so this one is
    // reached through a ScrollingLabel (as its owners hold it).
    void invalidateIntrinsicContentSize();
    View* viewForBaselineLayout() override { return titleLabel_->viewForBaselineLayout(); }
    void layoutSubviews() override;

private:
    void placeLabels();
    void decide();

    std::shared_ptr<platform::ui::ScrollView> scrollView_;
    double seperatorWidth_ = 20;
    double speed_ = 45;
    std::shared_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<platform::ui::Label> titleLabelCopy_;
    double gradientWidth_ = 10;
    std::shared_ptr<platform::ui::MainQueueOperation> pendingDecision_;
};

} // namespace quoravel::views
