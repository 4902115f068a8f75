/*
 * Pictures the single views and menus on their own, without a server or a whole application, in
 * the folder "views". Menus, toasts and the popup appear in a window over a plain backdrop, while
 * the small controls are laid out on a board that is drawn directly. The run loop fixture's
 * virtual clock decides how far an animation has come: a short advance catches it under way, a
 * longer one shows its end. Two local menu classes supply their own items, so a test can present
 * them without outside data.
 */
#include "GallerySupport.h"

#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "support/RunLoopFixture.h"
#include "views/ButtonMenuViewController.h"
#include "views/FeedbackView.h"
#include "views/HexColor.h"
#include "views/LoadingView.h"
#include "views/MenuViewController.h"
#include "views/OpenFailureFeedback.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/services/SystemOpener.h"
#include "views/PlayPauseButton.h"
#include "views/PopupViewController.h"
#include "views/QVInfoBubble.h"
#include "views/QVMiniScrubber.h"
#include "views/QVActivityIndicator.h"
#include "views/QVScrubber.h"
#include "views/QVToggleButton.h"
#include "views/ScrollingLabel.h"
#include "views/SetwaveMenuViewController.h"
#include "views/UILabelWithPadding.h"

namespace quoravel::views {
namespace {

using namespace platform::ui;

class ViewsGallery : public test::RunLoopFixture {
protected:
    // The windows and screen used here are shared by the process, so both are put back for the
    // next test.
    ~ViewsGallery() override {
        Application::resetShared();
        Screen::resetMain();
    }
    // A stand-in screen under menus and toasts: a few coloured bands.
    static std::shared_ptr<ViewController> backdrop() {
        auto controller = std::make_shared<ViewController>();
        auto view = controller->view();
        view->setBackgroundColor(HexColor::literal("#eef2f5"));
        const char* colours[] = {"#52aad8", "#647a90", "#8A9dAB", "#52b54a"};
        // Bands start at 40, 130, 220 and 310 and are 70 high, which leaves gaps of 20; the
        // straight edges show how far a menu or toast lets the backdrop through.
        for (int i = 0; i < 4; ++i) {
            auto band = View::create({20, 40.0 + i * 90, 335, 70});
            band->setBackgroundColor(HexColor::literal(colours[i]));
            view->addSubview(band);
        }
        return controller;
    }
};

// A menu that is its own data source, with one row for each look: plain, checked, toggling and
// disabled.
class Menu : public MenuViewController, public MenuViewControllerDataSource {
public:
    Menu() : MenuViewController(ShowCancel::Yes) {}
    // Has to agree with the switch below: indices 0 to 2 have their own case, and index 3 falls to
    // the default.
    long menuViewControllerNumberOfItems(MenuViewController&) override { return 4; }
    std::shared_ptr<const MenuViewControllerItem> menuViewControllerItemForIndex(MenuViewController&, long index) override {
        using Item = MenuViewControllerItem;
        // Template rendering keeps only the icon's shape and takes its colour from the tint, so
        // the menu decides how the icon looks.
        auto icon = [](const char* name) { return Image::named(name)->withRenderingMode(Image::RenderingMode::AlwaysTemplate); };
        switch (index) {
        case 0: return std::make_shared<Item>(icon("Icon Share"), "Share", Item::Enabled::Yes, "more_share");
        case 1: return std::make_shared<Item>(icon("Icon Play Queue"), "Add to Play Queue", Item::Enabled::Yes, "more_add_to_queue", Item::Checked::Yes);
        // Carries two titles, one for each state of the toggle, where the other rows have a single
        // one.
        case 2: return std::make_shared<MenuViewControllerToggleItem>(icon("Icon Listen Later"), "Add to Listen Later", "Remove from Listen Later", Item::Enabled::Yes, "listen_later", true);
        default: return std::make_shared<Item>(icon("Icon Listen Later"), "Not available", Item::Enabled::No, "off");
        }
    }
    void menuViewControllerDismissedWithItemAtIndex(long) override {}
};

TEST_F(ViewsGallery, menusAndToasts) {
    QUORAVEL_GALLERY_FOLDER(folder, "views");
    auto window = Window::create(Screen::main().bounds);
    auto root = backdrop();
    window->setRootViewController(root);
    window->makeKeyAndVisible();

    auto menu = std::make_shared<Menu>();
    // Presentation style and data source are both set before present, since the menu needs its
    // rows by the time it appears.
    menu->setUpPresentation();
    menu->setDataSource(menu);
    root->present(menu, Animated::Yes);
    // 0.12 s catches the menu on its way in; with the 0.5 s that follow, 0.62 s have passed for
    // the second picture.
    advanceSeconds(0.12);
    test::gallery::snap(*window, folder, "menu-presenting");
    advanceSeconds(0.5);
    test::gallery::snap(*window, folder, "menu-shown");
    // Taken away without animation, so the toasts appear over the bare backdrop.
    menu->dismiss(Animated::No);
    advanceSeconds(0.1);

    FeedbackView::display("Added To Queue", Image::named("Feedback Queue"), "feedback_added_to_queue");
    advanceSeconds(1);
    test::gallery::snap(*window, folder, "toast-queue");
    FeedbackView::display("Tracklist\nNot Available", Image::named("Feedback Tracklist"), "feedback_tracklist_unavailable");
    advanceSeconds(1);
    test::gallery::snap(*window, folder, "toast-two-lines");
    // A null image asks for the layout without an icon, where the text stands alone.
    FeedbackView::display("Removed from Listen Later", nullptr, "added_to_listen_later");
    advanceSeconds(1);
    test::gallery::snap(*window, folder, "toast-no-icon");
    // Leaves time for the last toast to go, so it cannot be mistaken for the first failure toast.
    advanceSeconds(3);
    // No program on the desktop could open a link handed to it.
    OpenFailureFeedback openFailure;
    // The two rounds differ only in the kind of link, and that alone leads to a different message.
    for (auto [kind, name] : {std::pair{platform::SystemOpener::Kind::WebPage, "toast-no-web-browser"},
                              std::pair{platform::SystemOpener::Kind::Mail, "toast-no-mail-program"}}) {
        platform::NotificationCenter::defaultCenter().post(
            platform::SystemOpener::didFailToOpenNotification, nullptr,
            platform::UserInfo{{"kind", kind}, {"url", std::string("https://www.example.test/")},
                               {"reason", std::string("Operation not supported")}});
        advanceSeconds(1);
        test::gallery::snap(*window, folder, name);
        // With the second before the picture, each toast gets four seconds, so the first is gone
        // when the second comes.
        advanceSeconds(3);
    }
}

TEST_F(ViewsGallery, playerControls) {
    QUORAVEL_GALLERY_FOLDER(folder, "views");
    auto board = View::create({0, 0, 375, 360});
    board->setBackgroundColor(HexColor::literal("#1f2a35"));
    std::vector<std::shared_ptr<PlayPauseButton>> buttons;
    // Buttons stand at x = 20, 110 and 200, each 64 wide, and are kept in a list so that each can
    // be given its own state.
    for (int i = 0; i < 3; ++i) {
        auto button = PlayPauseButton::create(Image::named("Full Player Play Icon"), Image::named("Full Player Pause Icon"), 3);
        button->setFrame({20.0 + i * 90, 20, 64, 64});
        board->addSubview(button);
        buttons.push_back(button);
    }
    buttons[0]->setState(PlayPauseButton::State::displayPlay);
    buttons[1]->setState(PlayPauseButton::State::displayPause);
    buttons[2]->setState(PlayPauseButton::State::displayBuffering);
    for (int type = 0; type < 4; ++type) {
        auto spinner = QVActivityIndicator::create(type);
        // Lays the four types out two by two: type 3 gets column 1 and row 1, so its centre is
        // (350, 72).
        spinner->setCenter({310.0 + (type % 2) * 40, 32.0 + (type / 2) * 40});
        spinner->startAnimating();
        board->addSubview(spinner);
    }
    auto scrubber = QVScrubber::create({15, 120, 345, 18});
    // The duration goes in before the progress, which is measured against it: 1830 of 7384 is
    // about a quarter of the bar.
    scrubber->setDuration(7384);
    scrubber->setProgress(1830);
    board->addSubview(scrubber);
    auto white = [](const char* name) {
        return Image::named(name)->withRenderingMode(Image::RenderingMode::AlwaysTemplate);
    };
    // Set once on the board and inherited by the subviews, which colours the template images of
    // both toggles white.
    board->setTintColor(Color::white());
    auto toggle = QVToggleButton::create({20, 170, 44, 44}, white("Feedback Reposted"), white("Feedback Favorited"));
    board->addSubview(toggle);
    // Same images as the first toggle but moved to the second state without animation, so both
    // faces are visible side by side.
    auto toggled = QVToggleButton::create({80, 170, 44, 44}, white("Feedback Reposted"), white("Feedback Favorited"));
    toggled->setToSecondState(QVToggleButton::Animated::No);
    board->addSubview(toggled);
    // Two labels of equal size, one with a text too long for its 345 points and one that fits,
    // show the scrolling and the resting look together.
    auto title = ScrollingLabel::create({15, 240, 345, 24});
    title->setFont(*Font::named("OpenSans-Semibold", 16));
    title->setTextColor(Color::white());
    title->setText("Live from the harbour: a very long setwave title that will not fit");
    board->addSubview(title);
    auto shortTitle = ScrollingLabel::create({15, 280, 345, 24});
    shortTitle->setFont(*Font::named("OpenSans-Semibold", 16));
    shortTitle->setTextColor(Color::white());
    shortTitle->setText("A short title");
    board->addSubview(shortTitle);
    advanceSeconds(1.0);
    test::gallery::snap(*board, folder, "player-controls");
}

TEST_F(ViewsGallery, loadingView) {
    QUORAVEL_GALLERY_FOLDER(folder, "views");
    auto loading = LoadingView::create({0, 0, 200, 120});
    // Started by hand, as the view stands here without a screen that would start it; half a second
    // brings the spinner into motion.
    loading->activityIndicator()->startAnimating();
    advanceSeconds(0.5);
    test::gallery::snap(*loading, folder, "loading-view");
}

// A button menu that acts as its own data source and delegate, so the test needs no player behind
// it. Both links point back at the object itself, so the test has to clear them at the end.
class GalleryButtonMenu : public ButtonMenuViewController,
                          public MenuViewControllerDataSource,
                          public ButtonMenuViewControllerDelegate {
public:
    GalleryButtonMenu() : ButtonMenuViewController(ShowCancel::Yes) {}
    long menuViewControllerNumberOfItems(MenuViewController&) override { return 3; }
    std::shared_ptr<const MenuViewControllerItem> menuViewControllerItemForIndex(MenuViewController&, long index) override {
        using Item = MenuViewControllerItem;
        auto icon = [](const char* name) { return Image::named(name)->withRenderingMode(Image::RenderingMode::AlwaysTemplate); };
        const char* texts[] = {"Share", "Add to Play Queue", "Add to Listen Later"};
        const char* icons[] = {"Icon Share", "Icon Play Queue", "Icon Listen Later"};
        // The index goes straight into both arrays, so the count above must stay equal to their
        // length. The title also serves as the item's identifier.
        return std::make_shared<Item>(icon(icons[index]), texts[index], Item::Enabled::Yes, texts[index]);
    }
    void menuViewControllerDismissedWithItemAtIndex(long) override {}
    // A fixed point near the lower left, standing in for the button a real screen would place the
    // close button over.
    Point buttonMenuViewControllerCloseButtonCenter(ButtonMenuViewController&) override { return {42, 620}; }
};

TEST_F(ViewsGallery, setwaveAndButtonMenus) {
    QUORAVEL_GALLERY_FOLDER(folder, "views");
    auto window = Window::create(Screen::main().bounds);
    auto root = backdrop();
    window->setRootViewController(root);
    window->makeKeyAndVisible();

    auto menu = SetwaveMenuViewController::make(
        "/dj-one/night-set/",
        {SetwaveMenuItem(SetwaveMenuItem::Share{}), SetwaveMenuItem(SetwaveMenuItem::ListenLater{})}, true, nullptr);
    root->present(menu, Animated::Yes);
    advanceSeconds(0.5);
    test::gallery::snap(*window, folder, "setwave-menu-on-listen-later");
    menu->dismiss(Animated::No);
    advanceSeconds(0.1);

    auto buttonMenu = std::make_shared<GalleryButtonMenu>();
    buttonMenu->setUpPresentation();
    buttonMenu->setDataSource(buttonMenu);
    buttonMenu->setDelegate(buttonMenu);
    root->present(buttonMenu, Animated::Yes);
    // A tenth of a second shows the buttons still on their way; the next advance brings them to
    // rest.
    advanceSeconds(0.1);
    test::gallery::snap(*window, folder, "button-menu-opening");
    advanceSeconds(0.5);
    test::gallery::snap(*window, folder, "button-menu-shown");
    buttonMenu->dismiss(Animated::No);
    advanceSeconds(0.1);
    // The delegate is the menu itself: let go of the cycle.
    buttonMenu->setDelegate({});
    buttonMenu->setDataSource({});
}

TEST_F(ViewsGallery, popup) {
    QUORAVEL_GALLERY_FOLDER(folder, "views");
    auto window = Window::create(Screen::main().bounds);
    auto root = backdrop();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto popup = PopupViewController::make();
    root->present(popup, Animated::Yes);
    // 0.15 s catches the popup while it still grows; by the second picture 0.65 s have passed.
    advanceSeconds(0.15);
    test::gallery::snap(*window, folder, "popup-zooming-in");
    advanceSeconds(0.5);
    test::gallery::snap(*window, folder, "popup-shown");
    popup->dismiss(Animated::No);
    advanceSeconds(0.1);
}

TEST_F(ViewsGallery, smallControls) {
    QUORAVEL_GALLERY_FOLDER(folder, "views");
    auto screen = std::make_shared<ViewController>();
    auto board = screen->view();
    board->setFrame({0, 0, 375, 260});
    board->setBackgroundColor(HexColor::literal("#1f2a35"));

    auto bubble = QVInfoBubble::create({20, 20, 240, 72});
    bubble->setAttributedText(AttributedString("Seeking back is not allowed on this show"));
    bubble->setArrowXPosition(60);
    // The bubble is not added to the board like the other controls: it gets the controller whose
    // view is the board, and show then brings it up there. The controller therefore has to be set
    // first.
    bubble->setViewController(screen);
    bubble->show();

    auto mini = QVMiniScrubber::create({0, 120, 375, 4});
    board->addSubview(mini);
    // The maximum comes before the progress that is read against it: 40 of 100 fills 150 of the
    // 375 points.
    mini->setMaxValue(100);
    mini->setProgress(40);

    auto padded = UILabelWithPadding::create({20, 150, 200, 40});
    padded->setBackgroundColor(HexColor::literal("#52aad8"));
    padded->setTextColor(Color::white());
    padded->setText("Padded 10 / 24");
    // Insets of 10 above and below and 24 at the sides leave 152 x 20 of the 200 x 40 label for
    // the text. The label below has the same size without insets, for comparison.
    padded->setPadding(EdgeInsets{10, 24, 10, 24});
    board->addSubview(padded);
    auto plain = UILabelWithPadding::create({20, 200, 200, 40});
    plain->setBackgroundColor(HexColor::literal("#52aad8"));
    plain->setTextColor(Color::white());
    plain->setText("No padding");
    board->addSubview(plain);
    // Gives the bubble time to appear, then lays out the board by hand, as no window does it here.
    advanceSeconds(0.6);
    board->layoutIfNeeded();
    test::gallery::snap(*board, folder, "small-controls");
}

} // namespace
} // namespace quoravel::views
