/*
 * Checks which picture an image view shows while it animates, when it is highlighted and when it
 * has none, reading both the view and its layer. Time moves when a test advances the fixture's
 * clock, so frame changes are checked at chosen moments without waiting. Pictures are compared by
 * pointer.
 */
#include "UiTestSupport.h"

#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"
#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

namespace quoravel::platform::ui::test {
namespace {

class ImageViewTest : public quoravel::test::RunLoopFixture {
protected:
    // The main screen is shared state, so it is reset before each test.
    void SetUp() override { Screen::resetMain(); }

    static std::shared_ptr<const Image> frame(int red) {
        // With all bytes at 255 only red has to be written; green, blue and alpha stay full.
        std::vector<std::uint8_t> px(4 * 4 * 4, 255);
        for (std::size_t i = 0; i < px.size(); i += 4)
            px[i] = static_cast<std::uint8_t>(red);
        return Image::fromBitmap(*platform::Image::fromRgba(4, 4, std::move(px)), 2);
    }
};

TEST_F(ImageViewTest, animationImages_onTheVirtualClock_stepAndStopAfterTheRepeats) {
    auto still = frame(0);
    auto view = ImageView::create(still);
    std::vector<std::shared_ptr<const Image>> frames = {frame(10), frame(20), frame(30)};
    view->setAnimationImages(frames);
    // 0.3 seconds over three frames is 0.1 a frame, so two rounds end at 0.6.
    view->setAnimationDuration(0.3);
    view->setAnimationRepeatCount(2);
    view->startAnimating();
    EXPECT_TRUE(view->isAnimating());
    EXPECT_EQ(view->displayedImage(), frames[0]);
    EXPECT_EQ(view->layer().contents(), frames[0]) << "the layer shows the frame";
    advanceSeconds(0.1);
    EXPECT_EQ(view->displayedImage(), frames[1]);
    advanceSeconds(0.1);
    EXPECT_EQ(view->displayedImage(), frames[2]);
    advanceSeconds(0.1);
    EXPECT_EQ(view->displayedImage(), frames[0]) << "second round";
    // Now at 0.55 seconds, still inside the second round; the next step to 0.65 passes its end
    // without landing exactly on it.
    advanceSeconds(0.25);
    EXPECT_TRUE(view->isAnimating());
    advanceSeconds(0.1);
    EXPECT_FALSE(view->isAnimating()) << "two rounds done";
    EXPECT_EQ(view->displayedImage(), still);
    EXPECT_EQ(view->layer().contents(), still);

    // Endless until stopped; a view that goes away stops its timer.
    view->setAnimationRepeatCount(0);
    view->startAnimating();
    advanceSeconds(3);
    EXPECT_TRUE(view->isAnimating());
    view->stopAnimating();
    EXPECT_EQ(view->displayedImage(), still);
    view->startAnimating();
    // Drops the view in mid-animation. Advancing the clock afterwards would fire a timer left
    // behind, so the test passes by getting through the next line.
    view.reset();
    advanceSeconds(1);
}

TEST_F(ImageViewTest, highlightedAndTemplate_changeWhatTheLayerShows) {
    auto normal = frame(0);
    auto lit = frame(255);
    auto view = ImageView::create(normal->withRenderingMode(Image::RenderingMode::AlwaysTemplate));
    EXPECT_FALSE(view->isUserInteractionEnabled());
    // 4 pixels at scale 2 are 2 points.
    EXPECT_EQ(view->frame(), (Rect{0, 0, 2, 2})) << "sized to the picture in points";
    EXPECT_EQ(view->intrinsicContentSize(), (Size{2, 2}));
    EXPECT_EQ(view->layer().contentsTint(), Color::systemBlue());
    view->setTintColor(Color(1, 0, 0));
    EXPECT_EQ(view->layer().contentsTint(), Color(1, 0, 0));
    view->setHighlightedImage(lit);
    view->setHighlighted(true);
    EXPECT_EQ(view->layer().contents(), lit);
    EXPECT_FALSE(view->layer().contentsTint()) << "an original picture takes no tint";
    // The normal picture is cleared while the highlighted one shows, so leaving the highlight must
    // end with no picture rather than keep the old one.
    view->setImage(nullptr);
    view->setHighlighted(false);
    EXPECT_EQ(view->layer().contents(), nullptr);
    EXPECT_EQ(view->intrinsicContentSize(), (Size{View::noIntrinsicMetric, View::noIntrinsicMetric}));
}

} // namespace
} // namespace quoravel::platform::ui::test
