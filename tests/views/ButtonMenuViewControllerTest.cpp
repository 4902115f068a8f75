/*
 * Checks a menu that unfolds above the button that opened it, with its own close button laid
 * exactly over that button. The test menu supplies numbered rows and records reported choices,
 * while the opener supplies the button's centre and records appearing and disappearing. Tests
 * present the menu from the root controller, step the virtual clock with settle, then read frames,
 * animation images and the two records. A choice is reported after the menu has gone, and closing
 * by the button reports nothing.
 */
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "support/RunLoopFixture.h"
#include "support/ui/UiDriver.h"
#include "views/ButtonMenuViewController.h"
#include "views/MenuTableViewCell.h"

#include <gtest/gtest.h>

namespace quoravel::views {
namespace {

using namespace platform::ui;

// The menu is its own data source. Rows are generated from their index, with text such as "Row 1"
// and identifier "row_1", so a tap on an identifier can be compared directly with the zero-based
// index in reported.
class TestButtonMenu : public ButtonMenuViewController, public MenuViewControllerDataSource {
public:
    explicit TestButtonMenu(long items) : ButtonMenuViewController(ShowCancel::Yes), items(items) {}
    long menuViewControllerNumberOfItems(MenuViewController&) override { return items; }
    std::shared_ptr<const MenuViewControllerItem> menuViewControllerItemForIndex(MenuViewController&, long index) override {
        return std::make_shared<MenuViewControllerItem>(nullptr, "Row " + std::to_string(index),
                                                        MenuViewControllerItem::Enabled::Yes,
                                                        "row_" + std::to_string(index));
    }
    void menuViewControllerDismissedWithItemAtIndex(long index) override { reported.push_back(index); }
    long items;
    std::vector<long> reported;
};

// Plays the part of the screen that owns the opening button. Changing centre moves the button as
// the menu sees it, and events keeps the order of the two notifications.
class Opener : public ButtonMenuViewControllerDelegate {
public:
    Point buttonMenuViewControllerCloseButtonCenter(ButtonMenuViewController&) override { return centre; }
    void buttonMenuViewControllerDidDisappear(ButtonMenuViewController&) override { events.push_back("gone"); }
    void buttonMenuViewControllerWillAppear(ButtonMenuViewController&) override { events.push_back("coming"); }
    Point centre{60, 600};
    std::vector<std::string> events;
};

class ButtonMenuTest : public test::RunLoopFixture {
protected:
    ButtonMenuTest() {
        Screen::resetMain();
        // The bounds must be set before the window is created, because the window takes its size
        // from them on the next line.
        Screen::main().bounds = {0, 0, 375, 667};
        window = Window::create(Screen::main().bounds);
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        // The driver needs an existing window, so it is built here and not in a member
        // initialiser, where window would still be null.
        driver = std::make_unique<test::ui::UiDriver>(window, loop());
    }
    ~ButtonMenuTest() override {
        Application::resetShared();
        Screen::resetMain();
    }
    // The menu is set up after construction because it hands out a shared pointer to itself as
    // data source, which needs an owner first. Without an opener no delegate is set, and the menu
    // has no button to align to.
    std::shared_ptr<TestButtonMenu> make(long items, bool withOpener = true) {
        auto menu = std::make_shared<TestButtonMenu>(items);
        menu->setUpPresentation();
        menu->setDataSource(menu);
        if (withOpener)
            menu->setDelegate(opener);
        return menu;
    }
    void settle(double seconds) {
        advanceSeconds(seconds);
        drain();
        drain();
        window->layoutIfNeeded();
    }

    std::shared_ptr<Window> window;
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    std::unique_ptr<test::ui::UiDriver> driver;
    std::shared_ptr<Opener> opener = std::make_shared<Opener>();
};

// Opening runs through pictures 01 to 10. Closing runs from 09 back to 01, because 10 is already
// on show when it starts. Both take 0.2 seconds, so a frame lasts 0.02 seconds on opening and
// slightly longer on closing.
TEST_F(ButtonMenuTest, frames_tenOpeningThenNineClosing_eachOnceInAFifthOfASecond) {
    auto menu = make(3);
    root->present(menu, Animated::Yes);
    drain();
    const auto& button = menu->closeButton();
    ASSERT_EQ(button->animationImages().size(), 10u);
    EXPECT_EQ(button->animationImages().front(), Image::named("Menu Animation 01"));
    EXPECT_EQ(button->animationImages().back(), Image::named("Menu Animation 10"));
    EXPECT_EQ(button->animationDuration(), 0.2);
    EXPECT_EQ(button->animationRepeatCount(), 1);
    EXPECT_TRUE(button->isAnimating());
    advanceSeconds(0.1);
    EXPECT_NE(button->displayedImage(), Image::named("Menu Animation 10"));
    // The rows unfold upwards out of a strip just above the button.
    const double rising = menu->tableView()->layer().presentation().bounds.height();
    // Three items and Cancel make four rows of 51, or 204 points. Half-way through, the height
    // must have left its start but still be at least 10 points short of that, so it lies between 1
    // and 194.
    EXPECT_GT(rising, 1);
    EXPECT_LT(rising, 3 * 51 + 51 - 10);
    settle(0.5);
    EXPECT_FALSE(button->isAnimating());
    // After the single run the last picture stays, so the button does not fall back to an earlier
    // one.
    EXPECT_EQ(button->displayedImage(), Image::named("Menu Animation 10"));
    EXPECT_EQ(button->accessibilityIdentifier(), "full_player_menu_close_button");

    menu->closeButtonPressed();
    drain();
    ASSERT_EQ(button->animationImages().size(), 9u);
    EXPECT_EQ(button->animationImages().front(), Image::named("Menu Animation 09"));
    EXPECT_EQ(button->animationImages().back(), Image::named("Menu Animation 01"));
    EXPECT_EQ(button->animationDuration(), 0.2);
    EXPECT_TRUE(button->isAnimating());
    settle(0.5);
    EXPECT_EQ(button->displayedImage(), Image::named("Menu Animation 01"));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_TRUE(menu->reported.empty());
}

// The button is 44 points square, so its left edge is the centre less 22, and the table starts
// there. Its bottom edge is 10 points above the button: for a centre at y 600 the button's top is
// 578 and the table ends at 568.
TEST_F(ButtonMenuTest, layout_onTheOpeningButton_leftAligned_rightMarginOrAtMost328Wide) {
    struct Case {
        Point centre;
        double expectedWidth;
    };
    // 375-point screen: margin 30, so the right edge lies at most at 342.
    const Case cases[] = {
        {{60, 600}, 328},         // 38 … 342 would be 304: fits, but ≤ 328 holds anyway
        {{22, 600}, 328},         // 0 … 342 would be 342: capped at 328
        {{200, 600}, 342 - 178},  // 178 … 342
    };
    for (const auto& c : cases) {
        opener->centre = c.centre;
        auto menu = make(3);
        root->present(menu, Animated::Yes);
        settle(0.6);
        EXPECT_EQ(menu->mainMargin(), 30);
        const Rect button = menu->closeButton()->frame();
        EXPECT_EQ(button.size, (Size{44, 44}));
        EXPECT_EQ(button.midX(), c.centre.x);
        EXPECT_EQ(button.midY(), c.centre.y);
        const Rect table = menu->tableView()->frame();
        EXPECT_NEAR(table.minX(), button.minX(), 0.01);
        EXPECT_NEAR(table.maxY(), button.minY() - 10, 0.01);
        // The table's expected width is an upper bound, further limited by the room up to 342. The
        // first case gives min(328, 342 - 38) = 304, the second min(328, 342 - 0) = 328 and the
        // third 164.
        EXPECT_NEAR(table.width(), std::min(c.expectedWidth, 342 - button.minX()), 0.01) << c.centre.x;
        EXPECT_NEAR(table.height(), 4 * 51, 0.26);
        EXPECT_FALSE(menu->tableView()->isScrollEnabled());
        EXPECT_TRUE(menu->tableView()->clipsToBounds());
        EXPECT_EQ(menu->tableView()->layer().cornerRadius(), 2);
        menu->dismiss(Animated::No);
        settle(0.1);
    }
    // Three rounds must give strictly alternating pairs, so a menu has left before the next one
    // appears and no notification is sent twice.
    EXPECT_EQ(opener->events, (std::vector<std::string>{"coming", "gone", "coming", "gone", "coming", "gone"}));
}

TEST_F(ButtonMenuTest, heightRule_threeQuartersOfTheView) {
    // 667 × 0.75 = 500.25: nine rows (459) fit, ten (510) scroll.
    for (auto [items, height, scrolls] : {std::tuple{8L, 459.0, false}, std::tuple{9L, 500.25, true}}) {
        // A low button leaves room for the tallest table: its top is at 618, the table ends at
        // 608, and 500.25 points still fit above that.
        opener->centre = {60, 640};
        auto menu = make(items);
        root->present(menu, Animated::Yes);
        settle(0.6);
        EXPECT_NEAR(menu->tableView()->frame().height(), height, 0.26) << items;
        // The item count leaves out Cancel, so 8 items make nine rows and 9 items make ten.
        EXPECT_EQ(menu->tableView()->isScrollEnabled(), scrolls) << items;
        menu->dismiss(Animated::No);
        settle(0.1);
    }
}

TEST_F(ButtonMenuTest, tapOnTheCloseButton_dismissesWithoutAChoice_rowTapReportsAfterwards) {
    auto menu = make(2);
    root->present(menu, Animated::Yes);
    settle(0.6);
    ASSERT_TRUE(driver->tap("full_player_menu_close_button"));
    settle(0.6);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_TRUE(menu->reported.empty());

    auto again = make(2);
    root->present(again, Animated::Yes);
    settle(0.6);
    ASSERT_TRUE(driver->tap("row_1"));
    drain();
    // The menu is still on its way out here. A report at this point would let the chosen action
    // run while the menu is still presented.
    EXPECT_TRUE(again->reported.empty());
    settle(0.6);
    EXPECT_EQ(again->reported, (std::vector<long>{1}));
}

// With nobody to ask for a centre, the button keeps the origin and the table still aligns with its
// left edge.
TEST_F(ButtonMenuTest, withoutADelegate_theButtonStaysTopLeft) {
    auto menu = make(2, false);
    root->present(menu, Animated::Yes);
    settle(0.6);
    EXPECT_EQ(menu->closeButton()->frame().origin, (Point{0, 0}));
    EXPECT_NEAR(menu->tableView()->frame().minX(), 0, 0.01);
}

TEST_F(ButtonMenuTest, rotation_hidesThenFollowsTheOpeningButton) {
    auto menu = make(2);
    root->present(menu, Animated::Yes);
    settle(0.6);
    // The rotation callbacks are called directly, in the order a real rotation would use. The
    // first hides both views while their old position is stale, and the second asks the opener for
    // its centre again before showing them.
    menu->willRotateToInterfaceOrientation(InterfaceOrientation::LandscapeLeft, 0.3);
    EXPECT_EQ(menu->closeButton()->alpha(), 0);
    EXPECT_EQ(menu->tableView()->alpha(), 0);
    opener->centre = {500, 300};
    menu->didRotateFromInterfaceOrientation(InterfaceOrientation::Portrait);
    EXPECT_EQ(menu->closeButton()->center(), (Point{500, 300}));
    EXPECT_EQ(menu->closeButton()->alpha(), 1);
    EXPECT_EQ(menu->tableView()->alpha(), 1);
    // The new left edge is 500 - 22 = 478. The button's top is 300 - 22 = 278, less the gap of 10
    // gives 268.
    EXPECT_NEAR(menu->tableView()->frame().minX(), 478, 0.01);
    EXPECT_NEAR(menu->tableView()->frame().maxY(), 268, 0.01);
}

} // namespace
} // namespace quoravel::views
