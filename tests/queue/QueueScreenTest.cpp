#include "queue/QueueScreenFixture.h"

#include "platform/ui/animation/Animation.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/scroll/TableViewCellReorderControl.h"

#include <cmath>

namespace quoravel::test {
namespace {

using namespace platform::ui;
using queue::QueueItemCellState;
using S = QueueItemCellState;

class QueueScreenTest : public QueueScreenFixture {};

TEST_F(QueueScreenTest, rows_showPlayedPlayingAndQueuedEntries) {
    entries(3, 1);
    openQueue();
    EXPECT_EQ(states(), (std::vector<S>{S::queued, S::playing, S::queued}));
    EXPECT_EQ(keys(), queueKeys());
    EXPECT_EQ(screen->emptyQueueLabel()->alpha(), 0);
    EXPECT_EQ(row(0)->frame().height(), 70);
}

TEST_F(QueueScreenTest, loneEntry_showsTheHint_evenBesideASuggestion) {
    entries(1, 0);
    openQueue();
    EXPECT_EQ(states(), (std::vector<S>{S::playing}));
    EXPECT_EQ(screen->emptyQueueLabel()->alpha(), 1);
    // The queue asked the service for a suggestion after its last entry.
    ASSERT_TRUE(suggest("/suggested/", 99));
    settle(0.5);
    EXPECT_EQ(states(), (std::vector<S>{S::playing, S::upNext}));
    EXPECT_TRUE(row(1)->upNextLabel());
    EXPECT_EQ(screen->emptyQueueLabel()->alpha(), 1);
}

TEST_F(QueueScreenTest, suggestionWhileShown_reloadsInsteadOfInsertingTwice) {
    entries(2, 1);
    openQueue();
    ASSERT_TRUE(suggest("/first-suggestion/", 50));
    settle(0.5);
    ASSERT_EQ(table().numberOfRows(0), 3);
    // A second suggestion of the same place (the queue replaced it) must not
    // add a fourth row.
    queue->_upNextItem = entry("/second-suggestion/", 51);
    platform::NotificationCenter::defaultCenter().post(SetwavePlayer::DidReceiveUpNextNotification, player.get());
    settle(0.5);
    EXPECT_EQ(table().numberOfRows(0), 3);
    EXPECT_EQ(keys().back(), "/second-suggestion/");
}

TEST_F(QueueScreenTest, playOnQueuedRow_jumpsToItAndPlays_andRowsTakeTheirNewStates) {
    entries(3, 0);
    openQueue();
    media->makeItemReady(100);
    ASSERT_TRUE(driver->tap(*row(2)->playPauseButton()));
    settle(0.5);
    EXPECT_EQ(queue->currentIndex(), 2);
    EXPECT_EQ(states(), (std::vector<S>{S::queued, S::queued, S::playing}));
    EXPECT_FALSE(media->rateRequests().empty());
}

TEST_F(QueueScreenTest, dragReorder_movesTheEntry_andKeepsTheCurrentOneCurrent) {
    entries(4, 1);
    auto current = queue->list[1];
    openQueue();
    ASSERT_TRUE(driver->dragRow(table(), IndexPath::forRow(3, 0), IndexPath::forRow(0, 0)));
    settle(0.5);
    EXPECT_EQ(queueKeys(), (std::vector<std::string>{"/e3/", "/e0/", "/e1/", "/e2/"}));
    EXPECT_EQ(queue->currentItem(), current);
    EXPECT_EQ(keys(), queueKeys());
}

TEST_F(QueueScreenTest, draggedRow_growsAndShrinks_andStaysOpaque) {
    entries(3, 0);
    openQueue();
    auto cell = row(2);
    const Point start = driver->centreOf(*cell->reorderControl());
    driver->pan(start, {{{start.x, start.y - 12}, ui::UiDriver::frame}, {{start.x, start.y - 40}, ui::UiDriver::frame}},
                false);
    settle(0.2);
    EXPECT_TRUE(cell->isReordering());
    EXPECT_EQ(cell->alpha(), 1);
    auto grow = std::dynamic_pointer_cast<const BasicAnimation>(
        cell->boxBackground()->layer().animationForKey(queue::QueueItemCell::reorderAnimationKey));
    ASSERT_TRUE(grow);
    EXPECT_EQ(grow->toValue->number(), queue::QueueItemCell::reorderScale);
    driver->lift();
    settle(0.2);
    EXPECT_FALSE(cell->isReordering());
    auto shrink = std::dynamic_pointer_cast<const BasicAnimation>(
        cell->boxBackground()->layer().animationForKey(queue::QueueItemCell::reorderAnimationKey));
    ASSERT_TRUE(shrink);
    EXPECT_EQ(shrink->toValue->number(), 1.0);
}

TEST_F(QueueScreenTest, dropBelowTheLastEntry_landsOnTheLastEntry) {
    entries(2, 1);
    openQueue();
    ASSERT_TRUE(suggest("/suggested/", 99));
    settle(0.5);
    ASSERT_EQ(table().numberOfRows(0), 3);
    EXPECT_EQ(screen->targetIndexPathForMove(table(), IndexPath::forRow(0, 0), IndexPath::forRow(2, 0)),
              IndexPath::forRow(1, 0));
    EXPECT_EQ(screen->targetIndexPathForMove(table(), IndexPath::forRow(1, 0), IndexPath::forRow(0, 0)),
              IndexPath::forRow(0, 0));
}

TEST_F(QueueScreenTest, playedEntryDroppedAfterTheCurrentOne_dropsTheSuggestionRowOnTheNextTurn) {
    entries(2, 1);
    openQueue();
    ASSERT_TRUE(suggest("/suggested/", 99));
    settle(0.5);
    ASSERT_EQ(table().numberOfRows(0), 3);
    // Row 0 (played) to row 1 (the playing row's place): it now follows the
    // current entry, two entries follow, and the queue drops the suggestion.
    ASSERT_TRUE(driver->dragRow(table(), IndexPath::forRow(0, 0), IndexPath::forRow(1, 0)));
    EXPECT_EQ(queueKeys(), (std::vector<std::string>{"/e1/", "/e0/"}));
    EXPECT_FALSE(player->upNextItem());
    settle(0.5);
    EXPECT_EQ(table().numberOfRows(0), 2);
}

TEST_F(QueueScreenTest, suggestionDraggedToTheFront_isTakenIntoTheQueue) {
    entries(2, 1);
    openQueue();
    ASSERT_TRUE(suggest("/suggested/", 99));
    settle(0.5);
    ASSERT_TRUE(driver->dragRow(table(), IndexPath::forRow(2, 0), IndexPath::forRow(0, 0)));
    settle(0.5);
    EXPECT_EQ(queueKeys(), (std::vector<std::string>{"/suggested/", "/e0/", "/e1/"}));
    EXPECT_EQ(table().numberOfRows(0), 3);
    EXPECT_EQ(row(0)->state(), S::queued);
}

TEST_F(QueueScreenTest, playOnSuggestion_appendsItMakesItCurrentAndPlays) {
    entries(1, 0);
    openQueue();
    ASSERT_TRUE(suggest("/suggested/", 99));
    settle(0.5);
    media->makeItemReady(100);
    ASSERT_TRUE(driver->tap(*row(1)->playPauseButton()));
    settle(0.5);
    EXPECT_EQ(queueKeys(), (std::vector<std::string>{"/e0/", "/suggested/"}));
    EXPECT_EQ(queue->currentIndex(), 1);
    EXPECT_EQ(row(1)->state(), S::playing);
}

TEST_F(QueueScreenTest, swipePastTheThreshold_slidesOutThenRemovesTheEntry) {
    entries(3, 0);
    openQueue();
    auto cell = row(2);
    swipe(2, 0.6);
    // The slide-out runs for 0.1 s before the row reports.
    EXPECT_EQ(queue->list.size(), 3u);
    EXPECT_LT(cell->boxBackground()->transform().tx, -cell->boxBackground()->frame().width() * 0.4);
    settle(0.15);
    EXPECT_EQ(queueKeys(), (std::vector<std::string>{"/e0/", "/e1/"}));
    settle(0.5);
    EXPECT_EQ(table().numberOfRows(0), 2);
    EXPECT_TRUE(table().isScrollEnabled());
}

TEST_F(QueueScreenTest, swipeStartingOnTheReorderGrip_removesTheRowToo) {
    entries(3, 0);
    openQueue();
    auto cell = row(2);
    ASSERT_TRUE(cell->reorderControl());
    const Point start = driver->centreOf(*cell->reorderControl());
    const double distance = cell->boxBackground()->frame().width() * 0.6;
    std::vector<ui::UiDriver::Step> steps;
    for (int i = 1; i <= 12; ++i)
        steps.push_back({{start.x - distance * i / 12, start.y}, ui::UiDriver::frame});
    driver->pan(start, steps);
    settle(0.5);
    EXPECT_EQ(queueKeys(), (std::vector<std::string>{"/e0/", "/e1/"}));
    EXPECT_EQ(table().numberOfRows(0), 2);
}

TEST_F(QueueScreenTest, shortSwipe_returnsTheRow_andRemovesNothing) {
    entries(3, 0);
    openQueue();
    swipe(2, 0.3);
    settle(0.5);
    EXPECT_EQ(queue->list.size(), 3u);
    EXPECT_TRUE(row(2)->boxBackground()->transform().isIdentity());
    EXPECT_FALSE(row(2)->deleteBox()->superview());
}

TEST_F(QueueScreenTest, swipeOnThePlayingRow_neverBegins) {
    entries(2, 0);
    openQueue();
    swipe(0, 0.7);
    settle(0.5);
    EXPECT_EQ(queue->list.size(), 2u);
    EXPECT_TRUE(row(0)->boxBackground()->transform().isIdentity());
}

TEST_F(QueueScreenTest, swipeAwayAPlayedEntry_movesTheCurrentIndexBack) {
    entries(3, 2);
    openQueue();
    swipe(0, 0.6);
    settle(0.5);
    EXPECT_EQ(queueKeys(), (std::vector<std::string>{"/e1/", "/e2/"}));
    EXPECT_EQ(queue->currentIndex(), 1);
    EXPECT_EQ(states(), (std::vector<S>{S::queued, S::playing}));
}

TEST_F(QueueScreenTest, swipeAwayTheSuggestion_dropsItWithoutChangingTheQueue) {
    entries(1, 0);
    openQueue();
    ASSERT_TRUE(suggest("/suggested/", 99));
    settle(0.5);
    swipe(1, 0.6);
    settle(0.5);
    EXPECT_FALSE(player->upNextItem());
    EXPECT_EQ(queue->list.size(), 1u);
    EXPECT_EQ(table().numberOfRows(0), 1);
}

TEST_F(QueueScreenTest, clearQueueFromTheMenu_keepsOnlyThePlayingEntry) {
    entries(5, 2);
    auto current = queue->list[2];
    openQueue();
    ASSERT_TRUE(driver->tap("queue_settings_button"));
    settle(0.5);
    ASSERT_TRUE(driver->tap("player_queue_empty"));
    // Nothing is cleared until the menu has gone.
    EXPECT_EQ(queue->list.size(), 5u);
    settle(0.5);
    ASSERT_EQ(queue->list.size(), 1u);
    EXPECT_EQ(queue->list[0], current);
    EXPECT_EQ(queue->currentIndex(), 0);
    EXPECT_EQ(states(), (std::vector<S>{S::playing}));
}

TEST_F(QueueScreenTest, clearOnAnEmptyQueue_changesNothing) {
    openQueue();
    screen->queueMenuViewControllerDismissedWithClearQueue(*queue::QueueMenuViewController::make());
    settle(0.5);
    EXPECT_TRUE(queue->list.empty());
    EXPECT_EQ(table().numberOfRows(0), 0);
}

TEST_F(QueueScreenTest, bottomFade_followsTheDistanceLeftToScroll) {
    entries(20, 0);
    openQueue();
    auto& t = table();
    const double end = t.contentSize().height - t.frame().height();
    struct Case {
        double offset, alpha;
    };
    for (auto c : {Case{0, 0}, Case{end - 25, 0.5}, Case{end, 1}}) {
        t.setContentOffset({0, c.offset});
        screen->scrollViewDidScroll(t);
        ASSERT_EQ(screen->gradient()->colors().size(), 2u);
        EXPECT_NEAR(screen->gradient()->colors()[1].alpha, c.alpha, 1e-9) << c.offset;
    }
    EXPECT_EQ(screen->gradient()->frame(), screen->tableWrapperView()->bounds());
    EXPECT_EQ(screen->tableWrapperView()->layer().mask(), screen->gradient());
}

TEST_F(QueueScreenTest, withoutAnImage_theBackgroundBlursTheCurrentArtwork) {
    serveSetwave("/art/", "Art", "Painter", "art", {20, 200, 60});
    setQueue({entry("/art/", 1)}, 0);
    openQueueWith(nullptr);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/pics/art/640.png") == 1; }));
    ASSERT_TRUE(waitUntil([&] {
        settle(0.05);
        auto image = screen->backgroundView()->foregroundImageView()->image();
        return image && screen->backgroundView()->image() == image;
    }));
    auto image = screen->backgroundView()->image();
    EXPECT_EQ(image->size(), (Size{100, 100}));
    const Color centre = image->pixel(image->pixelWidth() / 2, image->pixelHeight() / 2);
    EXPECT_NEAR(centre.green, 200 / 255.0, 0.05);
}

TEST_F(QueueScreenTest, withAnImage_theBackgroundShowsItAndFetchesNothing) {
    serveSetwave("/art/", "Art", "Painter", "art");
    setQueue({entry("/art/", 1, true)}, 0);
    auto given = Image::named("Default Setwave");
    openQueueWith(given);
    settle(0.5);
    EXPECT_EQ(screen->backgroundView()->image(), given);
    EXPECT_EQ(requestsTo("/pics/art/640.png"), 0u);
}

// The queue button hands the queue the image the full player's blurred
// background shows, so the queue opens over the same picture and fetches
// none of its own.
TEST_F(QueueScreenTest, queueButton_handsOverTheFullPlayersBackground) {
    serveSetwave("/art/", "Art", "Painter", "art", {20, 200, 60});
    setQueue({entry("/art/", 1, true)}, 0);
    showFullPlayer();
    ASSERT_TRUE(waitUntil([&] {
        settle(0.05);
        return fullPlayer->blurredBackgroundView()->image() != nullptr;
    }));
    auto shown = fullPlayer->blurredBackgroundView()->image();
    const auto fetched = requestsTo("/pics/art/640.png");
    openQueue();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->backgroundView()->image(), shown);
    settle(0.5);
    EXPECT_EQ(requestsTo("/pics/art/640.png"), fetched) << "the queue fetched artwork it was handed";
}

TEST_F(QueueScreenTest, transitions_take0point4Seconds_andMoveTheFullPlayersContent) {
    entries(2, 0);
    showFullPlayer();
    const auto& content = fullPlayer->contentView();
    auto drift = [&] { return content->layer().presentation().transform.ty; };
    ASSERT_TRUE(content->transform().isIdentity());

    ASSERT_TRUE(driver->tap("full_player_queue_button"));
    drain();
    screen = presentedQueue();
    ASSERT_TRUE(screen) << "the queue button opened no queue screen";
    settle(0.2);
    EXPECT_LT(drift(), -5) << "half-way the content is on its way up";
    EXPECT_GT(drift(), -45) << "half-way the content is on its way up";
    settle(0.15);
    EXPECT_EQ(screen->appearanceState(), ViewController::AppearanceState::Appearing);
    settle(0.1);
    EXPECT_EQ(screen->appearanceState(), ViewController::AppearanceState::Appeared);
    EXPECT_EQ(screen->headerView()->alpha(), 1);
    EXPECT_EQ(screen->backgroundView()->alpha(), 1);
    EXPECT_TRUE(screen->tableView()->transform().isIdentity());
    EXPECT_EQ(content->transform(), AffineTransform::translation(0, -50));
    EXPECT_EQ(drift(), -50);
    EXPECT_TRUE(screen->viewIfLoaded()->window());

    ASSERT_TRUE(driver->tap("queue_close_button"));
    settle(0.2);
    EXPECT_LT(drift(), -5) << "half-way back the content is on its way down";
    EXPECT_GT(drift(), -45) << "half-way back the content is on its way down";
    settle(0.15);
    EXPECT_EQ(screen->appearanceState(), ViewController::AppearanceState::Disappearing);
    settle(0.1);
    EXPECT_EQ(screen->appearanceState(), ViewController::AppearanceState::Disappeared);
    EXPECT_TRUE(content->transform().isIdentity());
    EXPECT_EQ(drift(), 0);
    EXPECT_EQ(screen->headerView()->alpha(), 0);
    EXPECT_FALSE(screen->viewIfLoaded()->window());
    EXPECT_EQ(fullPlayer->presentedViewController(), nullptr);
}

TEST_F(QueueScreenTest, header_followsTheStatusBar) {
    entries(1, 0);
    openQueue();
    EXPECT_EQ(screen->headerView()->frame().height(), 64);
    auto close = driver->find("queue_close_button");
    auto settings = driver->find("queue_settings_button");
    EXPECT_EQ(close->frame().y(), 20);
    EXPECT_EQ(close->frame().width(), 48);
    EXPECT_EQ(close->frame().maxX(), screen->headerView()->frame().width());
    EXPECT_EQ(settings->frame().x(), 0);
    EXPECT_EQ(settings->frame().width(), 50);
    Screen::main().statusBarHidden = true;
    screen->view()->setNeedsLayout();
    window->layoutIfNeeded();
    EXPECT_EQ(screen->headerView()->frame().height(), 44);
    EXPECT_EQ(close->frame().y(), 0);
}

// --- The queue changing under the open screen -----------------------------------------

TEST_F(QueueScreenTest, playerMovesOn_aSwipeNeverRemovesTheEntryNowPlaying) {
    entries(3, 0);
    auto second = queue->list[1];
    openQueue();
    ASSERT_EQ(states(), (std::vector<S>{S::playing, S::queued, S::queued}));
    player->gotoNextSetwave();
    settle(0.2);
    // The table still shows the old states; the row of the entry now
    // playing looks queued and can be swiped.
    ASSERT_EQ(row(1)->state(), S::queued);
    swipe(1, 0.6);
    settle(0.5);
    EXPECT_EQ(queue->list.size(), 3u);
    EXPECT_EQ(queue->currentItem(), second);
    EXPECT_EQ(states(), (std::vector<S>{S::queued, S::playing, S::queued}));
    EXPECT_TRUE(row(1)->boxBackground()->transform().isIdentity());
}

TEST_F(QueueScreenTest, serverReplacesTheQueue_clearAndSwipeActOnTheQueueNotTheStaleTable) {
    entries(4, 1);
    openQueue();
    ASSERT_EQ(table().numberOfRows(0), 4);
    nlohmann::json reply = {{"last_modified", 77},
                            {"current_index", 0},
                            {"items",
                             {{{"key", "/s1/"}, {"id", 11}, {"name", "S1"}, {"user_name", "U"}},
                              {{"key", "/s2/"}, {"id", 12}, {"name", "S2"}, {"user_name", "U"}}}}};
    queue->handleQueueReply(reply);
    settle(0.2);
    ASSERT_EQ(queueKeys(), (std::vector<std::string>{"/s1/", "/s2/"}));
    // A swipe on a row of an entry the queue no longer holds removes nothing
    // and brings the table up to date.
    swipe(3, 0.6);
    settle(0.5);
    EXPECT_EQ(queueKeys(), (std::vector<std::string>{"/s1/", "/s2/"}));
    EXPECT_EQ(keys(), queueKeys());

    queue->handleQueueReply({{"last_modified", 78},
                             {"current_index", 1},
                             {"items",
                              {{{"key", "/t1/"}, {"id", 21}},
                               {{"key", "/t2/"}, {"id", 22}},
                               {{"key", "/t3/"}, {"id", 23}}}}});
    settle(0.2);
    screen->queueMenuViewControllerDismissedWithClearQueue(*queue::QueueMenuViewController::make());
    settle(0.5);
    EXPECT_EQ(queueKeys(), (std::vector<std::string>{"/t2/"}));
    EXPECT_EQ(table().numberOfRows(0), 1);
    EXPECT_EQ(keys(), queueKeys());
}

TEST_F(QueueScreenTest, staleSuggestionRow_swipedAway_dropsNothingFromTheQueue) {
    entries(1, 0);
    openQueue();
    ASSERT_TRUE(suggest("/suggested/", 99));
    settle(0.5);
    ASSERT_EQ(row(1)->state(), S::upNext);
    // The suggestion is taken into the queue elsewhere; the row still shows it.
    player->addUpNextToQueue();
    settle(0.2);
    ASSERT_EQ(queue->list.size(), 2u);
    swipe(1, 0.6);
    settle(0.5);
    // Decided by the queue: the entry is queued now, so it is removed as an
    // entry, and the table shows the queue as it is.
    EXPECT_EQ(queue->list.size(), 1u);
    EXPECT_EQ(keys(), queueKeys());
}

TEST_F(QueueScreenTest, staleDragOfTheSuggestion_reloadsInsteadOfMoving) {
    entries(1, 0);
    openQueue();
    ASSERT_TRUE(suggest("/suggested/", 99));
    settle(0.5);
    queue->_upNextItem.reset();
    ASSERT_TRUE(driver->dragRow(table(), IndexPath::forRow(1, 0), IndexPath::forRow(0, 0)));
    settle(0.5);
    EXPECT_EQ(queueKeys(), (std::vector<std::string>{"/e0/"}));
    EXPECT_EQ(table().numberOfRows(0), 1);
}

double luminance(const Color& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue);
}

TEST_F(QueueScreenTest, queuedRow_showsItsGrip_andTheRemoveWordCanBeRead) {
    entries(3, 0);
    openQueue();
    auto cell = row(2);
    ASSERT_TRUE(cell && cell->reorderControl());
    const auto& control = *cell->reorderControl();
    // The grip is drawn, inside the row's box, where a finger drags the row.
    auto grip = control.gripView();
    ASSERT_TRUE(grip && grip->image()) << "the reorder control shows a grip";
    const Rect gripFrame = control.convertRectTo(control.bounds(), window.get());
    const Rect box = cell->boxBackground()->convertRectTo(cell->boxBackground()->bounds(), window.get());
    EXPECT_GE(gripFrame.x(), box.x());
    EXPECT_LE(gripFrame.maxX(), box.maxX() + 0.5);
    auto shown = render::Renderer::render(*window, 1);
    grip->setHidden(true);
    auto hidden = render::Renderer::render(*window, 1);
    grip->setHidden(false);
    int drawn = 0;
    for (int y = static_cast<int>(gripFrame.y()); y < static_cast<int>(gripFrame.maxY()); ++y)
        for (int x = static_cast<int>(gripFrame.x()); x < static_cast<int>(gripFrame.maxX()); ++x) {
            auto p = shown->pixel(x, y), q = hidden->pixel(x, y);
            drawn += std::abs(luminance(p) - luminance(q)) > 0.1;
        }
    EXPECT_GT(drawn, 20) << "the grip stands out from the row";

    // Mid-swipe, the word on the red box reads against it.
    const Point start = cell->boxBackground()->convertPointTo({box.width() * 0.6, box.height() / 2}, nullptr);
    std::vector<ui::UiDriver::Step> steps;
    for (int i = 1; i <= 8; ++i)
        steps.push_back({{start.x - box.width() * 0.3 * i / 8, start.y}, ui::UiDriver::frame});
    driver->pan(start, steps, false);
    settle(0.05);
    ASSERT_TRUE(cell->deleteBox()->superview());
    const Color text = cell->removeText()->textColor();
    const Color red = cell->deleteBox()->backgroundColor().value_or(Color::clear());
    double lighter = std::max(luminance(text), luminance(red)), darker = std::min(luminance(text), luminance(red));
    EXPECT_GE((lighter + 0.05) / (darker + 0.05), 3.0) << "\"REMOVE\" is hard to read on its box";
    driver->lift();
    settle(0.5);
}

} // namespace
} // namespace quoravel::test

namespace quoravel::test {
namespace {

// Quick swipes one after another on one row: a second swipe while the row
// still slides back from a short first one takes the row from where it is
// shown; one right after a long first one takes the row that moves up into
// its place. Each long swipe removes its entry, once.
TEST_F(QueueScreenTest, quickSwipesOneAfterAnotherOnARow_eachTakesTheRowShownThere) {
    struct Case {
        const char* name;
        double first;
        double gap;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"short, then long while it slides back", 0.3, 0, {"/e0/", "/e1/", "/e3/", "/e4/"}},
        {"long, then long on the row moving up", 0.6, 0.1, {"/e0/", "/e1/", "/e4/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entries(5, 0);
        openQueue();
        swipe(2, c.first);
        if (c.gap > 0)
            settle(c.gap);
        auto moving = row(2);
        ASSERT_TRUE(moving);
        const bool stillMoving = !moving->boxBackground()->layer().presentation().transform.isIdentity() ||
                                 moving->layer().animationBlocksInteraction() ||
                                 !moving->layer().animationKeys().empty();
        ASSERT_TRUE(stillMoving) << "the second swipe comes while the row still moves";
        swipe(2, 0.6);
        settle(1.0);
        EXPECT_EQ(queueKeys(), c.left);
        EXPECT_EQ(table().numberOfRows(0), static_cast<long>(c.left.size()));
        EXPECT_TRUE(table().isScrollEnabled());
        screen->dismiss(platform::ui::Animated::No);
        settle(0.5);
    }
}

} // namespace
} // namespace quoravel::test
