/*
 * Checks block-based view animations by moving a test clock and comparing two readings of the same
 * state. A change in a block reaches the model at once, which alpha(), center() and frame() read,
 * while the layer's presentation() moves there over time. Completions are handed over by the run
 * loop, not from inside the animate call, so a test must advance the clock or drain the loop
 * before looking for them; their flag is false when the animation was replaced or removed early.
 */
#include "platform/ui/View.h"
#include "platform/ui/animation/LayerAnimationSet.h"

#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quoravel::platform::ui;
using quoravel::test::RunLoopFixture;

namespace {

// A window-sized root with one 100 × 40 view in it; completions are counted
// with their finished flags.
class BlockAnimationTest : public RunLoopFixture {
protected:
    std::shared_ptr<View> root = View::create({0, 0, 320, 480});
    std::shared_ptr<View> view = View::create({0, 0, 100, 40});
    std::vector<bool> completions;

    BlockAnimationTest() { root->addSubview(view); }
    std::function<void(bool)> record() {
        return [this](bool finished) { completions.push_back(finished); };
    }
    double shownAlpha() const { return view->layer().presentation().opacity; }
    Point shownCenter() const { return view->layer().presentation().position; }
};

} // namespace

TEST_F(BlockAnimationTest, toastKeyframes_fadeInHoldFadeOutAndCompleteOnce) {
    view->setAlpha(0);
    View::animateKeyframes(
        3.0, 0, KeyframeAnimationOptions::None,
        [&] {
            // Start and length are fractions of the 3 s: the fade in takes 0.03 × 3 = 0.09 s and
            // the fade out starts at 0.97 × 3 = 2.91 s. So 0.045 s is half way through the fade
            // in.
            View::addKeyframe(0.0, 0.03, [&] { view->setAlpha(1); });
            View::addKeyframe(0.97, 0.03, [&] { view->setAlpha(0); });
        },
        record());
    EXPECT_EQ(view->alpha(), 0) << "the model already holds the last keyframe's value";
    EXPECT_EQ(shownAlpha(), 0);
    advanceSeconds(0.045);
    EXPECT_NEAR(shownAlpha(), 0.5, 1e-6);
    advanceSeconds(0.045);
    EXPECT_NEAR(shownAlpha(), 1, 1e-6); // 0.09 s
    advanceSeconds(2.82);
    EXPECT_NEAR(shownAlpha(), 1, 1e-6); // 2.91 s
    EXPECT_TRUE(completions.empty());
    advanceSeconds(0.09);
    EXPECT_EQ(shownAlpha(), 0); // 3.0 s
    EXPECT_EQ(completions, std::vector<bool>{true});
    advanceSeconds(5);
    EXPECT_EQ(completions.size(), 1u);
}

TEST_F(BlockAnimationTest, interruptedFade_restartsFromShownValueAndOldCompletesUnfinished) {
    view->setAlpha(0);
    View::animate(1.0, [&] { view->setAlpha(1); }, record());
    EXPECT_EQ(view->alpha(), 1) << "a view fading in already counts as visible";
    advanceSeconds(0.5);
    EXPECT_NEAR(shownAlpha(), 0.5, 1e-9); // ease in-out is half way at half time

    std::vector<bool> second;
    // The new fade starts from the 0.5 on screen, not from the model's 1, so half a second later
    // it is at 0.5 × (1 - 0.5) = 0.25.
    View::animate(1.0, 0, AnimationOptions::CurveLinear, [&] { view->setAlpha(0); },
                  [&](bool finished) { second.push_back(finished); });
    EXPECT_NEAR(shownAlpha(), 0.5, 1e-9) << "no jump";
    EXPECT_TRUE(completions.empty()) << "never called from inside animate";
    drain();
    EXPECT_EQ(completions, std::vector<bool>{false});
    advanceSeconds(0.5);
    EXPECT_NEAR(shownAlpha(), 0.25, 1e-9);
    advanceSeconds(0.5);
    EXPECT_EQ(second, std::vector<bool>{true});
    EXPECT_EQ(completions.size(), 1u);
    EXPECT_EQ(shownAlpha(), 0);
}

TEST_F(BlockAnimationTest, spring_overshootsAndSettlesAtItsDuration) {
    View::animate(0.5, 0, 0.6, 0.1, AnimationOptions::None, [&] { view->setCenter({150, 20}); }, record());
    EXPECT_EQ(view->center(), (Point{150, 20}));
    double furthest = 0;
    // 49 steps of 0.01 s stop just short of the 0.5 s end. The way is 100 long, from x 50 to 150,
    // so passing 152 means an overshoot of more than 2 percent.
    for (int step = 1; step < 50; ++step) {
        advanceSeconds(0.01);
        furthest = std::max(furthest, shownCenter().x);
    }
    EXPECT_GT(furthest, 152) << "damping 0.6 swings past the end";
    EXPECT_NEAR(shownCenter().x, 150, 1.0) << "all but settled just before the end";
    EXPECT_TRUE(completions.empty());
    advanceSeconds(0.01);
    EXPECT_EQ(shownCenter(), (Point{150, 20}));
    EXPECT_EQ(completions, std::vector<bool>{true});
}

TEST_F(BlockAnimationTest, hiddenMidAnimation_vanishesAtOnceWhileTheAnimationRunsOn) {
    view->setAlpha(0);
    View::animate(1.0, [&] { view->setAlpha(1); }, record());
    advanceSeconds(0.3);
    // Hiding is not eased: the presentation shows it on the spot, while the opacity animation
    // stays on the layer and completes as finished at 1 s.
    view->setHidden(true);
    EXPECT_TRUE(view->layer().presentation().hidden);
    EXPECT_TRUE(view->layer().animationForKey("opacity"));
    EXPECT_EQ(root->hitTest({50, 20}), root.get());
    advanceSeconds(0.7);
    EXPECT_EQ(completions, std::vector<bool>{true});
}

TEST_F(BlockAnimationTest, delay_holdsTheStartValueUntilItBegins) {
    View::animate(1.0, 0.5, AnimationOptions::CurveLinear, [&] { view->setCenter({150, 20}); }, record());
    advanceSeconds(0.25);
    EXPECT_EQ(shownCenter(), (Point{50, 20}));
    EXPECT_EQ(view->center(), (Point{150, 20}));
    advanceSeconds(0.75);
    EXPECT_NEAR(shownCenter().x, 100, 1e-9);
    advanceSeconds(0.5);
    EXPECT_EQ(shownCenter(), (Point{150, 20}));
    EXPECT_EQ(completions, std::vector<bool>{true});
}

TEST_F(BlockAnimationTest, autoreversingRepeat_goesBackAndForthUntilRemoved) {
    view->setAlpha(0);
    View::animate(1.0, 0, AnimationOptions::Repeat | AnimationOptions::Autoreverse | AnimationOptions::CurveLinear,
                  [&] { view->setAlpha(1); }, record());
    // Samples every 0.5 s. A pass takes 1 s and the way back another, so the values recur every 2
    // s.
    const double expected[] = {0.5, 1.0, 0.5, 0.0, 0.5, 1.0};
    for (double value : expected) {
        advanceSeconds(0.5);
        EXPECT_NEAR(shownAlpha(), value, 1e-9);
    }
    advanceSeconds(1000);
    EXPECT_TRUE(completions.empty());
    // The animation has no end of its own, so it is the removal that completes it, as unfinished;
    // the layer then shows the model's 1.
    view->layer().removeAllAnimations();
    drain();
    EXPECT_EQ(completions, std::vector<bool>{false});
    EXPECT_EQ(shownAlpha(), 1);
}

TEST_F(BlockAnimationTest, delayedTakeover_withAndWithoutBeginFromCurrentState) {
    struct Case {
        AnimationOptions options;
        double shownDuringDelay;   // at 0.6 s
        double shownHalfWay;       // at 1.4 s
    } cases[] = {
        // Takes over at once and holds 0.4 through its delay.
        {AnimationOptions::CurveLinear, 0.4, 0.2},
        // The first fade runs on through the delay; the second starts at 0.9.
        {AnimationOptions::CurveLinear | AnimationOptions::BeginFromCurrentState, 0.6, 0.45},
    };
    // Both cases start the second fade at 0.4 s with a delay to 0.9 s, so 1.4 s is its half way:
    // 0.4 / 2 = 0.2 when it took over at once, 0.9 / 2 = 0.45 when the first ran on. Either way
    // the first completes as unfinished.
    for (auto& c : cases) {
        auto v = View::create({0, 0, 10, 10});
        root->addSubview(v);
        v->setAlpha(0);
        std::vector<bool> first, second;
        View::animate(1.0, 0, AnimationOptions::CurveLinear, [&] { v->setAlpha(1); },
                      [&](bool f) { first.push_back(f); });
        advanceSeconds(0.4);
        View::animate(1.0, 0.5, c.options, [&] { v->setAlpha(0); }, [&](bool f) { second.push_back(f); });
        advanceSeconds(0.2);
        EXPECT_NEAR(v->layer().presentation().opacity, c.shownDuringDelay, 1e-9);
        advanceSeconds(0.8);
        EXPECT_NEAR(v->layer().presentation().opacity, c.shownHalfWay, 1e-9);
        EXPECT_EQ(first, std::vector<bool>{false});
        advanceSeconds(0.5);
        EXPECT_EQ(v->layer().presentation().opacity, 0);
        EXPECT_EQ(second, std::vector<bool>{true});
        v->removeFromSuperview();
    }
}

TEST_F(BlockAnimationTest, beginFromCurrentStateWithNothingRunning_startsFromTheShownValue) {
    view->setAlpha(0);
    View::animate(1.0, 0.5, AnimationOptions::BeginFromCurrentState | AnimationOptions::CurveLinear,
                  [&] { view->setAlpha(1); }, record());
    // Inside the delay the shown value is still the old 0, though the model already says 1.
    advanceSeconds(0.25);
    EXPECT_EQ(shownAlpha(), 0);
    advanceSeconds(0.75);
    EXPECT_NEAR(shownAlpha(), 0.5, 1e-9);
    advanceSeconds(0.5);
    EXPECT_EQ(completions, std::vector<bool>{true});
}

namespace {
// Places its one child by hand from a number, as a layout pass would.
class Row : public View {
public:
    using View::View;
    std::shared_ptr<View> child = View::create();
    double inset = 0;
    // inset is taken from both sides, so 50 in a width of 200 leaves a child of 100 that starts at
    // 50.
    void layoutSubviews() override { child->setFrame({inset, 0, bounds().width() - 2 * inset, 10}); }
};
} // namespace

TEST_F(BlockAnimationTest, layoutInsideTheBlock_movesFramesFromOldLayoutToNew) {
    auto row = std::make_shared<Row>(Rect{0, 100, 200, 10});
    row->addSubview(row->child);
    root->addSubview(row);
    row->layoutIfNeeded();
    ASSERT_EQ(row->child->frame(), (Rect{0, 0, 200, 10}));

    View::animate(1.0, 0, AnimationOptions::CurveLinear, [&] {
        row->inset = 50;
        // inset is a plain field, so the layout has to be asked for, and it is run inside the
        // block so that the child's frame changes there and is animated.
        row->setNeedsLayout();
        row->layoutIfNeeded();
    }, record());
    EXPECT_EQ(row->child->frame(), (Rect{50, 0, 100, 10}));
    advanceSeconds(0.5);
    LayerState shown = row->child->layer().presentation();
    // Half way from 200 to 100 is 150; the centre is 100 in both layouts, 0 + 200 / 2 and 50 + 100
    // / 2.
    EXPECT_NEAR(shown.bounds.width(), 150, 1e-9);
    EXPECT_NEAR(shown.position.x, 100, 1e-9) << "the centre stays while the width shrinks";
    advanceSeconds(0.5);
    EXPECT_EQ(completions, std::vector<bool>{true});
}

TEST_F(BlockAnimationTest, userInteraction_offDuringAnAnimationUnlessAllowed) {
    // The alpha goes to 0.5, not 0, so the view stays visible and it is the running animation that
    // makes the hit test pass it over.
    View::animate(1.0, [&] { view->setAlpha(0.5); });
    EXPECT_EQ(root->hitTest({50, 20}), root.get());
    advanceSeconds(1.0);
    EXPECT_EQ(root->hitTest({50, 20}), view.get());

    View::animate(1.0, 0, AnimationOptions::AllowUserInteraction, [&] { view->setAlpha(1); });
    EXPECT_EQ(root->hitTest({50, 20}), view.get());
}

TEST_F(BlockAnimationTest, badDurationsAndEmptyBlocks_applyAtOnceAndCompleteOnce) {
    double x = 0;
    for (double duration : {-1.0, 0.0, std::nan("")}) {
        completions.clear();
        // A new x each time, so that every round is a real change and the missing animation is due
        // to the duration.
        x += 10;
        View::animate(duration, [&] { view->setCenter({x, 5}); }, record());
        EXPECT_FALSE(view->layer().animationForKey("position"));
        EXPECT_EQ(shownCenter(), view->center());
        EXPECT_TRUE(completions.empty());
        drain();
        EXPECT_EQ(completions, std::vector<bool>{true});
    }
    completions.clear();
    // There is nothing to animate, so the completion comes with the next drain and does not wait
    // for the 1 s.
    View::animate(1.0, [] {}, record());
    drain();
    EXPECT_EQ(completions, std::vector<bool>{true});
}

TEST_F(BlockAnimationTest, newViewsAndPerformWithoutAnimation_takeValuesAtOnce) {
    View::animate(1.0, [&] {
        auto fresh = View::create({0, 0, 10, 10});
        fresh->setAlpha(0.3);
        EXPECT_FALSE(fresh->layer().hasAnimations());
        View::performWithoutAnimation([&] { view->setAlpha(0.2); });
        EXPECT_EQ(shownAlpha(), 0.2);
        // The counterpart in the same block: a plain change to a view that existed before is still
        // animated.
        view->setCenter({60, 60});
    }, record());
    EXPECT_FALSE(view->layer().animationForKey("opacity"));
    EXPECT_TRUE(view->layer().animationForKey("position"));
}
