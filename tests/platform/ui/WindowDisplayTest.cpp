/*
 * Builds a small view tree in a window and checks what the window passes to its display observer
 * when views, layers and animations change. The observer counts the reports and keeps each as a
 * layer with an optional area, given in that layer's coordinates, so tests can ask whether
 * anything was told and where. Another observer follows views entering the window. Setup and
 * earlier steps can report too, so counts and records are cleared just before the change under
 * test.
 */
#include "platform/graphics/Image.h"
#include "platform/ui/GradientLayer.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/animation/Animation.h"

#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace quoravel::platform;
using namespace quoravel::platform::ui;
using quoravel::test::RunLoopFixture;

namespace {

// A window tells whoever shows it when something it shows changed, and only
// then: a still window costs no redraws.
class WindowDisplayTest : public RunLoopFixture {
protected:
    WindowDisplayTest() {
        // The observer is in place before the tree is built, so building it may report as well;
        // that is why the count is zeroed at the end. The told list is not, and tests that read it
        // clear it first.
        window->setDisplayObserver([this](const Layer& layer, const std::optional<Rect>& area) {
            ++changes;
            told.push_back({&layer, area});
        });
        window->addSubview(box);
        box->addSubview(label);
        window->addSubview(hiddenBox);
        hiddenBox->setHidden(true);
        hiddenBox->addSubview(inHidden);
        window->layoutIfNeeded();
        changes = 0;
    }

    std::shared_ptr<Window> window = Window::create({0, 0, 320, 480});
    std::shared_ptr<View> box = View::create({10, 10, 100, 100});
    std::shared_ptr<Label> label = std::make_shared<Label>(Rect{0, 0, 100, 20});
    std::shared_ptr<View> hiddenBox = View::create({0, 200, 100, 100});
    std::shared_ptr<View> inHidden = View::create({0, 0, 50, 50});
    std::shared_ptr<View> offWindow = View::create({0, 0, 50, 50});
    int changes = 0;
    // Layers are held as bare addresses, for comparison only. No area means the change may show
    // anywhere; an empty area stands for a layout to come.
    std::vector<std::pair<const Layer*, std::optional<Rect>>> told;
};

} // namespace

TEST_F(WindowDisplayTest, visibleChanges_tellTheWindow_unseenOrUnchangedOnesDoNot) {
    struct Case {
        std::string name;
        std::function<void()> change;
        bool seen;
    };
    // The cases run in order on the same tree and lean on each other: a view is hidden before it
    // is shown again, and the view added is the one later taken out. The silent cases come first,
    // while hiddenBox is still hidden.
    const std::vector<Case> cases{
        {"same frame again", [&] { box->setFrame(box->frame()); }, false},
        {"same colour again", [&] { box->setBackgroundColor(box->backgroundColor()); }, false},
        {"same alpha again", [&] { box->setAlpha(box->alpha()); }, false},
        {"a change inside a hidden view", [&] { inHidden->setBackgroundColor(Color::black()); }, false},
        {"a move inside a hidden view", [&] { inHidden->setFrame({5, 5, 50, 50}); }, false},
        {"a view outside any window", [&] { offWindow->setBackgroundColor(Color::black()); }, false},
        {"a time that moves nothing", [&] { advanceSeconds(5); }, false},
        {"a background colour", [&] { box->setBackgroundColor(Color(1, 0, 0)); }, true},
        {"a move", [&] { box->setFrame({20, 10, 100, 100}); }, true},
        {"a label's text", [&] { label->setText("Now playing"); }, true},
        {"hiding a shown view", [&] { box->setHidden(true); }, true},
        {"showing it again", [&] { box->setHidden(false); }, true},
        {"fading to nothing", [&] { box->setAlpha(0); }, true},
        {"and back", [&] { box->setAlpha(1); }, true},
        {"showing the hidden view", [&] { hiddenBox->setHidden(false); }, true},
        {"a view added", [&] { box->addSubview(View::create({0, 0, 5, 5})); }, true},
        {"a view taken out", [&] { box->subviews().back()->removeFromSuperview(); }, true},
        {"a laid-out view's layout asked for", [&] { box->setNeedsLayout(); }, true},
        {"a gradient's colours", [&] {
             auto gradient = std::make_shared<GradientLayer>();
             box->layer().addSublayer(gradient);
             // Adding the sublayer can itself be reported, so the count is zeroed again and only
             // the new colours can raise it.
             changes = 0;
             gradient->setColors({Color::black(), Color::white()});
         }, true},
        {"an animation added", [&] {
             auto a = BasicAnimation::create("opacity");
             a->fromValue = 0.0;
             // No time passes in this case, so the fade is still running when it ends; the next
             // case moves the clock 1 s, past these 0.5 s.
             a->duration = 0.5;
             box->layer().addAnimation(a, "fade");
         }, true},
        {"the animation ending", [&] { advanceSeconds(1); }, true},
    };
    for (const auto& c : cases) {
        changes = 0;
        c.change();
        EXPECT_EQ(changes > 0, c.seen) << c.name << ": " << changes << " changes";
    }
}

TEST_F(WindowDisplayTest, viewsEnteringTheWindow_areToldOnceEachWithTheirSubviews) {
    std::vector<View*> entered;
    window->setViewEnteredObserver([&](View& view) { entered.push_back(&view); });
    auto container = View::create({0, 0, 10, 10});
    auto inner = View::create({0, 0, 5, 5});
    container->addSubview(inner);
    EXPECT_TRUE(entered.empty()) << "not in the window yet";
    box->addSubview(container);
    EXPECT_EQ(entered, (std::vector<View*>{container.get(), inner.get()}));
    entered.clear();
    container->addSubview(View::create());
    box->addSubview(container); // a reorder among siblings: nothing enters
    // The one entry is the view just put into the container, which was already in the window;
    // adding the container again adds none.
    EXPECT_EQ(entered.size(), 1u);
    container->removeFromSuperview();
    EXPECT_EQ(entered.size(), 1u) << "leaving is not entering";
}

TEST_F(WindowDisplayTest, aNewPictureTintOrMove_tellsOnlyWhereItPaints_anAnimatedMoveTellsNoArea) {
    auto picture = [](int width, int height) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(width * height * 4), 255);
        return ui::Image::fromBitmap(*quoravel::platform::Image::fromRgba(width, height, std::move(px)), 1);
    };
    auto icon = ImageView::create(Rect{30, 40, 8, 5});
    box->addSubview(icon);
    // A larger picture drawn centred reaches out of the bounds: that is where it paints.
    icon->setContentMode(ContentMode::Center);
    icon->setImage(picture(12, 9));
    window->layoutIfNeeded();
    told.clear();
    icon->setImage(picture(12, 9));
    ASSERT_FALSE(told.empty());
    for (const auto& [layer, area] : told) {
        EXPECT_EQ(layer, &icon->layer());
        ASSERT_TRUE(area) << "a new picture tells its area";
        // In the icon's own coordinates: 12 by 9 centred in 8 by 5 starts at (8 - 12) / 2 = -2 and
        // (5 - 9) / 2 = -2.
        EXPECT_EQ(*area, (Rect{-2, -2, 12, 9}));
    }
    told.clear();
    icon->setTintColor(Color(1, 0, 0));
    icon->setImage(picture(12, 9));
    for (const auto& [layer, area] : told)
        EXPECT_TRUE(area) << "a picture or its tint only";

    // A move tells where it was and is, in the place it moves in.
    told.clear();
    icon->setFrame({31, 40, 8, 5});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.back().first, &box->layer());
    ASSERT_TRUE(told.back().second);
    // The picture reaches 2 past the icon on each side, so in the box it covered x 28 to 40 and
    // now covers 29 to 41, with y 38 to 47 both times. The area must hold both places, or the old
    // one would not be redrawn; a larger area passes too.
    const Rect moved = *told.back().second;
    EXPECT_LE(moved.minX(), 28);
    EXPECT_GE(moved.maxX(), 41);
    EXPECT_LE(moved.minY(), 38);
    EXPECT_GE(moved.maxY(), 47);
    // A shape may paint anywhere: its move does too.
    auto shape = std::make_shared<ShapeLayer>();
    shape->setPath(Path::roundedRect({-40, -40, 200, 200}, 0));
    icon->layer().addSublayer(shape);
    told.clear();
    icon->setFrame({32, 40, 8, 5});
    ASSERT_FALSE(told.empty());
    EXPECT_FALSE(told.back().second);
    shape->removeFromSuperlayer();
    // So does a new size, and a new origin of the bounds (a scroll), which
    // moves what lies inside.
    for (auto change : {std::function<void()>([&] { icon->setFrame({32, 40, 20, 15}); }),
                        std::function<void()>([&] { icon->setBounds({0, 6, 20, 15}); })}) {
        // For the first change, the old picture covered x 30 to 42 and y 38 to 47, and the new
        // frame covers 32 to 52 and 40 to 55; the limits below are the two joined.
        told.clear();
        change();
        ASSERT_FALSE(told.empty());
        for (const auto& [layer, area] : told) {
            ASSERT_TRUE(area) << "not anywhere";
            if (area->isEmpty())
                continue; // a layout to come
            EXPECT_EQ(layer, &box->layer());
            EXPECT_LE(area->minX(), 30);
            EXPECT_GE(area->maxX(), 52);
            EXPECT_LE(area->minY(), 38);
            EXPECT_GE(area->maxY(), 55);
        }
    }
    // An animated move is presented elsewhere than the model says: anywhere.
    View::animate(1.0, [&] { icon->setFrame({60, 40, 8, 5}); });
    told.clear();
    icon->setFrame({62, 40, 8, 5});
    ASSERT_FALSE(told.empty());
    EXPECT_FALSE(told.back().second);
    advanceSeconds(2);

    told.clear();
    box->setHidden(true);
    // Hiding a shown view is itself reported, so that is cleared away before the picture changes.
    told.clear();
    icon->setImage(picture(10, 10));
    EXPECT_TRUE(told.empty()) << "nothing a hidden view shows";
}
