/*
 * Puts one queue row, its play button and the queue menu through simulated touches, and checks the
 * labels, transforms, animations and delegate counts that result. Time moves only in the steps a
 * test asks for through `settle` and the driver, so a check placed between two steps sees an
 * animation or a fetch half done. Records and pictures come over a real loopback server, which is
 * why those tests poll with `waitUntil` before they assert. Delegates merely count calls, which
 * lets a test tell a missing report from a repeated or an early one.
 */
#include "queue/QueueScreenFixture.h"

#include "client/LifecycleImageFetcher.h"
#include "client/LifecycleRestClient.h"
#include "platform/ui/animation/Animation.h"
#include "queue/QueueItemPlayPauseButton.h"
#include "queue/QueueMenuViewController.h"

namespace quoravel::test {
namespace {

using namespace platform::ui;
using queue::QueueItemCell;
using S = queue::QueueItemCellState;
using ButtonState = views::PlayPauseButton::State;

// Counts the row's reports by kind. The counts are never reset, so a test that acts twice has to
// compare running totals.
class RecordingRowDelegate : public queue::QueueItemCellDelegate {
public:
    void queueItemItemPlayButtonPressed(QueueItemCell&) override { ++played; }
    void queueItemWasSwipedToRemove(QueueItemCell&) override { ++removed; }
    void queueItemStartedSwipping(QueueItemCell&) override { ++started; }
    void queueItemEndedSwipping(QueueItemCell&) override { ++ended; }
    int played = 0, removed = 0, started = 0, ended = 0;
};

// One row alone in the window, 70 points high, made as the queue screen
// makes its rows.
class QueueRowTest : public QueueFixture {
protected:
    QueueRowTest() {
        // Must come first: it creates the driver and makes the page the window's root, and the
        // cell below is added to that page's view.
        show(page);
        cell = screens.queueRow(restClient, imageFetcher, std::string("cell"));
        cell->setFrame({0, 100, Screen::main().bounds.width(), 70});
        cell->setDelegate(delegate);
        page->view()->addSubview(cell);
        settle(0.05);
    }
    // Pans the box left by `share` of its width and lets go.
    void swipe(double share, double dx = 0) {
        // Starts at 60% of the box's width and at half of the row's 70 points. A swipe of 0.6
        // therefore ends on the box's left edge and never leaves it.
        const auto& box = *cell->boxBackground();
        const Point start = box.convertPointTo({box.bounds().width() * 0.6, 35}, nullptr);
        const double distance = box.bounds().width() * share;
        std::vector<ui::UiDriver::Step> steps;
        // Ten equal moves of one frame each, not one jump. With a share of 0.4 each step covers 4%
        // of the box's width; `dx` is spread the same way and shortens the travel when positive.
        for (int i = 1; i <= 10; ++i)
            steps.push_back({{start.x - distance * i / 10 + dx * i / 10, start.y}, ui::UiDriver::frame});
        driver->pan(start, steps);
        // Long enough for the release to be handled, but short of the slide-out's end, so callers
        // can still see the state before the removal is reported.
        settle(0.05);
    }

    std::shared_ptr<ViewController> page = std::make_shared<ViewController>();
    std::shared_ptr<LifecycleRestClient> restClient = std::make_shared<LifecycleRestClient>();
    std::shared_ptr<LifecycleImageFetcher> imageFetcher = std::make_shared<LifecycleImageFetcher>();
    std::shared_ptr<RecordingRowDelegate> delegate = std::make_shared<RecordingRowDelegate>();
    std::shared_ptr<QueueItemCell> cell;
};

TEST_F(QueueRowTest, entryWithoutDisplayData_isFilledFromTheServiceRecord) {
    serveSetwave("/dj-one/night-set/", "Night Set", "DJ Öne", "night", {10, 20, 230});
    cell->configure(entry("/dj-one/night-set/", 1), S::queued);
    // Read before the loop runs again, so the reply cannot have arrived yet: the title is blank
    // and the artwork is the placeholder.
    EXPECT_EQ(cell->setwaveTitleLabel()->text(), "");
    EXPECT_EQ(cell->artworkView()->image(), Image::named("Default Setwave"));
    ASSERT_TRUE(waitUntil([&] { return cell->setwaveTitleLabel()->text() == "Night Set"; }));
    EXPECT_EQ(cell->usernameLabel()->text(), "BY DJ ÖNE");
    // A second wait, because the picture's address is known only from the record that filled the
    // title.
    ASSERT_TRUE(waitUntil([&] { return cell->artworkView()->image() != Image::named("Default Setwave"); }));
    // 60 points at scale 2 ask for the 300-pixel picture.
    EXPECT_EQ(requestsTo("/pics/night/l.png"), 1u);

    // The same setwave again refetches nothing.
    const auto requests = server.requestCount();
    // A new entry object with the same key, so the row cannot be relying on object identity to see
    // that nothing changed.
    cell->configure(entry("/dj-one/night-set/", 1), S::queued);
    settle(0.2);
    EXPECT_EQ(server.requestCount(), requests);
    EXPECT_EQ(cell->setwaveTitleLabel()->text(), "Night Set");
}

TEST_F(QueueRowTest, lateRecord_forAnEntryNoLongerShown_isDropped) {
    auto gate = std::make_shared<RouteGate>();
    LoopbackRoute slow;
    slow.body = setwaveJson("/slow/", "Slow", "S", "slow").dump();
    slow.contentType = "application/json";
    // Captures the gate and the reply by value, since the server's thread may still be in this
    // handler when the test body has ended.
    server.route("GET", "/slow/", [gate, slow](const RecordedRequest&) {
        RouteGate::waitOn(gate);
        return slow;
    });
    cell->configure(entry("/slow/", 1), S::queued);
    // The first record must be in flight before the row is given another entry; otherwise no late
    // reply would be put to the test.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/slow/") == 1; }));
    auto other = entry("/other/", 2, true);
    cell->configure(other, S::queued);
    gate->open();
    // The reply has to be fully taken in before the check, or the test would pass merely because
    // it looked too early.
    ASSERT_TRUE(waitUntil([&] { return restClient->executingOperations().empty(); }));
    settle(0.1);
    EXPECT_EQ(cell->setwaveTitleLabel()->text(), "");
}

TEST_F(QueueRowTest, stateLooks_upNextLabelOnlyWhileSuggested) {
    cell->configure(entry("/a/", 1, true), S::upNext);
    ASSERT_TRUE(cell->upNextLabel());
    EXPECT_EQ(cell->upNextLabel()->text(), "SUGGESTED NEXT LISTEN");
    // Keeps a reference so the label can still be asked for its superview once the cell has let go
    // of it.
    auto label = cell->upNextLabel();
    cell->setState(S::upNext);
    EXPECT_EQ(cell->upNextLabel(), label);
    cell->setState(S::queued);
    EXPECT_FALSE(cell->upNextLabel());
    EXPECT_FALSE(label->superview());
    cell->setState(S::upNext);
    cell->setState(S::playing);
    EXPECT_FALSE(cell->upNextLabel());
}

TEST_F(QueueRowTest, playingRow_followsThePlayer_andItsTapPausesOrPlays) {
    setQueue({entry("/a/", 1, true)}, 0);
    // The row gets the very entry that is current in the queue, and the media is made ready before
    // `play`, so the player's state changes concern this row.
    cell->configure(queue->list[0], S::playing);
    media->makeItemReady(100);
    facade->play();
    settle(0.1);
    EXPECT_EQ(cell->playPauseButton()->state(), ButtonState::displayPause);
    ASSERT_TRUE(driver->tap(*cell->playPauseButton()));
    settle(0.1);
    EXPECT_EQ(facade->state(), AudioState::Paused);
    EXPECT_EQ(cell->playPauseButton()->state(), ButtonState::displayPlay);
    // A playing row works the player itself; the delegate hears nothing of the tap.
    EXPECT_EQ(delegate->played, 0);

    cell->playPauseButton()->setState(ButtonState::displayBuffering);
    // Tapping a buffering button must send nothing to the engine, so the number of rate requests
    // is compared before and after.
    const auto rates = media->rateRequests().size();
    ASSERT_TRUE(driver->tap(*cell->playPauseButton()));
    settle(0.1);
    EXPECT_EQ(media->rateRequests().size(), rates);

    // A queued row stops following the player and asks the screen instead.
    cell->setState(S::queued);
    facade->play();
    settle(0.1);
    // The button was last put on displayBuffering, so displayPlay shows both that leaving the
    // playing state reset it and that the player's new start did not reach it.
    EXPECT_EQ(cell->playPauseButton()->state(), ButtonState::displayPlay);
    ASSERT_TRUE(driver->tap(*cell->playPauseButton()));
    EXPECT_EQ(delegate->played, 1);
}

TEST_F(QueueRowTest, swipe_reportsStartAndEnd_andRemovalOnlyAfterTheSlideOut) {
    cell->configure(entry("/a/", 1, true), S::queued);
    swipe(0.6);
    EXPECT_EQ(delegate->started, 1);
    EXPECT_EQ(delegate->ended, 1);
    EXPECT_EQ(delegate->removed, 0);
    // With the 0.05 seconds inside `swipe`, 0.2 seconds have passed since the release, and the
    // slide-out has ended.
    settle(0.15);
    EXPECT_EQ(delegate->removed, 1);
    EXPECT_FALSE(cell->deleteBox()->superview());
    // The box stays shifted by the whole row's width, not just its own. Nothing puts it back until
    // the row is configured again.
    EXPECT_EQ(cell->boxBackground()->transform().tx, -cell->frame().width());
}

TEST_F(QueueRowTest, swipeReleasedAtTheThreshold_returnsTheBox) {
    cell->configure(entry("/a/", 1, true), S::queued);
    // 0.4 brings the box back while 0.6 removes the row, so the limit lies between them, with 0.4
    // itself on the returning side.
    swipe(0.4);
    settle(0.2);
    EXPECT_EQ(delegate->removed, 0);
    EXPECT_TRUE(cell->boxBackground()->transform().isIdentity());
}

TEST_F(QueueRowTest, panToTheRight_doesNotMoveTheBox) {
    cell->configure(entry("/a/", 1, true), S::queued);
    const auto& box = *cell->boxBackground();
    const Point start = box.convertPointTo({box.bounds().width() * 0.3, 35}, nullptr);
    // The finger stays down so that the transform is read during the pan; after a release, a box
    // that had moved might already have returned.
    driver->pan(start, {{{start.x + 20, start.y}, ui::UiDriver::frame}, {{start.x + 80, start.y}, ui::UiDriver::frame}},
                false);
    EXPECT_TRUE(cell->boxBackground()->transform().isIdentity());
    driver->lift();
    settle(0.2);
    EXPECT_EQ(delegate->removed, 0);
}

TEST_F(QueueRowTest, rowDisplacedBySwipe_comesBackWhenReusedForTheSameSetwave) {
    cell->configure(entry("/a/", 1, true), S::queued);
    swipe(0.6);
    settle(0.2);
    ASSERT_EQ(delegate->removed, 1);
    ASSERT_FALSE(cell->boxBackground()->transform().isIdentity());
    // Same key but another id: the displaced box must be reset even though the row's setwave has
    // not changed.
    cell->configure(entry("/a/", 7, true), S::queued);
    EXPECT_TRUE(cell->boxBackground()->transform().isIdentity());
}

TEST_F(QueueRowTest, alphaFromTheTable_growsAndShrinksOnce_andTheRowStaysOpaque) {
    // The row takes an alpha below 1 as the sign of being lifted: it starts the grow animation and
    // keeps its own alpha at 1.
    cell->setAlpha(0.8);
    auto grow = cell->boxBackground()->layer().animationForKey(QueueItemCell::reorderAnimationKey);
    ASSERT_TRUE(grow);
    EXPECT_TRUE(cell->isReordering());
    EXPECT_EQ(cell->alpha(), 1);
    cell->setAlpha(0.8);
    // Repeating the same alpha must leave the running animation object in place, not restart it.
    EXPECT_EQ(cell->boxBackground()->layer().animationForKey(QueueItemCell::reorderAnimationKey), grow);
    cell->setAlpha(1);
    auto shrink = std::dynamic_pointer_cast<const BasicAnimation>(
        cell->boxBackground()->layer().animationForKey(QueueItemCell::reorderAnimationKey));
    ASSERT_TRUE(shrink);
    // `grow` is still held here, so the new animation cannot have been given the old one's address
    // and the comparison is reliable.
    EXPECT_NE(shrink, grow);
    EXPECT_EQ(shrink->fromValue->number(), QueueItemCell::reorderScale);
    EXPECT_FALSE(cell->isReordering());
    settle(0.2);
    EXPECT_TRUE(cell->boxBackground()->layer().animationForKey(QueueItemCell::reorderAnimationKey));
}

TEST_F(QueueRowTest, wideRow_keepsItsBoxAt530Centred) {
    cell->setFrame({0, 100, 800, 70});
    settle(0.05);
    EXPECT_EQ(cell->boxBackground()->frame().width(), 530);
    // An 800-point row leaves 270 points beside the box, 135 on each side, which puts its middle
    // at 135 + 265 = 400.
    EXPECT_EQ(cell->boxBackground()->frame().midX(), 400);
    EXPECT_EQ(cell->artworkView()->frame().width(), 60);
}

// --- The row's play button ---------------------------------------------------------------

class RecordingButtonDelegate : public views::PlayPauseButtonDelegate {
public:
    void playPauseButtonWasTapped(views::PlayPauseButton&) override { ++taps; }
    int taps = 0;
};

TEST_F(QueueRowTest, playButtonDisc_darkensWhilePressed_notWhileBuffering) {
    auto button = queue::QueueItemPlayPauseButton::make();
    auto buttonDelegate = std::make_shared<RecordingButtonDelegate>();
    button->setDelegate(buttonDelegate);
    button->setFrame({20, 20, 40, 40});
    page->view()->addSubview(button);
    settle(0.05);
    const auto& disc = *button->playerCircle();
    EXPECT_EQ(button->state(), ButtonState::displayPlay);
    EXPECT_EQ(disc.innerCircleAlpha(), 0.4);
    EXPECT_EQ(disc.frame().width(), 42);

    const Point centre = driver->centreOf(*button);
    // No moves and no lift: the touch rests on the button so the pressed look can be read. The
    // `lift` below completes it as a tap.
    driver->pan(centre, {}, false);
    EXPECT_EQ(disc.innerCircleAlpha(), 0.5);
    driver->lift();
    EXPECT_EQ(disc.innerCircleAlpha(), 0.4);
    EXPECT_EQ(buttonDelegate->taps, 1);

    // Dragged well outside the button before the release, so the press ends without a second tap
    // being reported.
    driver->pan(centre, {{{centre.x + 200, centre.y + 200}, ui::UiDriver::frame}});
    EXPECT_EQ(disc.innerCircleAlpha(), 0.4);
    EXPECT_EQ(buttonDelegate->taps, 1);

    button->setState(ButtonState::displayBuffering);
    driver->pan(centre, {}, false);
    EXPECT_EQ(disc.innerCircleAlpha(), 0.4);
    // Ends the held touch, so that none is still down when the fixture is torn down.
    driver->lift();
}

// --- The queue menu -------------------------------------------------------------------------

class RecordingMenuDelegate : public queue::QueueMenuViewControllerDelegate {
public:
    void queueMenuViewControllerDismissedWithClearQueue(queue::QueueMenuViewController&) override { ++clears; }
    int clears = 0;
};

TEST_F(QueueRowTest, menu_unrollsUnderTheTopBar_andReportsClearOnceAfterItHasGone) {
    auto menuDelegate = std::make_shared<RecordingMenuDelegate>();
    auto menu = queue::QueueMenuViewController::make();
    menu->setDelegate(menuDelegate);
    page->present(menu, Animated::Yes);
    settle(0.5);
    const auto& table = *menu->tableClip();
    // 20 points of status bar and 44 of top bar; the test below hides the status bar and finds the
    // table at 44.
    EXPECT_EQ(table.frame().y(), 64);
    EXPECT_EQ(table.frame().x(), 15);
    EXPECT_EQ(table.frame().height(), 102);
    // In a rotation, `b` is the sine of the angle, so this checks a turn of 45 degrees.
    EXPECT_NEAR(menu->settingsButton()->transform().b, std::sin(M_PI / 4), 1e-9);
    EXPECT_EQ(menu->settingsButton()->frame().width() > 0, true);

    ASSERT_TRUE(driver->tap("player_queue_empty"));
    // The tap only starts the dismissal. The report comes after the menu has gone, so the delegate
    // is free to change the screen beneath it.
    EXPECT_EQ(menuDelegate->clears, 0);
    settle(0.5);
    EXPECT_EQ(menuDelegate->clears, 1);
    EXPECT_EQ(page->presentedViewController(), nullptr);
    EXPECT_TRUE(menu->settingsButton()->transform().isIdentity());
}

TEST_F(QueueRowTest, menuCancel_reportsNothing_andStatusBarHiddenMovesTheTableUp) {
    // Set before the menu is presented, so its layout starts from it. The fixture resets the main
    // screen afterwards, which keeps the change out of other tests.
    Screen::main().statusBarHidden = true;
    auto menuDelegate = std::make_shared<RecordingMenuDelegate>();
    auto menu = queue::QueueMenuViewController::make();
    menu->setDelegate(menuDelegate);
    page->present(menu, Animated::Yes);
    settle(0.5);
    EXPECT_EQ(menu->tableClip()->frame().y(), 44);
    // Turned, so its centre says where it sits: 22 points down, 44 high.
    EXPECT_EQ(menu->settingsButton()->center().y, 22);
    // Row 1 of section 0, the second row, is found by position and tapped directly instead of by
    // an identifier.
    auto cancel = menu->tableView()->cellForRow(IndexPath::forRow(1, 0));
    ASSERT_TRUE(cancel);
    ASSERT_TRUE(driver->tap(*cancel));
    settle(0.5);
    EXPECT_EQ(page->presentedViewController(), nullptr);
    EXPECT_EQ(menuDelegate->clears, 0);
}

} // namespace
} // namespace quoravel::test
