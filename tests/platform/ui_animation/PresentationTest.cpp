#include "platform/graphics/Image.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/animation/DisplayLink.h"
#include "platform/ui/render/Renderer.h"

#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

using namespace quoravel::platform;
using namespace quoravel::platform::ui;
using quoravel::test::RunLoopFixture;

namespace {

std::shared_ptr<const ui::Image> solid(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> px;
    for (int i = 0; i < 4; ++i)
        px.insert(px.end(), {r, g, b, 255});
    return ui::Image::fromBitmap(*quoravel::platform::Image::fromRgba(2, 2, std::move(px)), 1);
}

bool isRed(const Color& c) { return c.red > 0.95 && c.green < 0.05 && c.blue < 0.05 && c.alpha > 0.95; }

using PresentationTest = RunLoopFixture;

} // namespace

TEST_F(PresentationTest, renderer_drawsThePresentedPlaceNotTheModel) {
    auto root = View::create({0, 0, 100, 20});
    root->setBackgroundColor(Color::white());
    auto box = View::create({0, 0, 20, 20});
    box->setBackgroundColor(Color(1, 0, 0));
    root->addSubview(box);
    View::animate(1.0, 0, AnimationOptions::CurveLinear, [&] { box->setCenter({90, 10}); });
    advanceSeconds(0.5); // the box's centre is at x = 50 now

    auto picture = render::Renderer::render(*root, 1);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(isRed(picture->pixel(50, 10)));
    EXPECT_FALSE(isRed(picture->pixel(90, 10))) << "the model place is empty until the animation gets there";
    EXPECT_FALSE(isRed(picture->pixel(10, 10)));

    advanceSeconds(0.5);
    picture = render::Renderer::render(*root, 1);
    EXPECT_TRUE(isRed(picture->pixel(90, 10)));
}

TEST_F(PresentationTest, frameAnimationRepeatOnce_showsEachFrameThenTheRestingImage) {
    auto resting = solid(0, 0, 0);
    std::vector<std::shared_ptr<const ui::Image>> frames{solid(255, 0, 0), solid(0, 255, 0), solid(0, 0, 255),
                                                         solid(255, 255, 0)};
    auto view = ImageView::create(resting);
    view->setAnimationImages(frames);
    view->setAnimationDuration(0.4);
    view->setAnimationRepeatCount(1);
    // Shown in a window: frames are drawn only for what can be seen.
    auto window = Window::create({0, 0, 100, 100});
    window->addSubview(view);
    std::vector<TimePoint> ticks;
    auto link = DisplayLink::create([&](TimePoint t) { ticks.push_back(t); });

    const TimePoint start = loop().now();
    view->startAnimating();
    EXPECT_TRUE(view->isAnimating());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(view->layer().contents(), frames[i]) << "frame " << i;
        advanceSeconds(0.1);
    }
    EXPECT_FALSE(view->isAnimating());
    EXPECT_EQ(view->layer().contents(), resting);
    EXPECT_EQ(view->image(), resting);
    advanceSeconds(1);
    // The link ticks at the frames' own times (each picture, then the
    // resting one), not at the display's rate, and stops once they are done.
    ASSERT_EQ(ticks.size(), frames.size() + 1);
    for (std::size_t i = 0; i < ticks.size(); ++i)
        EXPECT_NEAR(std::chrono::duration<double>(ticks[i] - start).count(), 0.1 * double(i), 0.001) << "tick " << i;
    EXPECT_FALSE(link->isTicking());
}

TEST_F(PresentationTest, frameAnimationOutOfSight_asksForNoFrames_shownAgain_ticksAtItsFrameTimes) {
    auto view = ImageView::create(solid(0, 0, 0));
    view->setAnimationImages({solid(255, 0, 0), solid(0, 255, 0), solid(0, 0, 255)});
    view->setAnimationDuration(0.3);
    auto window = Window::create({0, 0, 100, 100});
    window->addSubview(view);
    view->setHidden(true);
    std::vector<TimePoint> ticks;
    auto link = DisplayLink::create([&](TimePoint t) { ticks.push_back(t); });
    view->startAnimating();
    advanceSeconds(1);
    EXPECT_TRUE(ticks.empty()) << "a hidden picture's steps ask for nothing";
    EXPECT_EQ(view->layer().contents(), view->animationImages()[1]) << "but it keeps its place on the clock";

    view->setHidden(false);
    const TimePoint shown = loop().now();
    advanceSeconds(1);
    ASSERT_EQ(ticks.size(), 10u) << "one frame per picture: 10 a second, not the display's 60";
    for (std::size_t i = 0; i < ticks.size(); ++i)
        EXPECT_NEAR(std::chrono::duration<double>(ticks[i] - shown).count(), 0.1 * double(i + 1), 0.001);
    view->stopAnimating();
    advanceSeconds(1);
    EXPECT_EQ(ticks.size(), 10u);
}

TEST_F(PresentationTest, frameAnimationRepeatCounts_endAfterTheirRoundsOrRunUntilStopped) {
    struct Case {
        int repeatCount;
        double runsAtLeast;
    } cases[] = {{1000, 999.9}, {0, 100}};
    for (auto& c : cases) {
        auto view = ImageView::create(solid(0, 0, 0));
        view->setAnimationImages({solid(255, 0, 0), solid(0, 255, 0), solid(0, 0, 255), solid(9, 9, 9)});
        view->setAnimationDuration(1.0);
        view->setAnimationRepeatCount(c.repeatCount);
        view->startAnimating();
        advanceSeconds(c.runsAtLeast);
        EXPECT_TRUE(view->isAnimating()) << c.repeatCount;
        advanceSeconds(0.1);
        EXPECT_EQ(view->isAnimating(), c.repeatCount == 0) << c.repeatCount;
        view->stopAnimating();
        EXPECT_FALSE(view->isAnimating());
        EXPECT_EQ(view->layer().contents(), view->image());
    }
}
