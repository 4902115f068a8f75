/*
 * Checks how views that bring their own size, labels and an image view, take part in layout. Some
 * tests pin only positions and let the text or picture decide the size; others add widths or
 * priorities that compete with it. Expected label sizes are read back from the label itself, since
 * text measures depend on the font that loads. Changes made between passes are checked after
 * another layoutIfNeeded().
 */
#include "LayoutFixture.h"

#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

#include <cmath>

using namespace quoravel::platform::ui;
using namespace quoravel::platform::ui::layout;
using quoravel::test::LayoutFixture;

namespace {

using B = ConstraintBuilder;

// Frames land on the half-point grid of a 2× screen.
constexpr double grid = 0.5;

std::shared_ptr<Label> makeLabel(const std::string& text, double size) {
    auto label = Label::create();
    label->setText(text);
    // Falls back to the system font when the named one can't be had, so tests must not hard-code
    // text widths.
    label->setFont(Font::named("OpenSans-Semibold", size).value_or(Font::systemFont(size)));
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    return label;
}

class ContentLayout : public LayoutFixture {};

TEST_F(ContentLayout, label_positionedOnly_takesItsTextSize) {
    auto label = makeLabel("Full tracklist", 14);
    label->setAccessibilityIdentifier("title");
    root->addSubview(label);
    B(label).left().plus(10).install();
    B(label).top().plus(10).install();
    root->layoutIfNeeded();
    Size natural = label->intrinsicContentSize();
    // Guards against text that measures as next to nothing, which would let the comparisons below
    // pass emptily.
    ASSERT_GT(natural.width, 40);
    ASSERT_GT(natural.height, 10);
    EXPECT_NEAR(label->frame().width(), natural.width, grid);
    EXPECT_NEAR(label->frame().height(), natural.height, grid);

    // New text: the label grows on the next pass.
    label->setText("Full tracklist of the whole show");
    root->layoutIfNeeded();
    EXPECT_NEAR(label->frame().width(), label->intrinsicContentSize().width, grid);
    EXPECT_GT(label->frame().width(), natural.width + 50);
}

TEST_F(ContentLayout, label_squeezedBetweenNeighbours_lowerResistanceGivesWay) {
    auto left = makeLabel("A long left label here", 14);
    auto right = makeLabel("A long right label here", 14);
    root->addSubview(left);
    root->addSubview(right);
    B(left).left().install();
    B(left).top().install();
    B(right).left().to(left, Attribute::Right).plus(8).install();
    B(right).top().install();
    B(right).right().lessThanOrEqual().install();
    root->setFrame({0, 0, 220, 100});
    // Lowering left below the untouched priority of right settles which text is squeezed; right
    // keeps its full width and left gets 220 - 8 minus that width.
    left->setContentCompressionResistancePriority(700, LayoutAxis::Horizontal);
    root->layoutIfNeeded();
    EXPECT_NEAR(right->frame().width(), right->intrinsicContentSize().width, grid);
    EXPECT_NEAR(left->frame().width(), 220 - 8 - right->frame().width(), grid);
    EXPECT_TRUE(log.empty());
}

// The "keep listening" row: a wrapping label 200 wide, centred, top on the
// row's top, so it spans the row's height.
TEST_F(ContentLayout, wrappingLabel_centredWithFixedWidth_spansRow) {
    auto row = View::create({0, 0, 320, 120});
    root->addSubview(row);
    auto label = makeLabel("Keep listening to reveal the full tracklist for this show", 14);
    label->setNumberOfLines(0);
    row->addSubview(label);
    B(label).top().install();
    B(label).centerX().install();
    // With the top at 0 and the centre at 60, half of the row's 120, the height must be 120, so
    // the label's own text height gives way. The fixed width puts x at (320 - 200) / 2 = 60.
    B(label).centerY().install();
    B(label).width().plus(200).install();
    root->layoutIfNeeded();
    EXPECT_EQ(label->frame(), (Rect{60, 0, 200, 120}));
    EXPECT_TRUE(log.empty());
}

TEST_F(ContentLayout, imageView_centred_takesImageSize) {
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="24">)"
                            R"(<rect width="48" height="24" fill="#52aad8"/></svg>)";
    auto image = Image::fromData(svg, 2);
    ASSERT_TRUE(image.has_value()) << image.error().text();
    auto view = ImageView::create(*image);
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(view);
    B(view).centerX().install();
    B(view).centerY().install();
    root->layoutIfNeeded();
    // Centring gives x (320 - 48) / 2 = 136 and y (480 - 24) / 2 = 228.
    EXPECT_EQ(view->frame(), (Rect{136, 228, 48, 24}));

    // Held wider than its picture at a priority above its hugging.
    auto wish = B(view).width().plus(100).priority(300).install();
    root->layoutIfNeeded();
    EXPECT_EQ(view->frame().width(), 100);
    // Hugging at 400 now outranks the wish at 300, so the view returns to its picture's width
    // although the wish stays installed.
    view->setContentHuggingPriority(400, LayoutAxis::Horizontal);
    root->layoutIfNeeded();
    EXPECT_EQ(view->frame().width(), 48);
}

TEST_F(ContentLayout, baselines_ofDifferentFonts_aligned) {
    auto big = makeLabel("Setwave", 28);
    auto small = makeLabel("by someone", 12);
    root->addSubview(big);
    root->addSubview(small);
    B(big).left().plus(10).install();
    B(big).top().plus(100).install();
    B(small).left().to(big, Attribute::Right).plus(6).install();
    B(small).baseline().to(big).install();
    root->layoutIfNeeded();
    // Frames don't show baselines, so each is rebuilt as the top edge plus the offset from it. The
    // tolerance covers rounding to the half-point grid.
    double bigBaseline = big->frame().y() + big->firstBaselineOffsetFromTop();
    double smallBaseline = small->frame().y() + small->firstBaselineOffsetFromTop();
    EXPECT_NEAR(bigBaseline, smallBaseline, grid);
    EXPECT_GT(small->frame().y(), big->frame().y() + 5) << "the smaller text sits lower";
    EXPECT_TRUE(log.empty());
}

} // namespace
