/*
 * Checks small views and image helpers by what they draw, where they are laid out and how they
 * animate. The label and image tests read pixels, the popup and bubble tests compare frames and
 * presentation layers at chosen moments, and the mini scrubber runs through a table of values. The
 * fixture fixes the screen at 375 × 667 with a scale of 1, so a point is a pixel and the expected
 * numbers can be worked out by hand. Popup tests add a key window with a root controller to
 * present from.
 */
#include "platform/ui/ImageContext.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/render/Renderer.h"
#include "support/RunLoopFixture.h"
#include "views/ImageHelper.h"
#include "views/PopupViewController.h"
#include "views/QVInfoBubble.h"
#include "views/QVMiniScrubber.h"
#include "views/UILabelWithPadding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quoravel::views {
namespace {

using namespace platform::ui;

class SmallViewsTest : public test::RunLoopFixture {
protected:
    SmallViewsTest() {
        Screen::resetMain();
        Screen::main().bounds = {0, 0, 375, 667};
        Screen::main().scale = 1;
    }
    // The image cache, the application and the screen outlive a test, so they are cleared for the
    // next one.
    ~SmallViewsTest() override {
        Image::clearNamedCache();
        Application::resetShared();
        Screen::resetMain();
    }

    // The leftmost and rightmost columns holding a dark pixel.
    static std::pair<int, int> inkColumns(const Image& image) {
        // Starting from opposite ends means that an image with no ink returns {width, -1}, which
        // no real pair of columns can equal.
        int first = image.pixelWidth(), last = -1;
        for (int y = 0; y < image.pixelHeight(); ++y)
            for (int x = 0; x < image.pixelWidth(); ++x) {
                const Color c = image.pixel(x, y);
                // Red alone tells dark text from a white ground, and mostly transparent pixels do
                // not count.
                if (c.alpha > 0.5 && c.red < 0.5) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
            }
        return {first, last};
    }

    // A picture: left half red, right half blue.
    static std::shared_ptr<const Image> halves(int width, int height) {
        auto context = ImageContext::begin({double(width), double(height)}, Opaque::Yes, 1);
        // An ASSERT cannot be used here, because it returns nothing and this function has to
        // return an image.
        EXPECT_TRUE(context);
        context->context().setFillColor(Color(1, 0, 0, 1));
        // Dividing by 2.0 keeps the fraction: a width of 5 is split at 2.5, not at 2.
        context->context().fillRect({0, 0, width / 2.0, double(height)});
        context->context().setFillColor(Color(0, 0, 1, 1));
        context->context().fillRect({width / 2.0, 0, width / 2.0, double(height)});
        return context->image();
    }
};

TEST_F(SmallViewsTest, labelWithPadding_drawsInsideThePadding_sizeUnchanged) {
    auto label = UILabelWithPadding::create({0, 0, 200, 30});
    // Long enough to overrun 200 points, so without padding the ink reaches both edges. The plain
    // rendering proves this before the padded one is judged.
    label->setText("MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM");
    label->setTextAlignment(TextAlignment::Left);
    label->setLineBreakMode(LineBreakMode::Clip);
    label->setBackgroundColor(Color(1, 1, 1, 1));
    const Size natural = label->intrinsicContentSize();
    auto plain = render::Renderer::render(*label, 1);
    ASSERT_TRUE(plain);
    EXPECT_LT(inkColumns(*plain).first, 5);
    EXPECT_GT(inkColumns(*plain).second, 190);

    label->setPadding(EdgeInsets{0, 40, 0, 30});
    // Padding narrows only the drawing area. A layout that wants room for it has to add that room
    // itself.
    EXPECT_EQ(label->intrinsicContentSize(), natural);
    auto padded = render::Renderer::render(*label, 1);
    ASSERT_TRUE(padded);
    const auto [first, last] = inkColumns(*padded);
    // The text starts at 40 plus at most a few points of space beside the first letter, and it
    // must stop by 200 - 30 = 170.
    EXPECT_GE(first, 40);
    EXPECT_LT(first, 46);
    EXPECT_LE(last, 170);
}

TEST_F(SmallViewsTest, blurredImage_fillsTheSizeCroppingTheLongSide_andNeedsASize) {
    // 200 × 100, half red, half blue, into 100 × 100: aspect fill keeps the
    // middle 100 columns, so both colours meet in the middle.
    auto source = halves(200, 100);
    // The height already fits at scale 1, so columns 50 to 150 are kept and the seam moves from
    // 100 to 50. The samples at 10 and 90 are 40 columns away from it, out of the blur's reach.
    auto blurred = ImageHelper::blurredImage(*source, {100, 100}, 4);
    ASSERT_TRUE(blurred);
    EXPECT_EQ(blurred->size(), (Size{100, 100}));
    const Color left = blurred->pixel(10, 50), right = blurred->pixel(90, 50), middle = blurred->pixel(50, 50);
    EXPECT_GT(left.red, 0.9);
    EXPECT_LT(left.blue, 0.1);
    EXPECT_GT(right.blue, 0.9);
    EXPECT_LT(right.red, 0.1);
    EXPECT_NEAR(middle.red, 0.5, 0.2); // blurred across the seam
    EXPECT_NEAR(middle.blue, 0.5, 0.2);
    // Stretched, not filled: the seam would still lie in the middle, but the
    // halves must be whole colours near the edges either way; a plain resize
    // keeps the seam sharp.
    auto resized = ImageHelper::imageByResizingImage(*source, {100, 50});
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->size(), (Size{100, 50}));
    // Just five columns from the seam the colours are already whole, which a blur would have
    // mixed.
    EXPECT_GT(resized->pixel(45, 25).red, 0.9);
    EXPECT_GT(resized->pixel(55, 25).blue, 0.9);

    // A size without area gives no image, so callers have to check the result.
    EXPECT_FALSE(ImageHelper::blurredImage(*source, {0, 0}, 10));
}

TEST_F(SmallViewsTest, viewScreenshot_isTheViewAsDrawn) {
    auto view = View::create({0, 0, 40, 20});
    view->setBackgroundColor(Color(0, 1, 0, 1));
    auto shot = ImageHelper::viewScreenshot(*view);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->size(), (Size{40, 20}));
    EXPECT_GT(shot->pixel(20, 10).green, 0.9);
    EXPECT_FALSE(ImageHelper::viewScreenshot(*View::create()));
}

class PopupTest : public SmallViewsTest {
protected:
    // The base constructor has already reset the screen by the time the window below is created,
    // as base classes are built before members.
    PopupTest() {
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void settle(double seconds) {
        advanceSeconds(seconds);
        drain();
        drain();
        // Card frames are read straight after this call, so layout must be up to date.
        window->layoutIfNeeded();
    }
    std::shared_ptr<Window> window = Window::create({0, 0, 375, 667});
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
};

TEST_F(PopupTest, card_staysWithinItsBounds_tenPointsBelowTheCentre) {
    struct Case {
        Size screen;
        Size card;
    };
    // In the last case the card's centre is at 568 / 2 + 10 = 294 and half its height is 254, so
    // its bottom is at 548, 20 above the screen's edge.
    const Case cases[] = {
        {{375, 667}, {335, 550}}, // room to spare: the largest card
        {{320, 480}, {300, 440}}, // too small: the smallest card, overflowing
        {{320, 568}, {300, 508}}, // centred 10 below the middle, its bottom 20 above the screen's
    };
    for (const auto& c : cases) {
        window->setFrame({{0, 0}, c.screen});
        auto popup = PopupViewController::make();
        root->present(popup, Animated::No);
        settle(0.1);
        const Rect card = popup->contentView()->frame();
        EXPECT_NEAR(card.width(), c.card.width, 0.5) << c.screen.height;
        EXPECT_NEAR(card.height(), c.card.height, 0.5) << c.screen.height;
        EXPECT_NEAR(card.midX(), c.screen.width / 2, 0.5);
        EXPECT_NEAR(card.midY(), c.screen.height / 2 + 10, 0.5);
        // Each size gets a popup of its own, and the old one must be gone before root can present
        // again.
        popup->dismiss(Animated::No);
        settle(0.1);
    }
}

TEST_F(PopupTest, presentation_blursTheScreenBeneath_zoomsInThenShrinksAway) {
    // A plain colour survives blurring, so red in the popup's background shows that it was taken
    // from this screen.
    root->view()->setBackgroundColor(Color(1, 0, 0, 1));
    auto popup = PopupViewController::make();
    EXPECT_EQ(popup->modalPresentationStyle(), ModalPresentationStyle::Custom);
    EXPECT_EQ(popup->preferredStatusBarStyle(), StatusBarStyle::LightContent);
    root->present(popup, Animated::Yes);
    drain();
    EXPECT_TRUE(popup->animationIsPresenting());
    // The duration depends on the direction, 0.4 seconds in and 0.3 out, so it is asked for again
    // after the dismissal begins.
    EXPECT_EQ(popup->transitionDuration(nullptr), 0.4);
    auto background = popup->blurredBackgroundView()->image();
    ASSERT_TRUE(background);
    EXPECT_EQ(background->size(), (Size{375, 667}));
    EXPECT_GT(background->pixel(100, 100).red, 0.9);
    advanceSeconds(0.01);
    EXPECT_LT(popup->contentView()->layer().presentation().transform.a, 0.5); // zooming in from a fifth
    // Now 0.2 of 0.4 seconds have passed, so the overlay must be partly faded in, neither absent
    // nor complete.
    advanceSeconds(0.19);
    EXPECT_GT(popup->overlayView()->layer().presentation().opacity, 0.1);
    EXPECT_LT(popup->overlayView()->layer().presentation().opacity, 0.9);
    // Brings the total to 0.5 seconds, past the end, where alpha and transform must be back at
    // their resting values.
    settle(0.3);
    EXPECT_EQ(popup->overlayView()->alpha(), 1);
    EXPECT_EQ(popup->contentView()->alpha(), 1);
    EXPECT_EQ(popup->contentView()->transform(), AffineTransform::identity());
    EXPECT_EQ(root->presentedViewController(), popup.get());

    popup->dismiss(Animated::Yes);
    drain();
    EXPECT_FALSE(popup->animationIsPresenting());
    EXPECT_EQ(popup->transitionDuration(nullptr), 0.3);
    settle(0.4);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(popup->contentView()->alpha(), 0);
}

TEST_F(SmallViewsTest, infoBubble_showOnce_fadeOutAfterTheDelay_thenNotVisible) {
    auto screen = std::make_shared<ViewController>();
    auto bubble = QVInfoBubble::create({0, 0, 200, 60});
    AttributedString text("No seeking back");
    bubble->setAttributedText(text);
    const Size label = bubble->textView()->intrinsicContentSize();
    // The arrow takes the lowest 12 of the 60 points, which is why the bubble's body is 48 high.
    // Those 12 are part of the 32 added to the text's height.
    EXPECT_EQ(bubble->intrinsicContentSize(), (Size{label.width + 20, label.height + 32}));
    bubble->setArrowXPosition(50);
    EXPECT_EQ(bubble->arrow()->center().x, 50);
    EXPECT_EQ(bubble->arrow()->frame().minY(), 48);
    EXPECT_EQ(bubble->bubbleView()->frame(), (Rect{0, 0, 200, 48}));

    bubble->show(); // no screen yet: nothing
    EXPECT_FALSE(bubble->visable());
    bubble->setViewController(screen);
    bubble->show();
    bubble->show();
    EXPECT_TRUE(bubble->visable());
    // The second show() must not add the bubble to the screen again.
    EXPECT_EQ(std::count(screen->view()->subviews().begin(), screen->view()->subviews().end(), bubble), 1);
    advanceSeconds(0.25);
    EXPECT_NEAR(bubble->layer().presentation().opacity, 0.5, 0.25);
    advanceSeconds(0.3);
    EXPECT_EQ(bubble->alpha(), 1);

    std::vector<bool> finished;
    // The steps below land at 0.9, 1.3 and 1.6 seconds: within the one-second delay, during the
    // fade, and after it. The bubble counts as visible until the fade has ended.
    bubble->dismissAfterDelay(1, [&](bool done) { finished.push_back(done); });
    drain();
    advanceSeconds(0.9);
    EXPECT_TRUE(bubble->visable()); // still in its delay
    EXPECT_NEAR(bubble->layer().presentation().opacity, 1, 0.01);
    advanceSeconds(0.4);
    EXPECT_TRUE(bubble->visable());
    advanceSeconds(0.3);
    drain();
    EXPECT_FALSE(bubble->visable());
    EXPECT_EQ(bubble->alpha(), 0);
    // The completion runs exactly once, with true for a fade that was not interrupted.
    EXPECT_EQ(finished, (std::vector<bool>{true}));
    // Fading out leaves the bubble in its superview, so having a superview does not mean that it
    // is visible.
    EXPECT_EQ(bubble->superview(), screen->view().get());

    // Without a completion it still fades and calls nothing.
    bubble->show();
    bubble->dismissAfterDelay(0);
    drain();
    advanceSeconds(0.6);
    drain();
    EXPECT_FALSE(bubble->visable());
}

TEST_F(SmallViewsTest, miniScrubber_barIsAShareOfTheScreenWidth_neverInfinite) {
    auto bar = QVMiniScrubber::create({0, 0, 100, 3});
    // With a maximum of 1 from the start, progress can be given directly as a share.
    EXPECT_EQ(bar->maxValue(), 1);
    struct Case {
        double max;
        double progress;
        double storedProgress;
        double width;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The width is the screen's 375 times progress over maximum, not the bar's own 100: 25 of 100
    // gives 93.75. A maximum of 0 keeps the progress as given but draws nothing, while NaN and
    // infinity are stored as 0.
    const Case cases[] = {
        {100, 25, 25, 375 * 0.25},
        {1, 1, 1, 375},
        {0, 5, 5, 0},   // no maximum: an empty bar
        {0, 0, 0, 0},
        {10, nan, 0, 0},
        {10, inf, 0, 0},
    };
    for (const auto& c : cases) {
        bar->setMaxValue(c.max);
        bar->setProgress(c.progress);
        bar->layoutIfNeeded();
        EXPECT_EQ(bar->progress(), c.storedProgress) << c.max << " " << c.progress;
        EXPECT_NEAR(bar->foregroundProgressViewWidthConstraint()->constant(), c.width, 1e-9) << c.max << " " << c.progress;
        // The constraint above is held to the exact value, the frame only to half a point, since a
        // width such as 93.75 does not end on a whole pixel.
        EXPECT_NEAR(bar->foregroundProgressView()->frame().width(), c.width, 0.5) << c.max << " " << c.progress;
        EXPECT_EQ(bar->foregroundProgressView()->frame().height(), 3);
    }
}

} // namespace
} // namespace quoravel::views
