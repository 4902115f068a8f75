#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/animation/Animation.h"
#include "platform/ui/animation/Animator.h"
#include "platform/ui/animation/DisplayLink.h"
#include "platform/ui/animation/LayerAnimationSet.h"

#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

using namespace quoravel::platform;
using namespace quoravel::platform::ui;
using quoravel::test::RunLoopFixture;

namespace {

constexpr double pi = std::numbers::pi;

// Animations nobody can see (hidden, transparent, outside any window) keep
// their place on the clock but ask for no frames.
class UnseenAnimationTest : public RunLoopFixture {
protected:
    void SetUp() override { ASSERT_FALSE(Animator::shared().isAnimating()) << "another test left something animating"; }

    std::shared_ptr<Window> window = Window::create({0, 0, 200, 200});
    std::vector<TimePoint> frames;
    std::shared_ptr<DisplayLink> link = DisplayLink::create([this](TimePoint t) { frames.push_back(t); });

    // A spinner's turning: half a turn every 0.6 s, cumulative, for 10000 passes.
    static void turn(View& view) {
        auto rotation = BasicAnimation::create("transform.rotation.z");
        rotation->toValue = pi;
        rotation->duration = 0.6;
        rotation->cumulative = true;
        rotation->repeatCount = 10000;
        ASSERT_TRUE(view.layer().addAnimation(rotation, "rotationAnimation"));
    }
    // The presented angle in [0, 2π).
    static double angle(const View& view) {
        const AffineTransform t = view.layer().presentation().transform;
        return std::fmod(std::atan2(t.b, t.a) + 2 * pi, 2 * pi);
    }
    // Where a turning begun at `start` stands now, from the clock alone.
    double expectedAngle(TimePoint start) {
        const double elapsed = std::chrono::duration<double>(loop().now() - start).count();
        return std::fmod(pi * elapsed / 0.6, 2 * pi);
    }
};

} // namespace

TEST_F(UnseenAnimationTest, unseenPlaces_askForNoFrames_aShownOneDoes) {
    struct Case {
        std::string name;
        std::function<void(View& parent, View& spinner)> place;
    };
    auto inWindow = [&](View& parent) { window->addSubview(parent.shared_from_this()); };
    const std::vector<Case> cases{
        {"hidden", [&](View& p, View& s) { inWindow(p); s.setHidden(true); }},
        {"alpha 0", [&](View& p, View& s) { inWindow(p); s.setAlpha(0); }},
        {"ancestor at alpha 0", [&](View& p, View&) { inWindow(p); p.setAlpha(0); }},
        {"hidden ancestor", [&](View& p, View&) { inWindow(p); p.setHidden(true); }},
        {"not in a window", [](View&, View&) {}},
        {"taken out of the window", [&](View& p, View&) { inWindow(p); p.removeFromSuperview(); }},
        {"hidden window", [&](View& p, View&) { inWindow(p); window->setHidden(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->setHidden(false);
        auto parent = View::create({0, 0, 100, 100});
        auto spinner = View::create({10, 10, 20, 20});
        parent->addSubview(spinner);
        c.place(*parent, *spinner);
        const std::size_t held = Animator::shared().activityCount();
        turn(*spinner);
        EXPECT_EQ(Animator::shared().activityCount(), held + 1) << "the turning runs";
        EXPECT_FALSE(Animator::shared().isAnimating());
        EXPECT_FALSE(link->isTicking());
        advanceSeconds(1);
        EXPECT_TRUE(frames.empty());
        EXPECT_TRUE(spinner->layer().animationSet().isRunning("rotationAnimation"));
        parent->removeFromSuperview();
    }

    window->setHidden(false);
    auto shown = View::create({10, 10, 20, 20});
    window->addSubview(shown);
    turn(*shown);
    EXPECT_TRUE(Animator::shared().isAnimating());
    EXPECT_TRUE(link->isTicking());
    advanceSeconds(0.5);
    EXPECT_GE(frames.size(), 29u);
    shown->layer().removeAllAnimations();
}

TEST_F(UnseenAnimationTest, shownAgain_wakesTheLink_hiddenAgain_stopsIt_fadesCountWhileTheyRun) {
    auto spinner = View::create({10, 10, 20, 20});
    window->addSubview(spinner);
    spinner->setAlpha(0);
    turn(*spinner);
    advanceSeconds(1);
    ASSERT_TRUE(frames.empty());

    spinner->setAlpha(1);
    EXPECT_TRUE(link->isTicking()) << "being shown wakes the link";
    advanceSeconds(0.5);
    EXPECT_GE(frames.size(), 29u);

    spinner->setAlpha(0);
    advanceSeconds(0.1);
    std::size_t settled = frames.size();
    advanceSeconds(1);
    EXPECT_EQ(frames.size(), settled) << "hidden again: no more frames";
    EXPECT_FALSE(link->isTicking());

    // A fade in from alpha 0 is seen from its first moment, a fade out until its last.
    View::animate(0.2, [&] { spinner->setAlpha(1); });
    EXPECT_TRUE(link->isTicking());
    advanceSeconds(0.5);
    View::animate(0.2, [&] { spinner->setAlpha(0); });
    settled = frames.size();
    advanceSeconds(0.15);
    EXPECT_GE(frames.size(), settled + 8) << "frames while it fades out";
    advanceSeconds(0.1);
    settled = frames.size();
    advanceSeconds(1);
    EXPECT_EQ(frames.size(), settled) << "faded out: no more frames";

    // Put into a hidden place and back.
    auto box = View::create({0, 0, 100, 100});
    box->setHidden(true);
    window->addSubview(box);
    spinner->setAlpha(1);
    box->addSubview(spinner);
    advanceSeconds(0.1);
    settled = frames.size();
    advanceSeconds(0.5);
    EXPECT_EQ(frames.size(), settled);
    box->setHidden(false);
    advanceSeconds(0.5);
    EXPECT_GE(frames.size(), settled + 29);
    spinner->layer().removeAllAnimations();
}

TEST_F(UnseenAnimationTest, shownAgain_showsTheTurningAtTheClocksPhase) {
    auto spinner = View::create({10, 10, 20, 20});
    window->addSubview(spinner);
    spinner->setAlpha(0);
    const TimePoint start = loop().now();
    turn(*spinner);
    // Hidden and shown in turns over uneven stretches; wherever it is shown
    // it stands where the clock says, though no frame came while it was hidden.
    for (double stretch : {1.5, 0.25, 7.3, 0.01, 100.0}) {
        advanceSeconds(stretch);
        spinner->setAlpha(spinner->alpha() > 0 ? 0 : 1);
        const double expected = expectedAngle(start);
        double difference = std::abs(angle(*spinner) - expected);
        difference = std::min(difference, 2 * pi - difference);
        EXPECT_LT(difference, 1e-6) << "after " << stretch << " s: " << angle(*spinner) << " vs " << expected;
    }
    spinner->layer().removeAllAnimations();
}
