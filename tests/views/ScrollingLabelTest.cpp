/*
 * Checks a label that scrolls its text when the text is too wide. The choice between resting and
 * scrolling is made on a later turn of the run loop, so tests call drain() before they read
 * isScrolling(). Scrolling itself is a repeating animation of the scroll view's bounds, which the
 * tests fetch by its key, while the presentation layer tells how far it has got.
 */
#include "platform/ui/animation/Animation.h"
#include "support/RunLoopFixture.h"
#include "views/ScrollingLabel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quoravel::views {
namespace {

using namespace platform::ui;

class ScrollingLabelTest : public test::RunLoopFixture {
protected:
    ScrollingLabelTest() {
        label->setFont(*Font::named("OpenSans", 16));
    }
    double textWidth() const { return label->titleLabel()->intrinsicContentSize().width; }
    // Gives null when no animation is stored under the key, so callers assert on it first.
    std::shared_ptr<const BasicAnimation> scroll() const {
        return std::dynamic_pointer_cast<const BasicAnimation>(
            label->scrollView()->layer().animationForKey(ScrollingLabel::scrollAnimationKey));
    }
    // A width at which the current text is exactly `extra` points wider than the room between the fades.
    void fitWidthTo(double extra) {
        // The room is the width less 20 points. A text 250 wide with an extra of 1 gets a width of
        // 269, so 249 points of room.
        label->setFrame({0, 0, std::round(textWidth()) + 20 - extra, 24});
        label->layoutIfNeeded();
    }

    std::shared_ptr<ScrollingLabel> label = ScrollingLabel::create(Rect{0, 0, 300, 24});
};

TEST_F(ScrollingLabelTest, shortText_restsTenPointsFromTheLeft) {
    label->setText("Short");
    EXPECT_FALSE(label->isScrolling()); // decided on the next turn
    drain();
    EXPECT_FALSE(label->isScrolling());
    EXPECT_EQ(label->titleLabel()->frame().x(), 10);
    // The copy starts after the 10-point inset, the text and a 20-point gap.
    EXPECT_EQ(label->titleLabelCopy()->frame().x(), 10 + textWidth() + 20);
    EXPECT_TRUE(label->titleLabelCopy()->isHidden()); // no second copy beside a resting text
}

TEST_F(ScrollingLabelTest, threshold_equalWidthRests_onePointMoreScrolls) {
    label->setText("A title that is a little too long");
    drain();
    fitWidthTo(0);
    label->startScrolling();
    drain();
    EXPECT_FALSE(label->isScrolling());
    fitWidthTo(1);
    label->startScrolling();
    drain();
    EXPECT_TRUE(label->isScrolling());
}

TEST_F(ScrollingLabelTest, longText_loopsWithThePeriodOfItsWidthPlusTheGap) {
    label->setText("Live from the harbour: a very long setwave title that will not fit");
    drain();
    auto animation = scroll();
    ASSERT_TRUE(animation);
    // One pass moves the text by its width plus the gap, which brings the copy to where the title
    // began, so a repeat shows no jump. At 45 points a second, 450 points take 10 seconds.
    const double distance = textWidth() + 20;
    EXPECT_NEAR(animation->duration, distance / 45, 1e-9);
    EXPECT_EQ(animation->repeatCount, 10000);
    ASSERT_TRUE(animation->toValue && animation->fromValue);
    EXPECT_NEAR(animation->toValue->rect().x() - animation->fromValue->rect().x(), distance, 1e-9);
    // Half a pass on an ease-in-ease-out curve: half-way.
    advanceSeconds(animation->duration / 2);
    EXPECT_NEAR(label->scrollView()->layer().presentation().bounds.x(), distance / 2, 1);
}

TEST_F(ScrollingLabelTest, shorterTextWhileScrolling_stops_andSameTextRestarts) {
    const std::string longText = "Live from the harbour: a very long setwave title that will not fit";
    label->setText(longText);
    drain();
    ASSERT_TRUE(label->isScrolling());
    // Moves the text well off its start, so that the return to 0 below can only come from a
    // restart.
    advanceSeconds(2);
    label->setText(longText);
    drain();
    ASSERT_TRUE(label->isScrolling());
    EXPECT_NEAR(label->scrollView()->layer().presentation().bounds.x(), 0, 0.5);
    label->setText("Short");
    drain();
    EXPECT_FALSE(label->isScrolling());
    label->setText("");
    drain();
    EXPECT_FALSE(label->isScrolling());
}

TEST_F(ScrollingLabelTest, fontChange_doesNotDecideAgain) {
    label->setText("Fits at sixteen points");
    drain();
    ASSERT_FALSE(label->isScrolling());
    // The text no longer fits at this size, yet the earlier decision stands until startScrolling()
    // asks for a new one.
    label->setFont(*Font::named("OpenSans", 40));
    drain();
    EXPECT_FALSE(label->isScrolling());
    label->startScrolling();
    drain();
    EXPECT_TRUE(label->isScrolling());
}

TEST_F(ScrollingLabelTest, intrinsicSize_isTheCopyPlusTheGap) {
    label->setText("Hello");
    const Size copy = label->titleLabelCopy()->intrinsicContentSize();
    EXPECT_EQ(label->intrinsicContentSize(), (Size{copy.width + 20, copy.height}));
    EXPECT_EQ(label->contentHuggingPriority(LayoutAxis::Horizontal), 1000);
}

TEST_F(ScrollingLabelTest, invalidateIntrinsicContentSize_refreshesBothInnerLabels) {
    label->setText("Hello");
    // Layout has to be settled first, or the flags checked below could be left over from
    // setText().
    label->layoutIfNeeded();
    ASSERT_FALSE(label->titleLabel()->needsLayout());
    ASSERT_FALSE(label->titleLabelCopy()->needsLayout());
    label->invalidateIntrinsicContentSize();
    EXPECT_TRUE(label->titleLabel()->needsLayout());
    EXPECT_TRUE(label->titleLabelCopy()->needsLayout());
    EXPECT_TRUE(label->needsLayout());
}

} // namespace
} // namespace quoravel::views
