#pragma once

#include "queue/QueueFixture.h"
#include "queue/QueueItemCell.h"
#include "queue/QueueViewController.h"

#include "platform/ui/controllers/TransitionContext.h"
#include "platform/ui/scroll/TableViewCellReorderControl.h"

namespace quoravel::test {

// Stands in for the full player the queue screen opens over: a screen whose
// content the queue's transition moves.
class CoveredScreen : public platform::ui::ViewController, public queue::QueueCoveredScreen {
public:
    void viewDidLoad() override {
        content = platform::ui::View::create(view()->bounds());
        view()->addSubview(content);
    }
    std::shared_ptr<platform::ui::View> queueCoveredContentView() override { return content; }
    std::shared_ptr<platform::ui::View> content;
};

class QueueScreenFixture : public QueueFixture {
protected:
    // Opens the screen over the stand-in full player, as its queue button does.
    std::shared_ptr<queue::QueueViewController> openQueue(std::shared_ptr<const platform::ui::Image> artwork = nullptr) {
        if (!window->rootViewController())
            show(fullPlayer);
        screen = queue::queueViewControllerFactory(player, cache)(std::move(artwork));
        fullPlayer->present(screen, platform::ui::Animated::Yes);
        settle(0.5);
        return screen;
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

    std::shared_ptr<CoveredScreen> fullPlayer = std::make_shared<CoveredScreen>();
    std::shared_ptr<queue::QueueViewController> screen;
};

} // namespace quoravel::test
