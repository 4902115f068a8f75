#pragma once

#include "queue/QueueFixture.h"
#include "queue/QueueItemCell.h"
#include "queue/QueueViewController.h"

#include "player/FullPlayerViewController.h"
#include "platform/ui/scroll/TableViewCellReorderControl.h"

namespace quoravel::test {

class QueueScreenFixture : public QueueFixture {
protected:
    ~QueueScreenFixture() override {
        // The screens call into the container; they go before it.
        driver.reset();
        window.reset();
        screen.reset();
        fullPlayer.reset();
    }

    // The full player as the program makes it, up in the window.
    void showFullPlayer() {
        fullPlayer = screens.fullPlayer();
        show(fullPlayer);
    }
    // Opens the queue as a listener does: the full player's queue button,
    // tapped.
    std::shared_ptr<queue::QueueViewController> openQueue() {
        if (!window->rootViewController())
            showFullPlayer();
        EXPECT_TRUE(driver->tap("full_player_queue_button"));
        settle(0.5);
        screen = presentedQueue();
        EXPECT_TRUE(screen) << "the queue button opened no queue screen";
        return screen;
    }
    // The queue screen made by the program's factory with `artwork` (or
    // none), presented over a plain page: what the factory does with the
    // image it is handed, apart from any full player's own fetches.
    std::shared_ptr<queue::QueueViewController> openQueueWith(std::shared_ptr<const platform::ui::Image> artwork) {
        auto page = std::make_shared<platform::ui::ViewController>();
        show(page);
        screen = screens.queueScreen(std::move(artwork));
        page->present(screen, platform::ui::Animated::Yes);
        settle(0.5);
        return screen;
    }
    std::shared_ptr<queue::QueueViewController> presentedQueue() const {
        auto* presented = fullPlayer ? fullPlayer->presentedViewController() : nullptr;
        return presented ? std::dynamic_pointer_cast<queue::QueueViewController>(presented->shared_from_this())
                         : nullptr;
    }
    platform::ui::TableView& table() { return *screen->tableView(); }
    std::shared_ptr<queue::QueueItemCell> row(long r) {
        window->layoutIfNeeded();
        return std::dynamic_pointer_cast<queue::QueueItemCell>(
            table().cellForRow(platform::ui::IndexPath::forRow(r, 0)));
    }
    std::vector<queue::QueueItemCellState> states() {
        std::vector<queue::QueueItemCellState> out;
        for (long r = 0; r < table().numberOfRows(0); ++r)
            if (auto cell = row(r))
                out.push_back(cell->state());
        return out;
    }
    std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (long r = 0; r < table().numberOfRows(0); ++r)
            if (auto cell = row(r); cell && cell->setwaveListItem())
                out.push_back(cell->setwaveListItem()->setwaveKey);
        return out;
    }
    std::vector<std::string> queueKeys() const {
        std::vector<std::string> out;
        for (const auto& item : queue->list)
            out.push_back(item->setwaveKey);
        return out;
    }
    // Swipes row `r`'s box to the left by `share` of the box's width and lets go.
    void swipe(long r, double share) {
        auto cell = row(r);
        ASSERT_TRUE(cell);
        const auto& box = *cell->boxBackground();
        const platform::ui::Point start = box.convertPointTo({box.bounds().width() * 0.6, box.bounds().height() / 2},
                                                             nullptr);
        const double distance = box.bounds().width() * share;
        std::vector<ui::UiDriver::Step> steps;
        const int moves = 12;
        for (int i = 1; i <= moves; ++i)
            steps.push_back({{start.x - distance * i / moves, start.y}, ui::UiDriver::frame});
        driver->pan(start, steps);
        settle(0.05);
    }
    void entries(int count, long long current) {
        std::vector<std::shared_ptr<SetwaveListItem>> items;
        for (int i = 0; i < count; ++i)
            items.push_back(entry("/e" + std::to_string(i) + "/", i + 1, true));
        setQueue(std::move(items), current);
    }

    std::shared_ptr<player::FullPlayerViewController> fullPlayer;
    std::shared_ptr<queue::QueueViewController> screen;
};

} // namespace quoravel::test
