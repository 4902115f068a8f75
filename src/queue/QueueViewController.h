#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/GradientLayer.h"
#include "platform/ui/Label.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controllers/ViewControllerTransitioning.h"
#include "platform/ui/scroll/TableView.h"
#include "platform/ui/scroll/TableViewDataSource.h"
#include "platform/ui/scroll/TableViewDelegate.h"
#include "queue/QueueCoveredScreen.h"
#include "queue/QueueItemCell.h"
#include "queue/QueueMenuViewController.h"
#include "views/CrossFadeImageView.h"

#include <functional>
#include <memory>
#include <optional>

namespace quoravel {
class APICache;
class LifecycleImageFetcher;
class LifecycleRestClient;
class SetwaveFetcher;
class SetwaveListItem;
class SetwavePlayer;
} // namespace quoravel

namespace quoravel::queue {

// The play-queue screen: the whole queue of the shared player as one table
// (entries played, the entry playing, the entries queued, and the held
// next-listen suggestion last) over the blurred artwork, with its own 0.4 s
// transition. The listener jumps to an entry, drags rows into a new order,
// swipes rows away, takes the suggestion and clears the queue from the
// menu. Every change goes through the player, and the table's rows are
// edited right after it. It observes only the suggestion's arrival, so the
// queue can change under it: every edit is decided by the queue itself, and
// a table whose row count no longer matches the queue is reloaded instead
// of edited. Row r stands for offset r - historyItemsCount. Make with
// `make`; present it modally (its presentation style is custom). Main
// thread only.
class QueueViewController : public platform::ui::ViewController,
                            public platform::ui::TableViewDataSource,
                            public platform::ui::TableViewDelegate,
                            public platform::ui::TransitioningDelegate,
                            public platform::ui::AnimatedTransitioning,
                            public QueueItemCellDelegate,
                            public QueueMenuViewControllerDelegate {
public:
    static constexpr double cellHeight = 70;
    static constexpr double transitionDurationSeconds = 0.4;
    static constexpr double hintFadeDuration = 0.2;
    static constexpr double coveredContentDrift = -50;
    static constexpr const char* reuseIdentifier = "cell";

    struct Passkey {};
    QueueViewController(Passkey, std::shared_ptr<const platform::ui::Image> artwork,
                        QueueItemCellFactory queueItemCellFactory, std::shared_ptr<SetwavePlayer> setwavePlayer,
                        std::shared_ptr<APICache> cache);
    ~QueueViewController() override;
    // `artwork`: the full player's blurred background, shown at once; none:
    // the current entry's artwork is fetched. `cache` none: APICache::shared().
    static std::shared_ptr<QueueViewController> make(std::shared_ptr<const platform::ui::Image> artwork,
                                                     QueueItemCellFactory queueItemCellFactory,
                                                     std::shared_ptr<SetwavePlayer> setwavePlayer,
                                                     std::shared_ptr<APICache> cache = nullptr);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }
    // Layout hooks, run by the screen's own view around its layout.
    void viewWillLayoutSubviews();
    void viewDidLayoutSubviews();

    // Table.
    long numberOfRows(platform::ui::TableView& table, long section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                            const platform::ui::IndexPath& path) override;
    bool canEditRow(platform::ui::TableView&, const platform::ui::IndexPath&) override { return true; }
    bool canMoveRow(platform::ui::TableView&, const platform::ui::IndexPath&) override { return true; }
    void moveRow(platform::ui::TableView& table, const platform::ui::IndexPath& from,
                 const platform::ui::IndexPath& to) override;
    std::optional<double> heightForRow(platform::ui::TableView&, const platform::ui::IndexPath&) override {
        return cellHeight;
    }
    platform::ui::TableViewCellEditingStyle editingStyleForRow(platform::ui::TableView&,
                                                               const platform::ui::IndexPath&) override {
        return platform::ui::TableViewCellEditingStyle::None;
    }
    platform::ui::IndexPath targetIndexPathForMove(platform::ui::TableView& table, const platform::ui::IndexPath& from,
                                                   const platform::ui::IndexPath& proposed) override;
    void scrollViewDidScroll(platform::ui::ScrollView& scrollView) override;

    // Rows.
    void queueItemItemPlayButtonPressed(QueueItemCell& cell) override;
    void queueItemWasSwipedToRemove(QueueItemCell& cell) override;
    void queueItemStartedSwipping(QueueItemCell& cell) override;
    void queueItemEndedSwipping(QueueItemCell& cell) override;
    // Menu.
    void queueMenuViewControllerDismissedWithClearQueue(QueueMenuViewController& menu) override;

    void settingsButtonPressed();
    void minimizeButtonPressed();
    void didReceiveUpNext();
    // Starts the background's cross-fade to the entry's artwork.
    void updateBackground(const std::shared_ptr<SetwaveListItem>& entry);

    // Transition.
    std::shared_ptr<platform::ui::AnimatedTransitioning> animationControllerForPresented(
        platform::ui::ViewController& presented, platform::ui::ViewController& presenting,
        platform::ui::ViewController& source) override;
    std::shared_ptr<platform::ui::AnimatedTransitioning> animationControllerForDismissed(
        platform::ui::ViewController& dismissed) override;
    double transitionDuration(const platform::ui::TransitionContext*) override { return transitionDurationSeconds; }
    void animateTransition(platform::ui::TransitionContext& context) override;

    const std::shared_ptr<platform::ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<platform::ui::View>& tableWrapperView() const { return tableWrapperView_; }
    const std::shared_ptr<views::CrossFadeImageView>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<platform::ui::View>& tintView() const { return tintView_; }
    const std::shared_ptr<platform::ui::View>& headerView() const { return headerView_; }
    const std::shared_ptr<platform::ui::Label>& emptyQueueLabel() const { return emptyQueueLabel_; }
    const std::shared_ptr<platform::ui::GradientLayer>& gradient() const { return gradient_; }
    long lastRecordedSize() const { return lastRecordedSize_; }
    bool animationIsPresenting() const { return animationIsPresenting_; }

private:
    std::shared_ptr<QueueViewController> self() {
        return std::static_pointer_cast<QueueViewController>(ViewController::shared_from_this());
    }
    // Entries, plus one while a suggestion is held: what the table should show.
    long queueRowCount() const;
    // Whether the table last reported the count the queue has now.
    bool tableIsCurrent() const { return lastRecordedSize_ == queueRowCount(); }
    void reloadTable();
    void scheduleReload();
    static double headerHeight();
    static double statusBarInset();

    std::shared_ptr<LifecycleRestClient> restClient_;
    std::shared_ptr<LifecycleImageFetcher> imageFetcher_;
    std::shared_ptr<APICache> cache_;
    std::shared_ptr<SetwaveFetcher> setwaveFetcher_;
    std::shared_ptr<SetwavePlayer> setwavePlayer_;
    std::shared_ptr<platform::ui::View> tintView_;
    std::shared_ptr<views::CrossFadeImageView> backgroundView_;
    std::shared_ptr<platform::ui::View> headerView_;
    std::shared_ptr<platform::ui::Label> emptyQueueLabel_;
    std::shared_ptr<platform::ui::View> tableWrapperView_;
    std::shared_ptr<platform::ui::TableView> tableView_;
    std::shared_ptr<platform::ui::GradientLayer> gradient_;
    bool animationIsPresenting_ = false;
    long lastRecordedSize_ = 0;
    std::shared_ptr<platform::ui::layout::Constraint> headerViewHeightConstraint_;
    std::shared_ptr<platform::ui::layout::Constraint> minimizeButtonTopConstraint_;
    std::shared_ptr<platform::ui::layout::Constraint> settingsButtonTopConstraint_;
    std::shared_ptr<platform::ui::layout::Constraint> headerLabelCenterYConstraint_;
    QueueItemCellFactory queueItemCellFactory_;
    std::optional<platform::ObserverToken> upNextObserver_;
    bool reloadScheduled_ = false;
};

// The factory the full player's queue button calls with its blurred
// background image: each call makes a new queue screen over the shared
// player. The UI assembly registers it.
using QueueViewControllerFactory =
    std::function<std::shared_ptr<QueueViewController>(std::shared_ptr<const platform::ui::Image> artwork)>;

} // namespace quoravel::queue
