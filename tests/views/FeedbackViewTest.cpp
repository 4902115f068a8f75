/*
 * Follows a short-lived message square through its life: fade in, stay, fade out and removal about
 * three seconds after it was shown. Messages are started through a static call that puts them into
 * the key window and remembers the latest one in a slot, from which the tests fetch it. That slot
 * outlives a single test, so a test must not expect to find it empty. Opacity is read from the
 * presentation layer at chosen moments of the virtual clock.
 */
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "support/RunLoopFixture.h"
#include "support/ui/UiDriver.h"
#include "views/FeedbackView.h"

#include <gtest/gtest.h>

namespace quoravel::views {
namespace {

using namespace platform::ui;

class FeedbackViewTest : public test::RunLoopFixture {
protected:
    // A message is placed in the key window, so without this call nothing would be shown.
    FeedbackViewTest() { window->makeKeyAndVisible(); }
    ~FeedbackViewTest() override { Application::resetShared(); }

    double shownAlpha(const View& view) const { return view.layer().presentation().opacity; }
    // The message must be a direct child of the window. A null pointer counts as not shown.
    bool inWindow(const std::shared_ptr<FeedbackView>& toast) const { return toast && toast->superview() == window.get(); }

    std::shared_ptr<Window> window = Window::create({0, 0, 375, 667});
};

TEST_F(FeedbackViewTest, display_fadesInStaysAndRemovesItselfAfterThreeSeconds) {
    FeedbackView::display("Added To Queue", Image::named("Feedback Queue"), "feedback_added_to_queue");
    auto toast = FeedbackView::currentFeedbackView();
    ASSERT_TRUE(inWindow(toast));
    test::ui::UiDriver driver(window, loop());
    auto label = driver.find("feedback_added_to_queue");
    EXPECT_EQ(label.get(), toast->titleLabel().get()); // on the label, not the square
    EXPECT_TRUE(toast->imageView()->image()->isTemplate());

    window->layoutIfNeeded();
    // The square is centred: (375 - 150) / 2 = 112.5 across and (667 - 150) / 2 = 258.5 down.
    EXPECT_EQ(toast->frame(), (Rect{(375 - 150) / 2.0, (667 - 150) / 2.0, 150, 150}));
    EXPECT_NEAR(shownAlpha(*toast), 0, 0.01);
    // At 0.045 seconds the fade is near its middle, and at 0.095 it is complete. The wide
    // tolerance leaves the timing curve open.
    advanceSeconds(0.045);
    EXPECT_NEAR(shownAlpha(*toast), 0.5, 0.2);
    advanceSeconds(0.05);
    EXPECT_NEAR(shownAlpha(*toast), 1, 0.01);
    advanceSeconds(2.8); // 2.895 s
    EXPECT_NEAR(shownAlpha(*toast), 1, 0.01);
    EXPECT_TRUE(inWindow(toast));
    advanceSeconds(0.06); // 2.955 s, half-way out
    EXPECT_NEAR(shownAlpha(*toast), 0.5, 0.2);
    advanceSeconds(0.1);
    EXPECT_FALSE(inWindow(toast));
    // Leaving the window does not clear the slot. The window must also be free of the message's
    // constraints, or they would pile up with each message.
    EXPECT_EQ(FeedbackView::currentFeedbackView(), toast);
    EXPECT_TRUE(window->constraints().empty());
}

TEST_F(FeedbackViewTest, secondDisplay_hidesTheFirstAtOnce_whichStillLeavesAtItsOwnEnd) {
    FeedbackView::display("Reposted", Image::named("Feedback Reposted"), "feedback_reposted");
    auto first = FeedbackView::currentFeedbackView();
    advanceSeconds(1);
    FeedbackView::display("Favorited", Image::named("Feedback Favorited"), "feedback_favorited");
    auto second = FeedbackView::currentFeedbackView();
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isHidden());
    EXPECT_FALSE(second->isHidden());
    // The first message is now 3.05 seconds old and gone, the second 2.05 seconds old and fully
    // visible. Hiding the first did not stop its clock or shorten the second's.
    advanceSeconds(2.05);
    EXPECT_FALSE(inWindow(first));
    EXPECT_TRUE(inWindow(second));
    EXPECT_NEAR(shownAlpha(*second), 1, 0.01);
    advanceSeconds(1);
    EXPECT_FALSE(inWindow(second));
}

TEST_F(FeedbackViewTest, kill_hidesAtOnce_andIsHarmlessWithoutAToast) {
    FeedbackView::killCurrentFeedbackView(); // whatever an earlier test left: nothing visible happens
    FeedbackView::display("Added to Listen Later", Image::named("Feedback Listen Later"), "added_to_listen_later");
    auto toast = FeedbackView::currentFeedbackView();
    advanceSeconds(0.05);
    FeedbackView::killCurrentFeedbackView();
    EXPECT_TRUE(toast->isHidden());
    // Killing hides the message but leaves it in the window. Its own timer still removes it later.
    EXPECT_TRUE(inWindow(toast));
    advanceSeconds(3);
    EXPECT_FALSE(inWindow(toast));
    FeedbackView::killCurrentFeedbackView();
}

TEST_F(FeedbackViewTest, noKeyWindow_showsNothing_andKeepsTheSlot) {
    FeedbackView::display("Followed", nullptr, "feedback_followed");
    auto before = FeedbackView::currentFeedbackView();
    // Both steps come before the check that no key window is left. The display call after it must
    // return before it makes a message, so the slot still holds the earlier one.
    window.reset();
    Application::resetShared();
    ASSERT_EQ(Window::keyWindow(), nullptr);
    FeedbackView::display("Reposted", nullptr, "feedback_reposted");
    EXPECT_EQ(FeedbackView::currentFeedbackView(), before);
}

TEST_F(FeedbackViewTest, longTextWithoutIcon_wrapsWithinTheSquare) {
    FeedbackView::display("Tracklist\nNot Available for this very long setwave title", nullptr,
                          "feedback_tracklist_unavailable");
    auto toast = FeedbackView::currentFeedbackView();
    window->layoutIfNeeded();
    const Rect label = toast->titleLabel()->frame();
    EXPECT_LE(label.width(), 130.5);
    EXPECT_GT(label.height(), 40); // more than two lines of 16 pt text
    EXPECT_NEAR(label.midX(), 75, 0.5);
    // The block is centred: space above the (empty) icon equals the space below the text.
    const double above = toast->imageView()->frame().minY();
    // Text and icon are centred as one block. The label ends at maxY within a square 150 high, so
    // the space below it is 150 - maxY.
    EXPECT_NEAR(above, 150 - label.maxY(), 1);
}

} // namespace
} // namespace quoravel::views
