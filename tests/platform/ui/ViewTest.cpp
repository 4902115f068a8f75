/*
 * Checks the view tree without drawing: hit testing, sibling order, move and tint hooks,
 * coordinate conversion, autoresizing and layout passes. Tests of call order put RecordingView
 * objects in the tree; these append to a shared log, which is cleared after set-up so that it
 * holds just the calls under test. Screen and device values start from their defaults through the
 * UiTest fixture.
 */
#include "UiTestSupport.h"

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quoravel::platform::ui::test {
namespace {

using ViewTest = UiTest;

// Records the hooks in the order they run.
class RecordingView : public View {
public:
    // The log is borrowed and must outlive the view. The tests declare it before the views, so it
    // is destroyed after them.
    explicit RecordingView(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
    // The "(null)" suffix marks leaving a superview, which tells a removal from an insertion in
    // the log. The did hooks take no argument and read the same both ways.
    void willMoveToSuperview(View* v) override { log_->push_back(name_ + ".willMoveToSuperview" + (v ? "" : "(null)")); }
    void didMoveToSuperview() override { log_->push_back(name_ + ".didMoveToSuperview"); }
    void willMoveToWindow(Window* w) override { log_->push_back(name_ + ".willMoveToWindow" + (w ? "" : "(null)")); }
    void didMoveToWindow() override { log_->push_back(name_ + ".didMoveToWindow"); }
    void layoutSubviews() override { log_->push_back(name_ + ".layoutSubviews"); }
    void tintColorDidChange() override { log_->push_back(name_ + ".tintColorDidChange"); }

private:
    std::string name_;
    std::vector<std::string>* log_;
};

// In root coordinates above covers 40 to 100 and inner 45 to 55, while below covers 0 to 90. Both
// (80, 80) and (47, 47) therefore lie over below as well, which must receive the hit once above is
// out of play.
TEST_F(ViewTest, hitTest_overlappingSiblings_laterSiblingWinsAndSkipsUntouchable) {
    auto root = View::create({0, 0, 100, 100});
    auto below = View::create({0, 0, 90, 90});
    auto above = View::create({40, 40, 60, 60});
    auto inner = View::create({5, 5, 10, 10});
    root->addSubview(below);
    root->addSubview(above);
    above->addSubview(inner);

    EXPECT_EQ(root->hitTest({80, 80}), above.get()) << "the later sibling is on top";
    EXPECT_EQ(root->hitTest({47, 47}), inner.get()) << "the deepest view wins";
    EXPECT_EQ(root->hitTest({10, 10}), below.get());
    EXPECT_EQ(root->hitTest({150, 10}), nullptr);

    struct Case {
        const char* what;
        std::function<void(View&)> change;
    };
    std::vector<Case> cases = {
        {"hidden", [](View& v) { v.setHidden(true); }},
        {"alpha below 0.01", [](View& v) { v.setAlpha(0.005); }},
        {"interaction off", [](View& v) { v.setUserInteractionEnabled(false); }},
    };
    // The three properties are restored after each case, so a miss is caused by the one property
    // that case changes.
    for (const auto& c : cases) {
        c.change(*above);
        EXPECT_EQ(root->hitTest({80, 80}), below.get()) << c.what;
        EXPECT_EQ(root->hitTest({47, 47}), below.get()) << c.what << ": its subviews go with it";
        above->setHidden(false);
        above->setAlpha(1);
        above->setUserInteractionEnabled(true);
    }

    // Subviews are listed from back to front. Bringing below forward leaves above first in the
    // list, which makes it the rearmost.
    root->bringSubviewToFront(below.get());
    EXPECT_EQ(root->hitTest({80, 80}), below.get());
    EXPECT_EQ(root->subviews().front().get(), above.get());
}

TEST_F(ViewTest, insertSubview_atIndexAboveAndBelow_ordersViewsAndLayers) {
    auto root = View::create({0, 0, 100, 100});
    auto a = View::create(), b = View::create(), c = View::create(), d = View::create();
    root->addSubview(a);
    root->addSubview(c);
    // Starting from a, c, this gives a, b, c, and placing d below a then gives d, a, b, c.
    root->insertSubviewAbove(b, a.get());
    root->insertSubviewBelow(d, a.get());
    std::vector<View*> order;
    for (auto& v : root->subviews())
        order.push_back(v.get());
    EXPECT_EQ(order, (std::vector<View*>{d.get(), a.get(), b.get(), c.get()}));
    // The layer tree follows, with a free layer kept where it was put.
    auto extra = Layer::create();
    root->layer().insertSublayer(extra, 0);
    // a is already a subview, so this moves it instead of adding it twice: the views become a, d,
    // b, c. Index 0 counts views, not layers, so a's layer goes in front of d's layer but stays
    // behind the free one: extra, a, d, b, c.
    root->insertSubview(a, 0);
    const auto& layers = root->layer().sublayers();
    ASSERT_EQ(layers.size(), 5u);
    EXPECT_EQ(layers[0].get(), extra.get());
    EXPECT_EQ(layers[1].get(), &a->layer());
    EXPECT_EQ(layers[2].get(), &d->layer());
    EXPECT_EQ(layers[4].get(), &c->layer());

    // Removing a view has to detach its layer as well, or the layer tree would still hold it.
    c->removeFromSuperview();
    EXPECT_EQ(c->superview(), nullptr);
    EXPECT_EQ(c->layer().superlayer(), nullptr);
    EXPECT_EQ(root->subviews().size(), 3u);
}

// The will hooks run through the whole subtree before the first did hook, parent before child. The
// child gets window hooks but no superview hooks, because its own superview does not change.
TEST_F(ViewTest, moveHooks_intoAndOutOfWindow_runInOrderOnTheSubtree) {
    std::vector<std::string> log;
    auto window = Window::create({0, 0, 320, 480});
    auto parent = std::make_shared<RecordingView>("parent", &log);
    auto child = std::make_shared<RecordingView>("child", &log);
    parent->addSubview(child);
    // Adding the child has already logged hooks, which are not part of this check.
    log.clear();

    window->addSubview(parent);
    EXPECT_EQ(log, (std::vector<std::string>{"parent.willMoveToSuperview", "parent.willMoveToWindow",
                                             "child.willMoveToWindow", "parent.didMoveToWindow",
                                             "child.didMoveToWindow", "parent.didMoveToSuperview",
                                             "parent.tintColorDidChange", "child.tintColorDidChange"}));
    EXPECT_EQ(child->window(), window.get());

    log.clear();
    parent->removeFromSuperview();
    EXPECT_EQ(log, (std::vector<std::string>{"parent.willMoveToSuperview(null)", "parent.willMoveToWindow(null)",
                                             "child.willMoveToWindow(null)", "parent.didMoveToWindow",
                                             "child.didMoveToWindow", "parent.didMoveToSuperview",
                                             "parent.tintColorDidChange", "child.tintColorDidChange"}));
    EXPECT_EQ(child->window(), nullptr);
}

TEST_F(ViewTest, tintColor_inheritedUntilSet_notifiesFollowers) {
    std::vector<std::string> log;
    auto root = View::create();
    auto a = std::make_shared<RecordingView>("a", &log);
    auto b = std::make_shared<RecordingView>("b", &log);
    root->addSubview(a);
    a->addSubview(b);
    // No view in the chain has a tint yet, so the lookup ends at the system default.
    EXPECT_EQ(b->tintColor(), Color::systemBlue());
    b->setTintColor(Color(0, 1, 0));
    log.clear();
    // The change travels down from the root and stops at a view with its own tint. Clearing the
    // log just before leaves out the call b may have logged for its own change.
    root->setTintColor(Color(1, 0, 0));
    EXPECT_EQ(a->tintColor(), Color(1, 0, 0));
    EXPECT_EQ(b->tintColor(), Color(0, 1, 0));
    EXPECT_EQ(log, std::vector<std::string>{"a.tintColorDidChange"}) << "b keeps its own tint";
}

TEST_F(ViewTest, convert_throughTransformsAndBounds_mapsBothWays) {
    auto root = View::create({0, 0, 400, 400});
    auto a = View::create({100, 100, 100, 50});
    auto b = View::create({10, 10, 20, 20});
    root->addSubview(a);
    a->addSubview(b);
    // a: scaled 2× about its centre (150, 125), then turned 90° clockwise.
    a->setTransform(AffineTransform::scale(2, 2).concat(AffineTransform::rotation(M_PI / 2)));
    Point p = b->convertPointTo({0, 0}, root.get());
    // b's origin is (10, 10) in a, i.e. (-40, -15) from a's centre; scaled
    // (-80, -30); turned clockwise (30, -80); placed at (150, 125).
    EXPECT_NEAR(p.x, 180, 1e-9);
    EXPECT_NEAR(p.y, 45, 1e-9);
    // Converting the result back must undo the whole chain, so it returns to b's origin within
    // rounding.
    Point back = b->convertPointFrom(p, root.get());
    EXPECT_NEAR(back.x, 0, 1e-9);
    EXPECT_NEAR(back.y, 0, 1e-9);
    // A null target takes the conversion to the outermost coordinates. Going there directly from b
    // or by way of root has to give the same point.
    EXPECT_EQ(b->convertPointTo({0, 0}, nullptr), root->convertPointTo(p, nullptr));

    // Scrolled bounds shift what the children show.
    a->setTransform({});
    a->setBounds({0, 30, 100, 50});
    // b's origin is 10 right and 10 down in a. Scrolling by 30 lifts it to -20, so it lands at
    // (100 + 10, 100 - 20) = (110, 80). The rectangle below goes the opposite way, hence the
    // negative values.
    Point q = b->convertPointTo({0, 0}, root.get());
    EXPECT_NEAR(q.x, 110, 1e-9);
    EXPECT_NEAR(q.y, 80, 1e-9);
    Rect r = root->convertRectTo({0, 0, 10, 10}, b.get());
    EXPECT_NEAR(r.x(), -110, 1e-9);
    EXPECT_NEAR(r.y(), -80, 1e-9);
    EXPECT_EQ(r.size, (Size{10, 10}));

    // A transformed view's frame is the box around it; the hit goes through
    // the transform.
    auto turned = View::create({0, 0, 100, 20});
    root->addSubview(turned);
    // The view turns about its centre (50, 10) and then covers x 40 to 60 and y -40 to 60. The
    // point (50, 50) was outside before and is now a hit, while (80, 10) was inside and now falls
    // through to root.
    turned->setTransform(AffineTransform::rotation(M_PI / 2));
    EXPECT_NEAR(turned->frame().width(), 20, 1e-9);
    EXPECT_NEAR(turned->frame().height(), 100, 1e-9);
    EXPECT_EQ(root->hitTest({50, 50}), turned.get());
    EXPECT_EQ(root->hitTest({80, 10}), root.get());
}

// The superview grows by 100 in width and 50 in height, and each flexible part on an axis takes
// its share. A flexible left margin goes from 10 to 110; flexible sizes give 30 + 100 = 130 and 40
// + 50 = 90.
TEST_F(ViewTest, autoresizing_superviewGrows_flexiblePartsAbsorbTheChange) {
    struct Case {
        const char* what;
        AutoresizingMask mask;
        Rect expected;
    };
    // Superview 100 × 100 → 200 × 150; child at (10, 20, 30, 40).
    std::vector<Case> cases = {
        {"none", AutoresizingMask::None, {10, 20, 30, 40}},
        {"width and height", AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight, {10, 20, 130, 90}},
        {"left margin (pinned right)", AutoresizingMask::FlexibleLeftMargin, {110, 20, 30, 40}},
        {"bottom margin", AutoresizingMask::FlexibleBottomMargin, {10, 20, 30, 40}},
        {"top margin", AutoresizingMask::FlexibleTopMargin, {10, 70, 30, 40}},
        // Both margins share in proportion (10 and 60 of 70): centred stays.
        {"left and right", AutoresizingMask::FlexibleLeftMargin | AutoresizingMask::FlexibleRightMargin,
         {10 + 100.0 * 10 / 70, 20, 30, 40}},
    };
    // A new pair per case is needed because resizing works from the current frames. The child must
    // be added before the parent grows, or there is no change for it to react to.
    for (const auto& c : cases) {
        auto parent = View::create({0, 0, 100, 100});
        auto child = View::create({10, 20, 30, 40});
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        parent->setFrame({0, 0, 200, 150});
        Rect f = child->frame();
        EXPECT_NEAR(f.x(), c.expected.x(), 1e-9) << c.what;
        EXPECT_NEAR(f.y(), c.expected.y(), 1e-9) << c.what;
        EXPECT_NEAR(f.width(), c.expected.width(), 1e-9) << c.what;
        EXPECT_NEAR(f.height(), c.expected.height(), 1e-9) << c.what;
    }
    // Constraint-placed views ignore their mask.
    auto parent = View::create({0, 0, 100, 100});
    auto child = View::create({10, 20, 30, 40});
    child->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
    // With the flag on, the flexible width would have grown to 130. With it off, the width must
    // stay at 30.
    child->setTranslatesAutoresizingMaskIntoConstraints(false);
    parent->addSubview(child);
    parent->setFrame({0, 0, 200, 100});
    EXPECT_EQ(child->frame().width(), 30);
}

TEST_F(ViewTest, layoutIfNeeded_runsLayoutSubviewsTopDownOnlyWhereNeeded) {
    std::vector<std::string> log;
    auto root = std::make_shared<RecordingView>("root", &log);
    auto a = std::make_shared<RecordingView>("a", &log);
    auto b = std::make_shared<RecordingView>("b", &log);
    root->addSubview(a);
    a->addSubview(b);
    log.clear();
    // The call on the deepest view climbs to the root first, so superviews are laid out before
    // their subviews.
    b->layoutIfNeeded(); // from any view, the whole tree
    EXPECT_EQ(log, (std::vector<std::string>{"root.layoutSubviews", "a.layoutSubviews", "b.layoutSubviews"}));

    log.clear();
    root->layoutIfNeeded();
    EXPECT_TRUE(log.empty()) << "nothing needed layout";

    // Marking twice before a pass still gives one call, and the unmarked ancestors are not laid
    // out again.
    b->setNeedsLayout();
    b->setNeedsLayout();
    root->layoutIfNeeded();
    EXPECT_EQ(log, std::vector<std::string>{"b.layoutSubviews"});

    log.clear();
    a->setFrame({0, 0, 50, 50}); // a size change lays the view out again
    a->setFrame({10, 0, 50, 50}); // a move does not add anything
    // One pass covers both frame changes. b is not in the log, since neither its size nor its mark
    // changed.
    root->layoutIfNeeded();
    EXPECT_EQ(log, std::vector<std::string>{"a.layoutSubviews"});
}

TEST_F(ViewTest, layoutHooks_constraintsAndIntrinsicSize_markTheTree) {
    auto root = View::create();
    auto child = View::create();
    root->addSubview(child);
    root->layoutIfNeeded();
    EXPECT_FALSE(root->needsLayout());
    // A child's new natural size can change how its superview places it, so the mark must appear
    // on root, which the previous line proved unmarked.
    child->invalidateIntrinsicContentSize();
    EXPECT_TRUE(root->needsLayout()) << "the superview re-solves";
    EXPECT_EQ(child->intrinsicContentSize(), (Size{View::noIntrinsicMetric, View::noIntrinsicMetric}));
    EXPECT_EQ(child->contentHuggingPriority(LayoutAxis::Horizontal), 250);
    EXPECT_EQ(child->contentCompressionResistancePriority(LayoutAxis::Vertical), 750);
    // Priorities are kept per axis: raising the vertical one to 251 leaves the horizontal one at
    // its default of 250.
    child->setContentHuggingPriority(251, LayoutAxis::Vertical);
    EXPECT_EQ(child->contentHuggingPriority(LayoutAxis::Vertical), 251);
    EXPECT_EQ(child->contentHuggingPriority(LayoutAxis::Horizontal), 250);
    EXPECT_TRUE(child->translatesAutoresizingMaskIntoConstraints());
    EXPECT_EQ(child->viewForBaselineLayout(), child.get());
}

// b and c share an identifier. The search goes down into a before it moves on to b, so it finds c
// first although b is nearer to the root.
TEST_F(ViewTest, viewWithAccessibilityIdentifier_findsDepthFirstOrNone) {
    auto root = View::create();
    auto a = View::create(), b = View::create(), c = View::create();
    root->addSubview(a);
    root->addSubview(b);
    a->addSubview(c);
    c->setAccessibilityIdentifier("full_player_scrubber");
    b->setAccessibilityIdentifier("full_player_scrubber");
    a->setAccessibilityIdentifier("wrapper");
    EXPECT_EQ(root->viewWithAccessibilityIdentifier("full_player_scrubber").get(), c.get());
    EXPECT_EQ(root->viewWithAccessibilityIdentifier("wrapper").get(), a.get());
    EXPECT_EQ(root->viewWithAccessibilityIdentifier("missing"), nullptr);
}

TEST_F(ViewTest, removeFromSuperview_lastOwner_viewSurvivesItsOwnHooks) {
    std::vector<std::string> log;
    auto root = View::create();
    {
        auto child = std::make_shared<RecordingView>("child", &log);
        // When this scope ends, root's list of subviews holds the one remaining owner of the
        // child.
        root->addSubview(child);
    }
    // Removal drops that last owner while the child's own method is still running. The view has to
    // stay alive until its final hook, and the last log entry shows that this hook ran.
    root->subviews().front()->removeFromSuperview();
    EXPECT_TRUE(root->subviews().empty());
    EXPECT_EQ(log.back(), "child.tintColorDidChange");
}

TEST_F(ViewTest, deviceAndScreen_defaultsAndVersionComparison) {
    EXPECT_EQ(Screen::main().bounds, (Rect{0, 0, 375, 667}));
    EXPECT_EQ(Screen::main().scale, 2);
    EXPECT_TRUE(Device::current().systemVersionAtLeast("9.0"));
    // Versions compare number by number, so 9.10 is above 9.2, though as text it would sort below.
    // A part that is absent counts as zero, which makes 9.10 satisfy 9.10.0. TearDown resets the
    // changed device.
    Device::current().systemVersion = "9.10";
    EXPECT_TRUE(Device::current().systemVersionAtLeast("9.2"));
    EXPECT_FALSE(Device::current().systemVersionAtLeast("10"));
    EXPECT_TRUE(Device::current().systemVersionAtLeast("9.10.0"));
}

} // namespace
} // namespace quoravel::platform::ui::test
