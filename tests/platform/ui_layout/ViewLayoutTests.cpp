/*
 * Checks the frames that views get from constraints, on real view trees under a root of 320 by
 * 480. Each table case builds a tree, lays it out once and compares frames by view identifier; the
 * tests after it change constants, priorities, content sizes, frames or the tree itself and lay
 * out again. A changed constraint reaches the frames only in the next layoutIfNeeded, so that call
 * stands between a change and its check. Frames are in the coordinates of the superview. The
 * fixture's log collects the engine's complaints, so its size shows whether a constraint was
 * broken and whether that was reported more than once.
 */
#include "LayoutFixture.h"

#include "platform/ui/layout/LayoutEngine.h"

#include <functional>
#include <map>

using namespace quoravel::platform::ui;
using namespace quoravel::platform::ui::layout;
using quoravel::test::LayoutFixture;
using quoravel::test::SizedView;

namespace {

using B = ConstraintBuilder;

// One row of the table. Frames are x, y, width and height, keyed by identifier; a view that is not
// listed there is not checked.
struct FrameCase {
    std::string name;
    // Builds views under the 320 × 480 root.
    std::function<void(LayoutFixture&, View& root)> build;
    std::map<std::string, Rect> frames;
};

// Makes add public, because the builders in the table are lambdas outside the class. They receive
// a LayoutFixture and cast it down, which holds because the test passes itself, an object of this
// class.
class ViewLayoutTable : public LayoutFixture, public ::testing::WithParamInterface<FrameCase> {
public:
    using LayoutFixture::add;
};

TEST_P(ViewLayoutTable, layoutIfNeeded_constraintSystem_givesExpectedFrames) {
    const FrameCase& c = GetParam();
    c.build(*this, *root);
    root->layoutIfNeeded();
    for (const auto& [identifier, frame] : c.frames)
        EXPECT_EQ(frameOf(identifier), frame) << c.name << ": " << identifier;
    // The message is evaluated only when the check fails, so front is not called on an empty log.
    EXPECT_TRUE(log.empty()) << log.front();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ViewLayoutTable,
    ::testing::Values(
        FrameCase{"centred_in_window",
                  [](LayoutFixture& f, View& root) {
                      // Centred: (320 - 100) / 2 = 110 across and (480 - 50) / 2 = 215 down.
                      auto box = static_cast<ViewLayoutTable&>(f).add(root, "box");
                      B(box).centerX().install();
                      B(box).centerY().install();
                      // A size with just a constant refers to no other view, so this is a width of
                      // 100 and not the superview's width plus 100.
                      B(box).width().plus(100).install();
                      B(box).height().plus(50).install();
                  },
                  {{"box", {110, 215, 100, 50}}}},
        FrameCase{"pinned_to_edges_with_insets",
                  [](LayoutFixture& f, View& root) {
                      auto box = static_cast<ViewLayoutTable&>(f).add(root, "box");
                      // Insets from the far edges are subtracted: the right edge lands at 320 - 10
                      // = 310, which leaves a width of 300. In the same way the height is 460 - 20
                      // = 440.
                      B(box).left().plus(10).install();
                      B(box).right().minus(10).install();
                      B(box).top().plus(20).install();
                      B(box).bottom().minus(20).install();
                  },
                  {{"box", {10, 20, 300, 440}}}},
        // A preferred width at 750 under a required cap.
        FrameCase{"cap_beats_preferred_750",
                  [](LayoutFixture& f, View& root) {
                      auto art = static_cast<ViewLayoutTable&>(f).add(root, "art");
                      B(art).top().install();
                      B(art).centerX().install();
                      B(art).height().plus(10).install();
                      // The preferred width is the full 320, but the cap allows 320 - 60 = 260,
                      // and centring then puts the left edge at 30.
                      B(art).width().toSuperview().priority(750).install();
                      B(art).width().lessThanOrEqual().toSuperview().minus(60).install();
                  },
                  {{"art", {30, 0, 260, 10}}}},
        // A cap at 999 wins over an equality at 750, and loses to a required one.
        FrameCase{"cap_at_999",
                  [](LayoutFixture& f, View& root) {
                      auto& t = static_cast<ViewLayoutTable&>(f);
                      auto a = t.add(root, "a");
                      auto b = t.add(root, "b");
                      for (auto& v : {a, b}) {
                          B(v).left().install();
                          B(v).height().plus(10).install();
                      }
                      B(a).top().install();
                      B(b).top().plus(20).install();
                      // For a, 999 outranks the wish for 250 and the width ends at 200. For b, the
                      // required 250 wins and the cap is missed by 50. That leaves no log entry,
                      // because a cap at 999 is not required.
                      B(a).width().lessThanOrEqual().plus(200).priority(999).install();
                      B(a).width().plus(250).priority(750).install();
                      B(b).width().lessThanOrEqual().plus(200).priority(999).install();
                      B(b).width().plus(250).install();
                  },
                  {{"a", {0, 0, 200, 10}}, {"b", {0, 20, 250, 10}}}},
        // Two spacers of equal height share what an icon and a label leave.
        FrameCase{"equal_spacers_around_icon_and_label",
                  [](LayoutFixture& f, View& root) {
                      auto& t = static_cast<ViewLayoutTable&>(f);
                      // The chain runs from the top edge to the bottom one: 480 - 40 - 20 = 420 is
                      // left, so each spacer gets 210.
                      auto s1 = t.add(root, "s1");
                      auto icon = t.add<SizedView>(root, "icon", Size{40, 40});
                      auto label = t.add<SizedView>(root, "label", Size{120, 20});
                      auto s2 = t.add(root, "s2");
                      B(s1).top().install();
                      B(icon).top().to(s1, Attribute::Bottom).install();
                      B(label).top().to(icon, Attribute::Bottom).install();
                      B(s2).top().to(label, Attribute::Bottom).install();
                      B(s2).bottom().install();
                      // Naming only the other view takes the same attribute from it, here its
                      // height.
                      B(s2).height().to(s1).install();
                      for (auto& v : std::vector<std::shared_ptr<View>>{s1, icon, label, s2})
                          B(v).centerX().install();
                      // A width of 1 centred on 160 starts at 159.5; the half point survives in
                      // the expected frame.
                      B(s1).width().plus(1).install();
                      B(s2).width().plus(1).install();
                  },
                  {{"s1", {159.5, 0, 1, 210}},
                   {"icon", {140, 210, 40, 40}},
                   {"label", {100, 250, 120, 20}},
                   {"s2", {159.5, 270, 1, 210}}}},
        FrameCase{"multipliers_half_and_zero",
                  [](LayoutFixture& f, View& root) {
                      auto box = static_cast<ViewLayoutTable&>(f).add(root, "box");
                      B(box).width().toSuperview().multipliedBy(0.5).install();
                      // Refers to the box's own width: 0.25 * 160 = 40.
                      B(box).height().to(box, Attribute::Width).multipliedBy(0.25).install();
                      // 0 × the superview's right + 15: a plain offset.
                      B(box).left().to(root, Attribute::Right).multipliedBy(0).plus(15).install();
                      // Half of the superview's bottom is 240, so a box 40 high starts at 200.
                      B(box).bottom().multipliedBy(0.5).install();
                  },
                  {{"box", {15, 200, 160, 40}}}},
        FrameCase{"multiplier_of_superview_edge_uses_its_own_coordinates",
                  [](LayoutFixture& f, View& root) {
                      auto& t = static_cast<ViewLayoutTable&>(f);
                      auto bar = t.add(root, "bar");
                      B(bar).left().install();
                      B(bar).top().plus(300).install();
                      B(bar).width().toSuperview().install();
                      B(bar).height().plus(100).install();
                      // 0.34 of the bar's own height, wherever the bar sits.
                      auto label = t.add(*bar, "label");
                      B(label).left().install();
                      // 0.34 * 100 puts the centre at 34 and the top at 24. Measured in the root's
                      // coordinates, the bar's bottom would be 400 and the label would land far
                      // lower.
                      B(label).centerY().to(bar, Attribute::Bottom).multipliedBy(0.34).install();
                      B(label).width().plus(50).install();
                      B(label).height().plus(20).install();
                      auto right = t.add(*bar, "right");
                      // Half of the bar's width of 320 is 160, less the view's own 10 gives 150.
                      B(right).right().to(bar, Attribute::Right).multipliedBy(0.5).install();
                      B(right).top().install();
                      B(right).width().plus(10).install();
                      B(right).height().plus(10).install();
                  },
                  {{"bar", {0, 300, 320, 100}}, {"label", {0, 24, 50, 20}}, {"right", {150, 0, 10, 10}}}},
        FrameCase{"intrinsic_size_hugging_and_compression",
                  [](LayoutFixture& f, View& root) {
                      auto& t = static_cast<ViewLayoutTable&>(f);
                      // No width or height constraint is given, so the view's own content size of
                      // 80 by 30 fills both in.
                      auto natural = t.add<SizedView>(root, "natural", Size{80, 30});
                      B(natural).left().install();
                      B(natural).top().install();
                      // A required cap squeezes it below its width.
                      auto squeezed = t.add<SizedView>(root, "squeezed", Size{80, 30});
                      B(squeezed).left().install();
                      B(squeezed).top().plus(40).install();
                      // The root's left edge plus 50 lets the right edge go no further than 50.
                      // Compression resistance is below required by default, so the width of 80
                      // gives way.
                      B(squeezed).right().lessThanOrEqual().to(root, Attribute::Left).plus(50).install();
                      // A wish at 500 beats hugging at 250 but not compression at 750.
                      auto stretched = t.add<SizedView>(root, "stretched", Size{80, 30});
                      B(stretched).left().install();
                      B(stretched).top().plus(80).install();
                      // The content asks for 80, and growing past that only works against hugging,
                      // so the width becomes 100. The height of 10 on the next line would have to
                      // squeeze the content, so it stays at 30.
                      B(stretched).width().greaterThanOrEqual().plus(100).priority(500).install();
                      B(stretched).height().plus(10).priority(500).install();
                  },
                  {{"natural", {0, 0, 80, 30}}, {"squeezed", {0, 40, 50, 30}}, {"stretched", {0, 80, 100, 30}}}},
        // A view placed by code takes part with its frame; its neighbour and
        // a nested view follow it.
        FrameCase{"code_placed_neighbour_and_nesting",
                  [](LayoutFixture& f, View& root) {
                      auto& t = static_cast<ViewLayoutTable&>(f);
                      // Made directly and not through add, so its frame keeps taking part in the
                      // layout as given.
                      auto button = View::create({20, 30, 44, 44});
                      button->setAccessibilityIdentifier("button");
                      root.addSubview(button);
                      auto card = t.add(root, "card");
                      // The left edge is 20 + 44 + 8 = 72, and the right edge at 300 leaves a
                      // width of 228. The inner view, inset by 5 on both sides, is 218 wide.
                      B(card).left().to(button, Attribute::Right).plus(8).install();
                      B(card).top().to(button).install();
                      B(card).right().minus(20).install();
                      B(card).height().plus(100).install();
                      auto inner = t.add(*card, "inner");
                      B(inner).left().plus(5).install();
                      B(inner).right().minus(5).install();
                      B(inner).centerY().install();
                      B(inner).height().to(card).multipliedBy(0.5).install();
                  },
                  {{"button", {20, 30, 44, 44}}, {"card", {72, 30, 228, 100}}, {"inner", {5, 25, 218, 50}}}},
        FrameCase{"frames_on_pixel_grid",
                  [](LayoutFixture& f, View& root) {
                      auto& t = static_cast<ViewLayoutTable&>(f);
                      auto a = t.add(root, "a");
                      auto b = t.add(root, "b");
                      B(a).left().install();
                      B(a).top().install();
                      B(a).height().plus(10).install();
                      // A third of 320 is 106.67, which falls between half points.
                      B(a).width().toSuperview().multipliedBy(1.0 / 3).install();
                      B(b).left().to(a, Attribute::Right).install();
                      B(b).top().install();
                      B(b).height().plus(10).install();
                      // Both widths are equal in the solution, but edges are rounded, not sizes.
                      // The edges 106.67 and 213.33 go to 106.5 and 213.5, so b is 107 wide, a is
                      // 106.5, and no gap opens between them.
                      B(b).width().to(a).install();
                  },
                  {{"a", {0, 0, 106.5, 10}}, {"b", {106.5, 0, 107, 10}}}},
        FrameCase{"baseline_alignment",
                  [](LayoutFixture& f, View& root) {
                      auto& t = static_cast<ViewLayoutTable&>(f);
                      // The last argument is the distance from the top to the baseline. The big
                      // view's baseline lies at 100 + 30 = 130, so the small one starts at 130 -
                      // 12 = 118.
                      auto big = t.add<SizedView>(root, "big", Size{100, 40}, 30);
                      auto small = t.add<SizedView>(root, "small", Size{60, 16}, 12);
                      B(big).left().install();
                      B(big).top().plus(100).install();
                      B(small).left().to(big, Attribute::Right).plus(4).install();
                      B(small).baseline().to(big).install();
                  },
                  {{"big", {0, 100, 100, 40}}, {"small", {104, 118, 60, 16}}}}),
    [](const auto& info) { return info.param.name; });

class ViewLayout : public LayoutFixture {};

TEST_F(ViewLayout, builder_defaults_superviewSameAttributeAndFixedSize) {
    auto box = add(*root, "box");
    auto top = B(box).top().install();
    auto width = B(box).width().plus(70).install();
    // With neither a constant nor a view named, a size refers to the superview, unlike the width
    // above it.
    auto relative = B(box).height().install();
    EXPECT_EQ(top->secondItem(), root.get());
    EXPECT_EQ(top->secondAttribute(), Attribute::Top);
    EXPECT_EQ(top->relation(), Relation::Equal);
    EXPECT_EQ(top->priority(), 1000);
    EXPECT_EQ(width->secondItem(), nullptr);
    EXPECT_EQ(relative->secondItem(), root.get());
    EXPECT_EQ(relative->secondAttribute(), Attribute::Height);
    // Installed on the closest common ancestor: the root, or the view itself
    // for its own size.
    EXPECT_EQ(root->constraints().size(), 2u);
    EXPECT_EQ(box->constraints().size(), 1u);
    EXPECT_TRUE(width->isActive());
    root->layoutIfNeeded();
    EXPECT_EQ(box->frame(), (Rect{0, 0, 70, 480}));
}

// An edge without a superview has nothing to refer to. The builder still returns a constraint, but
// an inactive one, and reports it in the log.
TEST_F(ViewLayout, builder_withoutSuperview_staysInactiveAndLogs) {
    auto lonely = View::create();
    auto c = B(lonely).top().install();
    EXPECT_FALSE(c->isActive());
    ASSERT_EQ(log.size(), 1u);
    // A fixed size needs no other view.
    EXPECT_TRUE(B(lonely).width().plus(5).install()->isActive());
    EXPECT_EQ(lonely->constraints().size(), 1u);
}

TEST_F(ViewLayout, setConstant_afterLayout_movesViewOnNextPass) {
    auto box = add(*root, "box");
    B(box).left().install();
    B(box).width().plus(50).install();
    B(box).height().plus(50).install();
    auto top = B(box).top().plus(10).install();
    root->layoutIfNeeded();
    EXPECT_EQ(box->frame(), (Rect{0, 10, 50, 50}));

    top->setConstant(200);
    // The change alone has to mark the root as needing layout; otherwise the next layoutIfNeeded
    // would have nothing to do.
    EXPECT_TRUE(root->needsLayout());
    root->layoutIfNeeded();
    EXPECT_EQ(box->frame(), (Rect{0, 200, 50, 50}));

    // A weak priority turned required changes the outcome too.
    auto wish = B(box).width().plus(80).priority(300).install();
    root->layoutIfNeeded();
    EXPECT_EQ(box->frame().width(), 50);
    // Now two required widths contradict each other. The one that already held stays, and the
    // newly required one is broken and logged.
    wish->setPriority(1000);
    root->layoutIfNeeded();
    ASSERT_EQ(log.size(), 1u) << "the required 80 conflicts with the required 50";
    EXPECT_EQ(box->frame().width(), 50);
}

TEST_F(ViewLayout, unsatisfiable_requiredPair_breaksOneAndLogsOnce) {
    auto box = add(*root, "box");
    B(box).left().install();
    B(box).top().install();
    B(box).height().plus(20).install();
    // The identifiers appear in the log message, which lets the test tell which constraint was
    // broken and which it conflicted with.
    B(box).width().plus(100).identifier("first").install();
    auto second = B(box).width().plus(200).identifier("second").install();
    root->layoutIfNeeded();
    // Of two required constraints that can't both hold, the later one gives way, so the width is
    // 100.
    EXPECT_EQ(box->frame(), (Rect{0, 0, 100, 20}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("Breaking second"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("first"), std::string::npos) << log[0];

    // Later passes keep it broken without logging again.
    root->setNeedsLayout();
    root->layoutIfNeeded();
    EXPECT_EQ(log.size(), 1u);

    // Once the conflict goes, the broken one applies.
    second->setConstant(100);
    root->layoutIfNeeded();
    second->setConstant(150);
    root->layoutIfNeeded();
    EXPECT_EQ(log.size(), 2u) << "broken again after it held";
    EXPECT_EQ(box->frame().width(), 100);
}

TEST_F(ViewLayout, unsatisfiable_againstCodeFrame_codeFrameWins) {
    auto pinned = View::create({10, 10, 30, 30});
    root->addSubview(pinned);
    auto box = add(*root, "box");
    B(box).left().install();
    B(box).top().install();
    B(box).width().plus(10).install();
    B(box).height().to(pinned).install();
    // Required: pinned is as wide as box, whose own width says 10, but code
    // says 30. The frame holds; of the two equal constraints, the one met
    // last (box's own, deeper in the tree) breaks.
    root->addConstraint(Constraint::create(pinned.get(), Attribute::Width, Relation::Equal, box.get(),
                                           Attribute::Width, 1, 0));
    root->layoutIfNeeded();
    EXPECT_EQ(pinned->frame(), (Rect{10, 10, 30, 30}));
    // The width comes from pinned through the root's constraint, not from the 10 that box asks
    // for.
    EXPECT_EQ(box->frame(), (Rect{0, 0, 30, 30}));
    ASSERT_EQ(log.size(), 1u);
    // Without an identifier the message describes the constraint by view, attribute and constant.
    EXPECT_NE(log[0].find("box.width == 10"), std::string::npos) << log[0];

    // Moving the code-placed view by code re-solves its followers.
    pinned->setFrame({10, 10, 50, 60});
    root->layoutIfNeeded();
    EXPECT_EQ(box->frame(), (Rect{0, 0, 50, 60}));
    // The constraint is still broken from the pass before, so following the new frame adds no
    // entry.
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(ViewLayout, deactivateAndRemove_dropConstraintsFromSolution) {
    auto box = add(*root, "box");
    B(box).left().install();
    B(box).top().install();
    B(box).height().plus(20).install();
    // Waits at a low priority and decides the width whenever the required 120 is out of the way.
    B(box).width().plus(40).priority(250).install();
    auto wide = B(box).width().plus(120).install();
    root->layoutIfNeeded();
    EXPECT_EQ(box->frame().width(), 120);

    wide->setActive(false);
    EXPECT_FALSE(wide->isActive());
    // A fixed width is held by the view itself, so box is the view that has to be marked for
    // layout.
    EXPECT_TRUE(box->needsLayout());
    root->layoutIfNeeded();
    EXPECT_EQ(box->frame().width(), 40);

    // The same object goes back to work without being built or installed again.
    wide->setActive(true);
    root->layoutIfNeeded();
    EXPECT_EQ(box->frame().width(), 120);

    box->removeConstraint(wide);
    root->layoutIfNeeded();
    EXPECT_EQ(box->frame().width(), 40);
    EXPECT_TRUE(log.empty());
}

TEST_F(ViewLayout, invalidateIntrinsicContentSize_resizesOnNextPass) {
    auto chip = add<SizedView>(*root, "chip", Size{50, 20});
    // The right edge is held at 310, so a wider content grows to the left: 310 - 50 = 260 at
    // first, then 310 - 90 = 220.
    B(chip).right().minus(10).install();
    B(chip).top().install();
    root->layoutIfNeeded();
    EXPECT_EQ(chip->frame(), (Rect{260, 0, 50, 20}));
    chip->setIntrinsic({90, 24});
    root->layoutIfNeeded();
    EXPECT_EQ(chip->frame(), (Rect{220, 0, 90, 24}));
    // Without a content width, neither hugging nor compression acts across. Even a width at
    // priority 100, weaker than the default hugging, then decides: 30 wide, starting at 280. The
    // height of 24 still comes from the content.
    chip->setIntrinsic({View::noIntrinsicMetric, 24});
    B(chip).width().plus(30).priority(100).install();
    root->layoutIfNeeded();
    EXPECT_EQ(chip->frame(), (Rect{280, 0, 30, 24}));
}

TEST_F(ViewLayout, rootResized_constrainedViewsFollow) {
    auto content = add(*root, "content");
    // Adds one constraint for each edge, held by the root, and stops the view's own frame from
    // taking part in the layout.
    constrainToSuperviewBounds(*content);
    EXPECT_FALSE(content->translatesAutoresizingMaskIntoConstraints());
    EXPECT_EQ(root->constraints().size(), 4u);
    auto child = add(*content, "child");
    B(child).centerX().install();
    B(child).bottom().minus(10).install();
    B(child).width().toSuperview().multipliedBy(0.5).install();
    B(child).height().plus(10).install();
    root->layoutIfNeeded();
    EXPECT_EQ(content->frame(), (Rect{0, 0, 320, 480}));
    EXPECT_EQ(child->frame(), (Rect{80, 460, 160, 10}));

    // Only the root's frame changes. The child is tied to content, so the new size has to pass
    // through both levels: half of 480 is 240, and the top is 320 - 10 - 10 = 300.
    root->setFrame({0, 0, 480, 320});
    root->layoutIfNeeded();
    EXPECT_EQ(content->frame(), (Rect{0, 0, 480, 320}));
    EXPECT_EQ(child->frame(), (Rect{120, 300, 240, 10}));
}

TEST_F(ViewLayout, itemGoneOrElsewhere_constraintIgnored) {
    auto box = add(*root, "box");
    auto other = add(*root, "other");
    B(box).left().install();
    B(box).top().install();
    B(box).height().plus(10).install();
    // The fallback that shows through as a width of 30 once the constraint to the other view no
    // longer counts.
    B(box).width().plus(30).priority(250).install();
    auto follow = B(box).width().to(other).install();
    B(other).width().plus(100).install();
    root->layoutIfNeeded();
    EXPECT_EQ(box->frame().width(), 100);

    // Its item left the tree: the constraint comes off the root and stays
    // off when the view comes back.
    other->removeFromSuperview();
    root->setNeedsLayout();
    root->layoutIfNeeded();
    EXPECT_EQ(box->frame().width(), 30);
    // It is the layout pass that deactivates the constraint, not the removal of the view, so this
    // is checked after the pass.
    EXPECT_FALSE(follow->isActive());
    root->addSubview(other);
    root->layoutIfNeeded();
    EXPECT_EQ(box->frame().width(), 30);

    // An item that died: the same.
    auto gone = B(box).height().to(other).priority(500).install();
    root->layoutIfNeeded();
    EXPECT_EQ(box->frame().height(), 10);
    other->removeFromSuperview();
    // The tree has let go of the view already, so this drops the last owner. A constraint doesn't
    // keep its items alive, and its second item reads as null from here on.
    other.reset();
    EXPECT_EQ(gone->secondItem(), nullptr);
    EXPECT_NE(gone->description().find("(gone)"), std::string::npos);
    // Losing the item does not deactivate the constraint at once; the next pass does.
    EXPECT_TRUE(gone->isActive());
    root->setNeedsLayout();
    root->layoutIfNeeded();
    EXPECT_FALSE(gone->isActive());
    EXPECT_EQ(box->frame().width(), 30);
}

TEST_F(ViewLayout, constraintsMadeInConstructor_workOnceShared) {
    // A view that builds its own constraints before anyone holds it shared.
    class Panel : public View {
    public:
        Panel() {
            wrapper = std::make_shared<View>();
            // Must be off, or the wrapper's empty frame would take part in the layout like that of
            // a code-placed view and contradict the constraints below.
            wrapper->setTranslatesAutoresizingMaskIntoConstraints(false);
            addSubview(wrapper);
            // No shared pointer owns the panel while its constructor runs, so the constraints are
            // made from plain pointers and have to resolve once make_shared has returned.
            addConstraint(Constraint::create(wrapper.get(), Attribute::CenterY, Relation::Equal, this,
                                             Attribute::CenterY, 1, 0));
            addConstraint(Constraint::create(wrapper.get(), Attribute::Width, Relation::Equal, this,
                                             Attribute::Width, 1, 0));
            addConstraint(Constraint::create(wrapper.get(), Attribute::Left, Relation::Equal, this,
                                             Attribute::Left, 1, 0));
            height = Constraint::create(wrapper.get(), Attribute::Height, Relation::Equal, 16);
            addConstraint(height);
        }
        std::shared_ptr<View> wrapper;
        std::shared_ptr<Constraint> height;
    };
    auto panel = std::make_shared<Panel>();
    // Placed by code, so the panel's frame is given and the wrapper is solved inside it: (60 - 16)
    // / 2 = 22 down, and 10 once the height is 40.
    panel->setFrame({0, 100, 200, 60});
    root->addSubview(panel);
    root->layoutIfNeeded();
    EXPECT_EQ(panel->wrapper->frame(), (Rect{0, 22, 200, 16}));
    EXPECT_TRUE(panel->height->isActive());
    panel->height->setConstant(40);
    root->layoutIfNeeded();
    EXPECT_EQ(panel->wrapper->frame(), (Rect{0, 10, 200, 40}));
}

TEST_F(ViewLayout, discardState_solvesAfreshWithSameResult) {
    auto box = add(*root, "box");
    B(box).left().plus(3).install();
    B(box).top().plus(4).install();
    B(box).width().plus(5).install();
    B(box).height().plus(6).install();
    root->layoutIfNeeded();
    // Clears the earlier result, so the final check can pass only if the new pass really sets the
    // frame.
    box->setFrame({});
    // Drops what the engine keeps for this tree between passes; the constraints belong to the
    // views and remain.
    LayoutEngine::discardState(*root);
    root->layoutIfNeeded();
    EXPECT_EQ(box->frame(), (Rect{3, 4, 5, 6}));
}

} // namespace

namespace {

TEST_F(ViewLayout, transformedViews_layOutUntransformed) {
    // A card placed by code and scaled down: its content keeps full size in
    // the card's own coordinates.
    auto card = View::create({20, 100, 280, 200});
    root->addSubview(card);
    auto content = add(*card, "content");
    constrainToSuperviewBounds(*content);
    card->setTransform(AffineTransform::scale(0.5, 0.5));
    root->layoutIfNeeded();
    EXPECT_EQ(content->bounds().size, (Size{280, 200}));
    // The scale of 0.5 must not enter into this: the content is laid out in 280 by 200, not 140 by
    // 100.
    EXPECT_EQ(content->center(), (Point{140, 100}));

    // A constrained view with a transform gets bounds and centre, and keeps
    // its transform.
    auto badge = add(*root, "badge");
    B(badge).right().minus(10).install();
    B(badge).top().plus(10).install();
    B(badge).width().plus(40).install();
    B(badge).height().plus(20).install();
    badge->setTransform(AffineTransform::rotation(0.3));
    root->layoutIfNeeded();
    // Checked through size and centre, which a rotation leaves alone. The right edge at 310 and a
    // width of 40 put the centre at 290; the top at 10 and a height of 20 put it at 20.
    EXPECT_EQ(badge->bounds().size, (Size{40, 20}));
    EXPECT_EQ(badge->center(), (Point{290, 20}));
    EXPECT_FALSE(badge->transform().isIdentity());
}

} // namespace

namespace {

TEST_F(ViewLayout, requiredResistance_grownPastRequiredCap_capBreaksOnce) {
    auto chip = add<SizedView>(*root, "chip", Size{40, 20});
    // Makes the content width a required minimum. At the default priority the cap would simply
    // squeeze the view, as in the table.
    chip->setContentCompressionResistancePriority(1000, LayoutAxis::Horizontal);
    B(chip).left().install();
    B(chip).top().install();
    B(chip).width().lessThanOrEqual().plus(50).identifier("cap").install();
    root->layoutIfNeeded();
    EXPECT_EQ(chip->frame(), (Rect{0, 0, 40, 20}));
    EXPECT_TRUE(log.empty());

    // The content grows past the cap: its size wins, the cap breaks.
    chip->setIntrinsic({100, 20});
    root->layoutIfNeeded();
    EXPECT_EQ(chip->frame(), (Rect{0, 0, 100, 20}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("Breaking cap"), std::string::npos) << log[0];
    // Sets widths of 100, 110 and 120. Each pass solves a new size while the cap stays broken, and
    // that must not be logged anew.
    for (int i = 0; i < 3; ++i) {
        chip->setIntrinsic({100 + i * 10.0, 20});
        root->layoutIfNeeded();
    }
    EXPECT_EQ(chip->frame().width(), 120);
    EXPECT_EQ(log.size(), 1u);

    // Shrunk again: the cap holds again.
    chip->setIntrinsic({30, 20});
    // 30 fits under the cap of 50, so both required constraints can be met once more.
    root->layoutIfNeeded();
    EXPECT_EQ(chip->frame().width(), 30);
}

} // namespace

namespace {

TEST_F(ViewLayout, codePlacedView_movedToAnotherParent_followersUseNewPlace) {
    auto card = add(*root, "card");
    B(card).left().plus(100).install();
    B(card).top().plus(100).install();
    B(card).width().plus(100).install();
    B(card).height().plus(100).install();
    // Code-placed, so its frame is a given that the follower is solved against.
    auto button = View::create({10, 10, 20, 20});
    root->addSubview(button);
    auto follower = add(*root, "follower");
    // Held by the root, which remains an ancestor of both views after the move, so the constraint
    // stays in force.
    root->addConstraint(Constraint::create(follower.get(), Attribute::Left, Relation::Equal, button.get(),
                                           Attribute::Right, 1, 5));
    root->addConstraint(Constraint::create(follower.get(), Attribute::Top, Relation::Equal, button.get(),
                                           Attribute::Top, 1, 0));
    B(follower).width().plus(10).install();
    B(follower).height().plus(10).install();
    root->layoutIfNeeded();
    // The button's right edge at 30 plus 5 gives 35.
    EXPECT_EQ(follower->frame(), (Rect{35, 10, 10, 10}));

    // The same frame, now in the card's coordinates.
    card->addSubview(button);
    root->layoutIfNeeded();
    EXPECT_EQ(follower->frame(), (Rect{135, 110, 10, 10}));
    EXPECT_TRUE(log.empty());
}

} // namespace

namespace {

TEST_F(ViewLayout, rootNotShared_laysOutAndForgetsItsStateWhenGone) {
    // Two rounds, so a second short-lived root is laid out after the first is gone, when nothing
    // remembered for the first may affect it.
    for (int i = 0; i < 2; ++i) {
        // A local object that no shared pointer owns, so the engine can't depend on sharing
        // ownership of the root.
        View plain({0, 0, 200, 100});
        auto box = add(plain, "box");
        B(box).centerX().install();
        B(box).centerY().install();
        B(box).width().plus(20).install();
        auto height = B(box).height().plus(20).install();
        plain.layoutIfNeeded();
        EXPECT_EQ(box->frame(), (Rect{90, 40, 20, 20}));
        // The second pass on the same root has to pick up the change: a height of 40 moves the top
        // to (100 - 40) / 2 = 30.
        height->setConstant(40);
        plain.layoutIfNeeded();
        EXPECT_EQ(box->frame(), (Rect{90, 30, 20, 40}));
    }
    // The next pass elsewhere drops what the gone roots left.
    auto box = add(*root, "box");
    B(box).left().install();
    root->layoutIfNeeded();
    EXPECT_TRUE(log.empty());
}

} // namespace
