/*
 * Checks the menu that rises from the bottom edge: its height, its animations, the look of its
 * rows and the moment a choice is reported. A test first calls showScreen, which builds the
 * window, root controller and driver, then makes a menu and presents it. The menu asks its data
 * source for rows and adds Cancel if wanted. A tap on an enabled row starts the dismissal, and the
 * index is reported once that has ended, whereas Cancel and the dimmed background report nothing.
 */
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "support/RunLoopFixture.h"
#include "support/ui/UiDriver.h"
#include "views/MenuTableViewCell.h"
#include "views/MenuViewController.h"

#include <gtest/gtest.h>

namespace quoravel::views {
namespace {

using namespace platform::ui;

// A menu that is its own data source, as every menu of the app is.
class TestMenu : public MenuViewController, public MenuViewControllerDataSource {
public:
    TestMenu(ShowCancel cancel, std::vector<std::shared_ptr<const MenuViewControllerItem>> items)
        : MenuViewController(cancel), items(std::move(items)) {}
    // The menu can be given to itself as data source once a shared pointer owns it, so this cannot
    // be done in the constructor. Tests should make their menus here.
    static std::shared_ptr<TestMenu> make(ShowCancel cancel, std::vector<std::shared_ptr<const MenuViewControllerItem>> items) {
        auto menu = std::make_shared<TestMenu>(cancel, std::move(items));
        menu->setUpPresentation();
        menu->setDataSource(menu);
        return menu;
    }
    long menuViewControllerNumberOfItems(MenuViewController&) override { return static_cast<long>(items.size()); }
    std::shared_ptr<const MenuViewControllerItem> menuViewControllerItemForIndex(MenuViewController&, long index) override {
        // An index out of range throws, so a menu that asked for the Cancel row as if it were an
        // item would fail the test.
        return items.at(static_cast<std::size_t>(index));
    }
    void menuViewControllerDismissedWithItemAtIndex(long index) override {
        reported.push_back(index);
        // Notes whether the menu was still presented at the moment of the report, which cannot be
        // told afterwards.
        wasPresentedWhenReported = presentingViewController() != nullptr;
    }
    std::vector<std::shared_ptr<const MenuViewControllerItem>> items;
    std::vector<long> reported;
    // Starts as true so that a report that never came cannot pass for one made after the
    // dismissal.
    bool wasPresentedWhenReported = true;
};

// The identifier is the text with "item_" before it, spaces kept, so tests can find a row by its
// visible text.
std::shared_ptr<const MenuViewControllerItem> item(const std::string& text, bool enabled = true, bool checked = false) {
    return std::make_shared<MenuViewControllerItem>(
        nullptr, text, enabled ? MenuViewControllerItem::Enabled::Yes : MenuViewControllerItem::Enabled::No,
        "item_" + text, checked ? MenuViewControllerItem::Checked::Yes : MenuViewControllerItem::Checked::No);
}

class MenuViewControllerTest : public test::RunLoopFixture {
protected:
    ~MenuViewControllerTest() override {
        Application::resetShared();
        Screen::resetMain();
    }
    // Must run before present or any use of the driver, which are null until then. The screen
    // bounds come first because the window is sized from them. A further call replaces window,
    // root and driver together, so the driver never points at an old window.
    void showScreen(Size size) {
        Screen::main().bounds = {0, 0, size.width, size.height};
        window = Window::create(Screen::main().bounds);
        root = std::make_shared<ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        driver = std::make_unique<test::ui::UiDriver>(window, loop());
    }
    // Half a second outlasts the 0.3 second presentation, so the menu is at rest on return.
    void present(const std::shared_ptr<MenuViewController>& menu) {
        root->present(menu, Animated::Yes);
        settle(0.5);
    }
    void settle(double seconds) {
        advanceSeconds(seconds);
        drain();
        drain();
    }
    std::vector<std::shared_ptr<const MenuViewControllerItem>> rows(int count) {
        std::vector<std::shared_ptr<const MenuViewControllerItem>> list;
        for (int i = 0; i < count; ++i)
            list.push_back(item("Row " + std::to_string(i)));
        return list;
    }

    std::shared_ptr<Window> window;
    std::shared_ptr<ViewController> root;
    std::unique_ptr<test::ui::UiDriver> driver;
};

TEST_F(MenuViewControllerTest, heightRule_eightRowsFit_nineScrollAtFourFifths) {
    // Rows are 51 points high and the table may take four fifths of the screen. On 568 points the
    // limit is 454.4: seven items and Cancel need 408 and fit, eight need 459 and scroll. On 768
    // points the limit is 614.4: twelve rows need 612 and fit, thirteen need 663.
    struct Case {
        Size screen;
        int items;
        double height;
        bool scrolls;
    };
    const Case cases[] = {
        {{320, 568}, 7, 408, false},  // 7 items + Cancel: 408 < 454.4
        {{320, 568}, 8, 454.4, true}, // 459 rows
        {{1024, 768}, 11, 612, false},
        {{1024, 768}, 12, 614.4, true}, // 663 ≥ 614.4
    };
    for (const auto& c : cases) {
        showScreen(c.screen);
        auto menu = TestMenu::make(MenuViewController::ShowCancel::Yes, rows(c.items));
        present(menu);
        const Rect table = menu->tableView()->frame();
        EXPECT_NEAR(table.height(), c.height, 0.26) << c.items; // frames snap to device pixels
        EXPECT_EQ(menu->tableView()->isScrollEnabled(), c.scrolls) << c.items;
        EXPECT_NEAR(table.maxY(), c.screen.height, 0.01);
        // The width stops at 768 and the table stays centred, so on a screen 1024 wide it runs
        // from 128 to 896.
        EXPECT_NEAR(table.width(), std::min(c.screen.width, 768.0), 0.01);
        EXPECT_NEAR(table.midX(), c.screen.width / 2, 0.01);
        menu->dismiss(Animated::No);
        settle(0.1);
        // Drops the shared application state before the next round brings its own screen and
        // window.
        Application::resetShared();
    }
}

TEST_F(MenuViewControllerTest, presentation_springsUpInPointThreeSeconds_dimFadesIn) {
    showScreen({375, 667});
    auto menu = TestMenu::make(MenuViewController::ShowCancel::Yes, rows(2));
    root->present(menu, Animated::Yes);
    EXPECT_TRUE(menu->animationIsPresenting());
    EXPECT_EQ(menu->transitionDuration(nullptr), 0.3);
    drain();
    advanceSeconds(0.04);
    const double early = menu->tableView()->layer().presentation().position.y;
    // Two items and Cancel are 153 points high, so the table rests with its top at 514. A layer's
    // position is its centre, here 514 + 76.5 = 590.5, and at this early moment it must still be
    // more than 20 points lower.
    EXPECT_GT(early, 667 - 153 + 76.5 + 20); // still rising
    EXPECT_GT(menu->backgroundView()->layer().presentation().opacity, 0.05);
    EXPECT_LT(menu->backgroundView()->layer().presentation().opacity, 0.9);
    settle(0.3);
    EXPECT_NEAR(menu->tableView()->frame().minY(), 667 - 153, 0.01);
    EXPECT_EQ(menu->backgroundView()->alpha(), 1);
    EXPECT_EQ(menu->presenting(), root.get());
    // The screen underneath stays.
    EXPECT_EQ(root->view()->window(), window.get());
}

TEST_F(MenuViewControllerTest, rows_cancelLast_identifiers_andTheLastRowHasNoLine) {
    showScreen({375, 667});
    auto menu = TestMenu::make(MenuViewController::ShowCancel::Yes,
                               {item("Add to Play Queue"), item("Disabled", false), item("Checked", true, true)});
    present(menu);
    auto cancel = driver->find<MenuTableViewCell>("menu_close");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->textLabel()->text(), "Cancel");
    // The label has an identifier of its own, made from the text with spaces turned into
    // underscores. The cell keeps the one given by the item, so "Add to Play Queue" can be found
    // under two names.
    EXPECT_EQ(cancel->textLabel()->accessibilityIdentifier(), "queue_Cancel_button");
    EXPECT_TRUE(cancel->imageView()->image());
    // The line separates a row from the next one, so the last row hides it.
    EXPECT_TRUE(cancel->border()->isHidden());
    auto first = driver->find<MenuTableViewCell>("item_Add to Play Queue");
    ASSERT_TRUE(first);
    EXPECT_TRUE(driver->find("queue_Add_to_Play_Queue_button"));
    EXPECT_FALSE(first->border()->isHidden());
    auto disabled = driver->find<MenuTableViewCell>("item_Disabled");
    ASSERT_TRUE(disabled);
    // A disabled row is recognised by its text, drawn at an alpha of 0.3.
    EXPECT_NEAR(disabled->textLabel()->textColor().alpha, 0.3, 1e-9);
    auto checked = driver->find<MenuTableViewCell>("item_Checked");
    ASSERT_TRUE(checked);
    EXPECT_TRUE(checked->checkView()->image());
    EXPECT_FALSE(first->checkView()->image());
}

TEST_F(MenuViewControllerTest, choice_reportedOnlyAfterTheDismissal) {
    showScreen({375, 667});
    auto menu = TestMenu::make(MenuViewController::ShowCancel::Yes, {item("One"), item("Two"), item("Off", false)});
    present(menu);
    // The driver can tap a disabled row, but the menu ignores it: nothing is reported and the menu
    // stays presented.
    ASSERT_TRUE(driver->tap("item_Off"));
    settle(0.5);
    EXPECT_TRUE(menu->reported.empty());
    EXPECT_EQ(menu->presentingViewController(), root.get());

    ASSERT_TRUE(driver->tap("item_Two"));
    EXPECT_TRUE(menu->reported.empty());
    // The duration depends on the direction: 0.3 seconds while presenting, 0.2 once the dismissal
    // has begun.
    EXPECT_EQ(menu->transitionDuration(nullptr), 0.2);
    // Half-way through the dismissal there must be no report yet. After 0.3 seconds in total it
    // has ended and the report is in.
    settle(0.1);
    EXPECT_TRUE(menu->reported.empty());
    settle(0.2);
    ASSERT_EQ(menu->reported, std::vector<long>{1});
    EXPECT_FALSE(menu->wasPresentedWhenReported);
    EXPECT_EQ(menu->backgroundView()->alpha(), 0);
}

TEST_F(MenuViewControllerTest, cancelAndBackground_dismissWithoutReport) {
    showScreen({375, 667});
    for (const char* target : {"menu_close", "menu_background"}) {
        auto menu = TestMenu::make(MenuViewController::ShowCancel::Yes, {item("One")});
        present(menu);
        // The background is hit by position. One item and Cancel take 102 points at the bottom, so
        // the table starts at 565 and a tap at y 50 lands well above it.
        if (std::string(target) == "menu_background")
            ASSERT_TRUE(driver->tapAt({187, 50}));
        else
            ASSERT_TRUE(driver->tap(target));
        settle(0.5);
        EXPECT_TRUE(menu->reported.empty()) << target;
        EXPECT_EQ(root->presentedViewController(), nullptr) << target;
    }
}

// A menu shown without a data source counts as empty instead of ending the process.
TEST_F(MenuViewControllerTest, noDataSource_countsNoItems) {
    showScreen({375, 667});
    for (auto cancel : {MenuViewController::ShowCancel::Yes, MenuViewController::ShowCancel::No}) {
        // The plain base class is used, and no data source is set. Cancel does not come from the
        // data source and so still appears; without it the table has no rows and a height of zero.
        auto menu = std::make_shared<MenuViewController>(cancel);
        menu->setUpPresentation();
        present(menu);
        const long rows = cancel == MenuViewController::ShowCancel::Yes ? 1 : 0;
        EXPECT_EQ(menu->rowCount(), rows);
        EXPECT_NEAR(menu->tableView()->frame().height(), 51.0 * rows, 0.01);
        if (rows) {
            EXPECT_TRUE(driver->find("menu_close"));
        }
        menu->dismiss(Animated::No);
        settle(0.1);
    }
}

// The last argument is the toggle's state and goes to toggleSelected. It must not reach checked,
// or the row would show a tick as well.
TEST(MenuItemTest, toggleItem_isNeverChecked) {
    MenuViewControllerToggleItem toggle(nullptr, "Add to Listen Later", "Remove from Listen Later",
                                        MenuViewControllerItem::Enabled::Yes, "listen_later", true);
    EXPECT_FALSE(toggle.checked());
    EXPECT_TRUE(toggle.toggleSelected());
}

} // namespace
} // namespace quoravel::views
