// Whole constraint sets of the kind the screens build, through the builder:
// the full player's portrait column and its landscape layout with four equal
// spacers.
#include "LayoutFixture.h"

using namespace quoravel::platform::ui;
using namespace quoravel::platform::ui::layout;
using quoravel::test::LayoutFixture;
using quoravel::test::SizedView;

namespace {

using B = ConstraintBuilder;
constexpr double m = 15;

// Builds the player's views once and lets each test swap constraint sets on them. portrait() and
// landscape() both append to set, so clear() must run between them, or both layouts would be
// active together and conflict.
class FullPlayerLayout : public LayoutFixture {
protected:
    FullPlayerLayout() {
        content = add(*root, "content");
        // Ties content to the root, so setting the root's frame resizes everything below. These
        // constraints stay out of set and so survive clear().
        constrainToSuperviewBounds(*content);
        metadata = add(*content, "metadata");
        artwork = add(*content, "artwork");
        scrubber = add(*content, "scrubber");
        // The control row: no intrinsic width, 60 high.
        controls = add<SizedView>(*content, "controls", Size{View::noIntrinsicMetric, 60});
    }

    // Forms one vertical chain from top margin to bottom margin. The artwork alone has no height
    // of its own, so it takes what is left: at 603 high, 603 - 71 - 73 - 60 - 5 * 15 = 324.
    void portrait() {
        auto& c = set;
        c.push_back(B(metadata).top().plus(m).install());
        c.push_back(B(metadata).left().plus(m).install());
        c.push_back(B(metadata).right().minus(m).install());
        c.push_back(B(metadata).height().plus(71).install());
        c.push_back(B(artwork).top().to(metadata, Attribute::Bottom).plus(m).install());
        c.push_back(B(artwork).centerX().install());
        // Asks for the full width, but the required cap on the next line wins: at 375 wide the
        // artwork gets 375 - 60 = 315.
        c.push_back(B(artwork).width().toSuperview().priority(750).install());
        c.push_back(B(artwork).width().lessThanOrEqual().toSuperview().minus(60).install());
        artwork->setContentCompressionResistancePriority(250, LayoutAxis::Horizontal);
        artwork->setContentCompressionResistancePriority(250, LayoutAxis::Vertical);
        c.push_back(B(scrubber).top().to(artwork, Attribute::Bottom).plus(m).install());
        c.push_back(B(scrubber).height().plus(73).install());
        c.push_back(B(scrubber).centerX().install());
        c.push_back(B(scrubber).width().toSuperview().minus(2 * m).priority(999).install());
        c.push_back(B(scrubber).width().lessThanOrEqual().plus(480).install());
        c.push_back(B(controls).top().to(scrubber, Attribute::Bottom).plus(m).install());
        c.push_back(B(controls).bottom().minus(m).install());
        c.push_back(B(controls).centerX().install());
        // At 375 wide this asks for 345, but the cap of 334 wins, and centring gives x (375 - 334)
        // / 2 = 20.5.
        c.push_back(B(controls).width().toSuperview().minus(2 * m).priority(750).install());
        c.push_back(B(controls).width().lessThanOrEqual().plus(334).install());
        // No height constraint is installed for controls; this keeps its natural 60 from being
        // squeezed by the chain.
        controls->setContentCompressionResistancePriority(1000, LayoutAxis::Vertical);
    }

    // Puts a square artwork on the left and a stack beside it that runs from the artwork's top to
    // its bottom. The spacers share one unknown height s, so 4 * s + 71 + 73 + 60 equals the
    // artwork's height; at 667 wide that is 303.5, and s is 24.875.
    void landscape() {
        auto& c = set;
        auto column = [&](View& v) {
            c.push_back(B(v).left().to(artwork, Attribute::Right).plus(2 * m - 10).install());
            c.push_back(B(v).right().minus(m + 10).install());
        };
        c.push_back(B(artwork).left().plus(m + 10).install());
        c.push_back(B(artwork).width().toSuperview().multipliedBy(0.5).minus(2 * m).install());
        c.push_back(B(artwork).centerY().install());
        c.push_back(B(artwork).height().to(artwork, Attribute::Width).install());
        for (int i = 0; i < 4; ++i) {
            // Spacers are made afresh on each call and join content before column() ties them to
            // the artwork, as constraints need a common ancestor.
            spacers[i] = add(*content, "spacer" + std::to_string(i + 1));
            column(*spacers[i]);
        }
        c.push_back(B(spacers[0]).top().to(artwork).install());
        c.push_back(B(metadata).top().to(spacers[0], Attribute::Bottom).install());
        column(*metadata);
        c.push_back(B(metadata).height().plus(71).install());
        c.push_back(B(spacers[1]).top().to(metadata, Attribute::Bottom).install());
        c.push_back(B(spacers[1]).height().to(spacers[0]).install());
        c.push_back(B(scrubber).top().to(spacers[1], Attribute::Bottom).install());
        // Just below required, so this height can yield when the artwork is shorter than 71 + 73 +
        // 60 = 204.
        c.push_back(B(scrubber).height().plus(73).priority(999).install());
        column(*scrubber);
        c.push_back(B(spacers[2]).top().to(scrubber, Attribute::Bottom).install());
        c.push_back(B(spacers[2]).height().to(spacers[0]).install());
        c.push_back(B(controls).top().to(spacers[2], Attribute::Bottom).install());
        c.push_back(B(controls).centerX().to(scrubber).install());
        // Weaker than in column(): where the column is wider than 334, the cap holds, the row
        // stays centred on the scrubber and this edge gives way.
        c.push_back(B(controls).right().minus(m + 10).priority(750).install());
        c.push_back(B(controls).width().lessThanOrEqual().plus(334).install());
        c.push_back(B(spacers[3]).top().to(controls, Attribute::Bottom).install());
        c.push_back(B(spacers[3]).height().to(spacers[0]).install());
        c.push_back(B(spacers[3]).bottom().to(artwork).install());
    }

    // Undoes constraints and spacers only; the compression resistances set by portrait() stay on
    // the views. Spacer pointers are null until landscape() has run, hence the check.
    void clear() {
        Constraint::deactivate(set);
        set.clear();
        for (auto& s : spacers)
            if (s)
                s->removeFromSuperview();
    }

    std::shared_ptr<View> content, metadata, artwork, scrubber;
    std::shared_ptr<SizedView> controls;
    std::shared_ptr<View> spacers[4];
    std::vector<std::shared_ptr<Constraint>> set;
};

TEST_F(FullPlayerLayout, portrait_columnSharesHeight_artworkTakesTheRest) {
    root->setFrame({0, 0, 375, 603});
    portrait();
    root->layoutIfNeeded();
    EXPECT_EQ(metadata->frame(), (Rect{15, 15, 345, 71}));
    EXPECT_EQ(artwork->frame(), (Rect{30, 101, 315, 324}));
    EXPECT_EQ(scrubber->frame(), (Rect{15, 440, 345, 73}));
    EXPECT_EQ(controls->frame(), (Rect{20.5, 528, 334, 60}));
    EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(FullPlayerLayout, landscape_fourEqualSpacersSpanTheArtwork) {
    root->setFrame({0, 0, 375, 603});
    portrait();
    root->layoutIfNeeded();
    clear();
    root->setFrame({0, 0, 667, 331});
    landscape();
    root->layoutIfNeeded();
    EXPECT_TRUE(log.empty()) << log.front();

    Rect art = artwork->frame();
    EXPECT_NEAR(art.width(), 0.5 * 667 - 2 * m, 0.5);
    EXPECT_NEAR(art.height(), art.width(), 0.5);
    EXPECT_NEAR(art.midY(), 331 / 2.0, 0.5);
    double spacer = spacers[0]->frame().height();
    EXPECT_NEAR(spacer, (art.height() - 71 - 73 - 60) / 4, 0.5);
    // The left edge, 25 + 303.5 + 20 = 348.5, and the right edge, 642, fall on the half-point grid
    // and are compared exactly; the height 24.875 does not, so it gets a tolerance.
    for (auto& s : spacers) {
        EXPECT_NEAR(s->frame().height(), spacer, 0.5);
        EXPECT_EQ(s->frame().x(), art.maxX() + 2 * m - 10);
        EXPECT_EQ(s->frame().maxX(), 667 - m - 10);
    }
    EXPECT_NEAR(spacers[0]->frame().y(), art.y(), 0.5);
    EXPECT_NEAR(spacers[3]->frame().maxY(), art.maxY(), 0.5);
    EXPECT_EQ(scrubber->frame().height(), 73);
    EXPECT_EQ(controls->frame().height(), 60);
    EXPECT_NEAR(controls->frame().midX(), scrubber->frame().midX(), 0.5);

    // Back to portrait: the same answer as the first time.
    clear();
    root->setFrame({0, 0, 375, 603});
    portrait();
    root->layoutIfNeeded();
    EXPECT_EQ(artwork->frame(), (Rect{30, 101, 315, 324}));
    EXPECT_EQ(controls->frame(), (Rect{20.5, 528, 334, 60}));
    EXPECT_TRUE(log.empty()) << log.front();
}

} // namespace
