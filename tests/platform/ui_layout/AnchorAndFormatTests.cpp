/*
 * Checks two ways of making constraints, anchors and format strings, by laying out views in a 320
 * × 480 root and comparing exact frames. The anchor test makes a batch, activates it, lays out,
 * then deactivates it and looks for leftovers. The table test turns each row's strings into
 * constraints on two views. The last test feeds in bad strings and expects errors.
 */
#include "LayoutFixture.h"

#include "platform/ui/layout/Anchor.h"
#include "platform/ui/layout/VisualFormat.h"

using namespace quoravel::platform::ui;
using namespace quoravel::platform::ui::layout;
using quoravel::test::LayoutFixture;

namespace {

class AnchorLayout : public LayoutFixture {};

// The icon gets x 16 and, centred in 480, y 240 - 12 = 228. The label starts at 16 + 24 + 8 = 48
// and is half of 320 wide, so its right edge at 208 stays inside the limit of 304.
TEST_F(AnchorLayout, anchors_madeInactive_placeViewsOnceActivated) {
    auto icon = add(*root, "icon");
    auto label = add(*root, "label");
    auto constraints = std::vector{
        leftAnchor(*icon).constraintEqualTo(leftAnchor(*root), 16),
        centerYAnchor(*icon).constraintEqualTo(centerYAnchor(*root)),
        widthAnchor(*icon).constraintEqualToConstant(24),
        heightAnchor(*icon).constraintEqualTo(widthAnchor(*icon)),
        leftAnchor(*label).constraintEqualTo(rightAnchor(*icon), 8),
        rightAnchor(*label).constraintLessThanOrEqualTo(rightAnchor(*root), -16),
        widthAnchor(*label).constraintEqualTo(widthAnchor(*root), 0.5, 0),
        topAnchor(*label).constraintEqualTo(topAnchor(*icon)),
        bottomAnchor(*label).constraintGreaterThanOrEqualTo(bottomAnchor(*icon)),
        heightAnchor(*label).constraintEqualToConstant(10),
    };
    for (const auto& c : constraints)
        EXPECT_FALSE(c->isActive());
    Constraint::activate(constraints);
    root->layoutIfNeeded();
    EXPECT_EQ(icon->frame(), (Rect{16, 228, 24, 24}));
    EXPECT_EQ(label->frame(), (Rect{48, 228, 160, 24})) << "height 10 breaks against bottom >= icon's";
    EXPECT_EQ(log.size(), 1u);
    Constraint::deactivate(constraints);
    EXPECT_TRUE(root->constraints().empty());
    EXPECT_TRUE(icon->constraints().empty());
}

struct FormatCase {
    std::string name;
    std::vector<std::string> formats;
    Rect a, b;
};

class VisualFormatTable : public LayoutFixture, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(VisualFormatTable, constraints_fromFormat_placeViews) {
    const FormatCase& c = GetParam();
    auto a = add(*root, "a");
    auto b = add(*root, "b");
    std::map<std::string, View*> views{{"a", a.get()}, {"b", b.get()}};
    for (const auto& format : c.formats) {
        auto made = VisualFormat::constraints(format, views);
        ASSERT_TRUE(made.has_value()) << format << ": " << made.error().description;
        root->addConstraints(*made);
    }
    root->layoutIfNeeded();
    EXPECT_EQ(a->frame(), c.a) << c.name;
    EXPECT_EQ(b->frame(), c.b) << c.name;
    // GoogleTest evaluates the streamed part only when the check fails, so front() is reached only
    // with a non-empty log.
    EXPECT_TRUE(log.empty()) << log.front();
}

// In standard_spacing, a ends at 20 + 100 = 120; b starts 8 further on and ends at 320 - 20 = 300,
// so it is 172 wide. In priority_in_predicate, the width 400 at priority 500 gives way to the
// right edge, leaving 320. Row names become test names, so keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, VisualFormatTable,
    ::testing::Values(
        FormatCase{"edge_to_edge", {"H:|[a]|", "V:|[a]|", "H:|[b]|", "V:|[b(0)]"}, {0, 0, 320, 480}, {0, 0, 320, 0}},
        FormatCase{"standard_spacing",
                   {"|-[a(100)]-[b]-|", "V:|-[a(10)]", "V:|-[b(==a)]"},
                   {20, 20, 100, 10},
                   {128, 20, 172, 10}},
        FormatCase{"explicit_spacing_and_predicates",
                   {"H:|-10-[a(>=50,<=80)]-(>=5)-[b(a)]-10-|", "V:[a(20)]-0-|", "V:|[b(20)]"},
                   {10, 460, 80, 20},
                   {230, 0, 80, 20}},
        FormatCase{"priority_in_predicate",
                   {"H:|[a(400@500)]", "H:[a]-(>=0)-|", "V:|[a(5)][b(5)]", "H:|[b(30)]"},
                   {0, 0, 320, 5},
                   {0, 5, 30, 5}}),
    [](const auto& info) { return info.param.name; });

TEST(VisualFormat, badFormats_reportErrorWithoutConstraints) {
    auto root = View::create({0, 0, 100, 100});
    auto a = View::create();
    root->addSubview(a);
    // Has a name in the map but no superview, so the | in its format has nothing to stand for.
    auto orphan = View::create();
    std::map<std::string, View*> views{{"a", a.get()}, {"orphan", orphan.get()}};
    for (const char* format : {"", "H:", "|[a", "|[missing]|", "[a(==)]", "[a]-", "|-x-[a]", "[a]-[a]-(b)-|",
                               "|[orphan]", "[a]junk", "V:|-(a)-[a]"}) {
        auto made = VisualFormat::constraints(format, views);
        EXPECT_FALSE(made.has_value()) << format;
    }
    EXPECT_TRUE(root->constraints().empty());
}

} // namespace
