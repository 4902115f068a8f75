/*
 * Lays out a real tab bar at phone widths and checks both its geometry and its drawn pixels.
 * showTabs sizes the screen and window, builds one child controller per tab and forces a layout;
 * the tests then look the buttons up by the identifiers it gave them. Titles and icons are checked
 * by frame and font size, and the icons' tint by counting bright pixels in a snapshot of the bar.
 */
#include "ControllerTestSupport.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageEffects.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/controllers/TabBar.h"
#include "platform/ui/controllers/TabBarButton.h"
#include "platform/ui/controllers/TabBarController.h"

#include <cmath>

namespace quoravel::platform::ui {
namespace {

using test::ui::ControllerFixture;

struct Tab {
    const char* title;
    const char* image;
};

// A tab bar controller on a phone screen `width` points wide, tinted as the
// debug screens tint theirs: white on a dark slate bar.
class TabBarLayoutTest : public ControllerFixture {
protected:
    std::shared_ptr<TabBarController> showTabs(double width, const std::vector<Tab>& tabs) {
        // Screen and window get their size before the controller is shown, so the bar is laid out
        // for this width from the start.
        Screen::main().bounds = {0, 0, width, 667};
        window->setFrame(Screen::main().bounds);
        auto controller = std::make_shared<TabBarController>();
        std::vector<std::shared_ptr<ViewController>> children;
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            auto child = std::make_shared<ViewController>();
            child->tabBarItem().title = tabs[i].title;
            child->tabBarItem().image = Image::named(tabs[i].image);
            // tab() and the driver's tap find the buttons by this identifier, so the three must
            // agree on its form: "tab_" and the index from 0.
            child->tabBarItem().accessibilityIdentifier = "tab_" + std::to_string(i);
            children.push_back(std::move(child));
        }
        controller->setViewControllers(std::move(children));
        controller->tabBar().setBarTintColor(Color{0x34 / 255.0, 0x49 / 255.0, 0x5e / 255.0, 1});
        controller->tabBar().setTintColor(Color::white());
        controller->tabBar().setTranslucent(false);
        show(controller);
        // The tests read frames as soon as this returns, so a layout left pending would give them
        // stale numbers.
        window->layoutIfNeeded();
        return controller;
    }
    std::shared_ptr<TabBarButton> tab(std::size_t i) {
        // Gives null when no view has the identifier, or when the one found is not a TabBarButton.
        return std::dynamic_pointer_cast<TabBarButton>(window->viewWithAccessibilityIdentifier("tab_" + std::to_string(i)));
    }
    // How many pixels of the bar's drawing under the tab's icon are nearly
    // white.
    static int brightIconPixels(TabBar& bar, TabBarButton& button) {
        auto shot = ImageEffects::snapshot(bar);
        // With no snapshot the answer is -1, which fails both kinds of check made on it, more than
        // 10 and exactly 0, so a failed drawing can't pass for an icon without white.
        if (!shot)
            return -1;
        // The icon's rectangle is moved into the bar's coordinates, as the snapshot is of the
        // whole bar, and then scaled from points to pixels. At scale 2, an icon from x 10 to 35
        // covers pixels 20 to 69.
        const Rect icon = button.imageView()->convertRectTo(button.imageView()->bounds(), &bar);
        int bright = 0;
        const double s = shot->scale();
        for (int y = static_cast<int>(icon.minY() * s); y < static_cast<int>(icon.maxY() * s); ++y)
            for (int x = static_cast<int>(icon.minX() * s); x < static_cast<int>(icon.maxX() * s); ++x) {
                const Color c = shot->pixel(x, y);
                // All three channels must pass, which leaves room for slightly soft edges. The
                // bar's own colour is far below the limit, at about 0.20, 0.29 and 0.37, so
                // background pixels don't count.
                if (c.red > 0.85 && c.green > 0.85 && c.blue > 0.85)
                    ++bright;
            }
        return bright;
    }
};

const std::vector<Tab> debugTabs = {
    {"Cache Inspector", "Icon Listen Later"},
    {"Debug Player", "Icon Play Queue"},
    {"Download Manager", "Icon Uploads"},
};

TEST_F(TabBarLayoutTest, phoneTabs_showTheirIconAboveTheirWholeTitle_centredInTheTab) {
    struct Case {
        double width;
        std::vector<Tab> tabs;
    };
    // Shared evenly, 375 points give three tabs 125 each, while 320 points give five tabs just 64
    // each.
    const Case cases[] = {
        {375, debugTabs},
        {320, debugTabs},
        // Five tabs on the narrowest phone: long titles shrink rather than
        // lose letters.
        {320,
         {{"Cache Inspector", "Icon Listen Later"},
          {"Debug Player", "Icon Play Queue"},
          {"Download Manager", "Icon Uploads"},
          {"Listening History", "Icon Listen Later"},
          {"Recommendations", "Icon Play Queue"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " pt, " + std::to_string(c.tabs.size()) + " tabs");
        auto controller = showTabs(c.width, c.tabs);
        const Rect bar = controller->tabBar().frame();
        EXPECT_EQ(bar.height(), TabBar::barHeight);
        EXPECT_EQ(bar.width(), c.width);
        for (std::size_t i = 0; i < c.tabs.size(); ++i) {
            SCOPED_TRACE(c.tabs[i].title);
            auto button = tab(i);
            ASSERT_TRUE(button);
            const Rect item = button->bounds();
            const Rect image = button->imageView()->frame();
            const Label& title = *button->titleLabel();
            EXPECT_EQ(title.text(), c.tabs[i].title);
            // An empty image or title would satisfy the position checks below without showing
            // anything.
            ASSERT_GT(image.height(), 0);
            ASSERT_GT(title.frame().height(), 0);

            EXPECT_LE(image.maxY(), title.frame().minY()) << "the icon sits above the title";
            EXPECT_NEAR(image.midX(), item.midX(), 0.5);
            EXPECT_NEAR(title.frame().midX(), item.midX(), 0.5);
            EXPECT_GE(image.minY(), 0);
            EXPECT_LE(title.frame().maxY(), item.height()) << "both inside the bar";
            // The intrinsic width is what the text needs in its present font. If it were wider
            // than the label, letters would be cut off; the last check puts a floor under how far
            // the font may shrink to avoid that.
            EXPECT_LE(title.intrinsicContentSize().width, title.frame().width()) << "the whole title shows";
            EXPECT_LE(title.frame().width(), item.width());
            EXPECT_GE(title.font().pointSize(), TabBarButton::minimumTitleFontSize);
        }
    }
}

// Shrinking is for titles that don't fit. At this width the three debug titles do, so a smaller
// font here would mean that it sets in too early.
TEST_F(TabBarLayoutTest, debugTabsAt375_keepTheUsualTitleSize) {
    showTabs(375, debugTabs);
    for (std::size_t i = 0; i < debugTabs.size(); ++i)
        EXPECT_EQ(tab(i)->titleLabel()->font().pointSize(), TabBarButton::titleFontSize) << debugTabs[i].title;
}

TEST_F(TabBarLayoutTest, blackIcons_onADarkBar_drawInTheTabsColour) {
    auto controller = showTabs(375, debugTabs);
    ASSERT_EQ(controller->selectedIndex(), 0u);
    // The same two buttons are kept across the tap, so the second half proves that a change of
    // selection recolours the existing buttons, both the one gaining the tint and the one losing
    // it.
    auto selected = tab(0), other = tab(1);
    auto& bar = controller->tabBar();
    EXPECT_EQ(selected->titleLabel()->textColor(), Color::white());
    EXPECT_NE(other->titleLabel()->textColor(), Color::white());
    // The icons are black shapes; the bar shows them white when selected,
    // so the selected icon has white pixels and the others none.
    EXPECT_GT(brightIconPixels(bar, *selected), 10);
    EXPECT_EQ(brightIconPixels(bar, *other), 0);

    ASSERT_TRUE(driver->tap("tab_1"));
    EXPECT_EQ(controller->selectedIndex(), 1u);
    EXPECT_EQ(other->titleLabel()->textColor(), Color::white());
    EXPECT_GT(brightIconPixels(bar, *other), 10);
    EXPECT_EQ(brightIconPixels(bar, *selected), 0);
}

} // namespace
} // namespace quoravel::platform::ui
