/*
 * Shows the player's history, current entry, queued entries and an optional suggestion as rows of
 * one table section, and turns taps, swipes and drags into calls on the player. One rule links the
 * two: row minus history count is the offset, where 0 is the current entry and the queue count is
 * the suggestion. The row count last given to the table is kept in lastRecordedSize_; changes are
 * animated row by row when it fits the player's counts, and otherwise the table reloads. The
 * screen also animates its own presentation and dismissal and draws its background from blurred
 * artwork.
 */
#include "queue/QueueViewController.h"

#include "client/APICache.h"
#include "client/LifecycleImageFetcher.h"
#include "client/LifecycleRestClient.h"
#include "client/SetwaveFetcher.h"
#include "platform/graphics/Image.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Screen.h"
#include "platform/ui/animation/MainQueueOperation.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controllers/TransitionContext.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "playback/SetwaveList.h"
#include "playback/SetwavePlayer.h"
#include "queue/QueueStyle.h"
#include "views/HexColor.h"
#include "views/ImageHelper.h"

#include <algorithm>

namespace quoravel::queue {

using namespace platform::ui;
using layout::Attribute;
using B = layout::ConstraintBuilder;

namespace {

// The screen's own view: tells the screen before and after each layout, so
// the header can follow the status bar and the fade mask the wrapper.
class QueueRootView : public View {
public:
    explicit QueueRootView(const Rect& frame) : View(frame) {}
    // The header's constants change before the pass so that this same pass uses them, and the
    // wrapper's bounds are read after it, when they are final.
    void layoutSubviews() override {
        if (auto screen = screen_.lock()) {
            screen->viewWillLayoutSubviews();
            View::layoutSubviews();
            screen->viewDidLayoutSubviews();
        }
    }
    // Weak because the screen owns this view; a strong link back would keep both alive for good.
    std::weak_ptr<QueueViewController> screen_;
};

// The icon is a text attachment, so it wraps with the words. If the image is missing, the sentence
// is still shown, without it.
AttributedString emptyQueueHint() {
    TextAttributes attributes{namedFont("OpenSans-Semibold", 14), Color::white(), TextAlignment::Center};
    AttributedString hint("Add more items to your queue by tapping on the  ", attributes);
    auto icon = Image::named("Queue More Menu");
    if (icon)
        hint.append(AttributedString::attachment(TextAttachment{icon, {}}, attributes));
    hint.append("  icon on any piece of content", attributes);
    return hint;
}

} // namespace

// The fetcher is built from cache_ and restClient_, and members are initialised in the order the
// class declares them, so both must stay declared before it. A null cache means the shared one.
QueueViewController::QueueViewController(Passkey, std::shared_ptr<const Image> artwork,
                                         QueueItemCellFactory queueItemCellFactory,
                                         std::shared_ptr<SetwavePlayer> setwavePlayer, std::shared_ptr<APICache> cache)
    : restClient_(std::make_shared<LifecycleRestClient>()),
      imageFetcher_(std::make_shared<LifecycleImageFetcher>()),
      cache_(cache ? std::move(cache) : APICache::shared()),
      setwaveFetcher_(std::make_shared<SetwaveFetcher>(cache_, restClient_)),
      setwavePlayer_(std::move(setwavePlayer)),
      backgroundView_(views::CrossFadeImageView::create()),
      headerView_(View::create()),
      emptyQueueLabel_(Label::create()),
      tableWrapperView_(View::create()),
      tableView_(std::make_shared<TableView>(Rect{}, TableViewStyle::Plain)),
      gradient_(GradientLayer::create()),
      queueItemCellFactory_(std::move(queueItemCellFactory)) {
    setModalPresentationStyle(ModalPresentationStyle::Custom);
    backgroundView_->setImage(std::move(artwork));
    backgroundView_->setContentMode(ContentMode::ScaleAspectFill);
}

QueueViewController::~QueueViewController() {
    upNextObserver_.reset();
    imageFetcher_->release();
}

std::shared_ptr<QueueViewController> QueueViewController::make(std::shared_ptr<const Image> artwork,
                                                               QueueItemCellFactory queueItemCellFactory,
                                                               std::shared_ptr<SetwavePlayer> setwavePlayer,
                                                               std::shared_ptr<APICache> cache) {
    // The delegate link and the weak pointer need an object already held by a shared_ptr, so this
    // work cannot move into the constructor. The observer listens to this one player and holds the
    // screen weakly, so the observation does not keep a closed screen alive.
    auto screen = std::make_shared<QueueViewController>(Passkey{}, std::move(artwork), std::move(queueItemCellFactory),
                                                        std::move(setwavePlayer), std::move(cache));
    screen->setTransitioningDelegate(screen);
    if (screen->setwavePlayer_) {
        std::weak_ptr<QueueViewController> weak = screen;
        screen->upNextObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            SetwavePlayer::DidReceiveUpNextNotification, screen->setwavePlayer_.get(),
            [weak](const platform::Notification&) {
                if (auto self = weak.lock())
                    self->didReceiveUpNext();
            });
    }
    return screen;
}

double QueueViewController::statusBarInset() { return Screen::main().statusBarHidden ? 0 : 20; }
// This is the status bar inset plus 44 points for the bar itself: 0 + 44 or 20 + 44. The two
// functions must change together, because viewWillLayoutSubviews compares the height alone.
double QueueViewController::headerHeight() { return Screen::main().statusBarHidden ? 44 : 64; }

void QueueViewController::loadView() {
    auto root = std::make_shared<QueueRootView>(Screen::main().bounds);
    root->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    // Set before the view is handed over, since a layout without this link would do nothing.
    root->screen_ = self();
    // No colour of its own: what the screen covers shows through.
    root->setBackgroundColor(std::nullopt);
    setView(root);
}

void QueueViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    const auto& root = view();
    const Rect bounds = root->bounds();
    const auto flexible = AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight;

    backgroundView_->setFrame({0, 0, bounds.width(), bounds.height()});
    backgroundView_->setAutoresizingMask(flexible);
    backgroundView_->setClipsToBounds(true);
    // The background, tint and header start invisible; animateTransition fades them in together.
    // Presenting the screen without that animation would leave them unseen.
    backgroundView_->setAlpha(0);
    root->addSubview(backgroundView_);
    auto dim = View::create({0, 0, bounds.width(), bounds.height()});
    dim->setAutoresizingMask(flexible);
    dim->setBackgroundColor(views::HexColor::literal("#000000", 0.12));
    // As a child of the background, the dim fades along with it and needs no animation of its own.
    backgroundView_->addSubview(dim);

    tintView_ = View::create({0, 0, bounds.width(), bounds.height()});
    tintView_->setAutoresizingMask(flexible);
    tintView_->setBackgroundColor(views::HexColor::literal("#000000", 0.35));
    tintView_->setAlpha(0);
    root->addSubview(tintView_);

    headerView_->setBackgroundColor(views::HexColor::literal("#000000", 0.12));
    headerView_->setAlpha(0);
    headerView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(headerView_);
    B(headerView_).top().install();
    B(headerView_).left().install();
    B(headerView_).right().install();
    headerViewHeightConstraint_ = B(headerView_).height().plus(headerHeight()).install();

    auto title = Label::create();
    title->setText("Play Queue");
    title->setFont(namedFont("OpenSans-Semibold", 15));
    title->setTextColor(views::HexColor::literal("#FFFFFF", 0.6));
    title->setTranslatesAutoresizingMaskIntoConstraints(false);
    headerView_->addSubview(title);
    B(title).centerX().install();
    // Half the inset centres the title in the part below the status bar. With a header of 64 and
    // an inset of 20 the centre lies at 32 + 10 = 42, midway between 20 and 64.
    headerLabelCenterYConstraint_ = B(title).centerY().plus(statusBarInset() / 2).install();

    auto separator = View::create();
    separator->setBackgroundColor(views::HexColor::literal("#000000", 0.1));
    separator->setTranslatesAutoresizingMaskIntoConstraints(false);
    headerView_->addSubview(separator);
    B(separator).bottom().install();
    B(separator).left().install();
    B(separator).right().install();
    // One device pixel: half a point at scale 2.
    B(separator).height().plus(1 / Screen::main().scale).install();

    // The button handlers capture this weak pointer because the screen owns the view tree that
    // owns the buttons; a strong capture would close a cycle.
    std::weak_ptr<QueueViewController> weak = self();
    auto minimize = Button::create(ButtonType::Custom);
    minimize->setImage(Image::named("Arrow Minimize"), ControlState::Normal);
    minimize->setAccessibilityIdentifier("queue_close_button");
    minimize->addTarget(
        [weak](Control&) {
            if (auto screen = weak.lock())
                screen->minimizeButtonPressed();
        },
        ControlEvent::TouchUpInside);
    minimize->setTranslatesAutoresizingMaskIntoConstraints(false);
    headerView_->addSubview(minimize);
    minimizeButtonTopConstraint_ = B(minimize).top().plus(statusBarInset()).install();
    B(minimize).right().install();
    B(minimize).bottom().install();
    B(minimize).width().plus(48).install();

    auto settings = Button::create(ButtonType::Custom);
    settings->setImage(Image::named("Icon Settings"), ControlState::Normal);
    settings->setAccessibilityIdentifier("queue_settings_button");
    settings->addTarget(
        [weak](Control&) {
            if (auto screen = weak.lock())
                screen->settingsButtonPressed();
        },
        ControlEvent::TouchUpInside);
    settings->setTranslatesAutoresizingMaskIntoConstraints(false);
    headerView_->addSubview(settings);
    settingsButtonTopConstraint_ = B(settings).top().plus(statusBarInset()).install();
    B(settings).left().install();
    B(settings).bottom().install();
    B(settings).width().plus(50).install();

    tableWrapperView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(tableWrapperView_);
    // Tied to the header's bottom, so the table follows when the header's height changes.
    B(tableWrapperView_).top().to(headerView_, Attribute::Bottom).install();
    B(tableWrapperView_).left().install();
    B(tableWrapperView_).right().install();
    B(tableWrapperView_).bottom().install();

    tableView_->setDataSource(self());
    tableView_->setDelegate(self());
    tableView_->setBackgroundColor(views::HexColor::literal("#000000", 0));
    tableView_->setContentInset({5, 0, 5, 0});
    tableView_->setSeparatorStyle(TableViewSeparatorStyle::None);
    tableView_->setRowHeight(cellHeight);
    // Editing mode stays on because it is what lets rows be dragged into a new order. Removal by
    // swipe comes from the cells through their delegate calls instead.
    tableView_->setEditing(true, Animated::No);
    tableView_->setAccessibilityIdentifier("queue_table");
    tableView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    tableWrapperView_->addSubview(tableView_);
    layout::constrainToSuperviewBounds(*tableView_);

    // Artwork passed to the constructor takes precedence; the current entry's picture is fetched
    // only when none was given.
    if (!backgroundView_->image() && setwavePlayer_)
        updateBackground(setwavePlayer_->currentSetwaveListItem());

    gradient_->setColors({Color::white(), Color::clear()});
    // The fade covers the last tenth of the wrapper: 60 points when it is 600 high. White parts of
    // the mask show the rows and clear parts hide them.
    gradient_->setStartPoint({0.5, 0.9});
    gradient_->setEndPoint({0.5, 1.0});
    // The mask sits on the wrapper, which does not scroll, so the fade stays at the bottom edge
    // while the rows move under it.
    tableWrapperView_->layer().setMask(gradient_);

    emptyQueueLabel_->setAttributedText(emptyQueueHint());
    emptyQueueLabel_->setNumberOfLines(0);
    emptyQueueLabel_->setLineBreakMode(LineBreakMode::WordWrap);
    emptyQueueLabel_->setAlpha(0);
    emptyQueueLabel_->setAccessibilityIdentifier("queue_empty_hint");
    emptyQueueLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(emptyQueueLabel_);
    B(emptyQueueLabel_).top().plus(100).install();
    B(emptyQueueLabel_).centerX().install();
    // The share of 0.8 gives way to the fixed limit: a 375-wide screen gives 300, while a 768-wide
    // one would give 614 and is held to 334.
    B(emptyQueueLabel_).width().to(root, Attribute::Width).multipliedBy(0.8).priority(750).install();
    B(emptyQueueLabel_).width().lessThanOrEqual().plus(334).install();
    // As tall as the screen: the text sits at the top, the rest is empty.
    B(emptyQueueLabel_).height().to(root, Attribute::Height).install();
    // The label lies over the table and is as tall as the screen, so it would swallow the table's
    // touches if it took any.
    emptyQueueLabel_->setUserInteractionEnabled(false);
}

// The height stands for all four constants, as they depend on the same status bar flag. When the
// bar appears, the height goes from 44 to 64, the button tops from 0 to 20 and the title's shift
// from 0 to 10.
void QueueViewController::viewWillLayoutSubviews() {
    const double height = headerHeight();
    const double inset = statusBarInset();
    // Only real changes, so a layout pass does not mark itself again.
    if (headerViewHeightConstraint_ && headerViewHeightConstraint_->constant() != height) {
        headerViewHeightConstraint_->setConstant(height);
        settingsButtonTopConstraint_->setConstant(inset);
        minimizeButtonTopConstraint_->setConstant(inset);
        headerLabelCenterYConstraint_->setConstant(inset / 2);
    }
}

// A layer mask does not resize with the layer it masks, so it is fitted again after each layout;
// with a stale frame, rows outside it would vanish.
void QueueViewController::viewDidLayoutSubviews() { gradient_->setFrame(tableWrapperView_->bounds()); }

void QueueViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // The table asks for its rows on its first layout; lay out now so the
    // playing row can be brought to the top before the screen shows.
    view()->layoutIfNeeded();
    if (!setwavePlayer_)
        return;
    const long history = static_cast<long>(setwavePlayer_->historyItemsCount());
    // The row count was recorded by the layout just forced. With 3 history entries and 2 queued
    // there are 5 rows, and row 3, the current entry, goes to the top. With history alone, 3 < 3
    // fails and nothing scrolls, as row 3 does not exist.
    if (history < lastRecordedSize_)
        tableView_->scrollToRow(IndexPath::forRow(history, 0), TableViewScrollPosition::Top, Animated::No);
}

// --- Table ---------------------------------------------------------------------------

long QueueViewController::queueRowCount() const {
    // Counts what the table ought to show now, without the side effects of numberOfRows: 3 history
    // entries, 2 queued and a suggestion give 6.
    if (!setwavePlayer_)
        return 0;
    return static_cast<long>(setwavePlayer_->historyItemsCount() + setwavePlayer_->queueItemsCount()) +
           (setwavePlayer_->upNextItem() ? 1 : 0);
}

// More than a query: it also fades the empty-queue hint in or out and records the count that later
// updates are checked against.
long QueueViewController::numberOfRows(TableView&, long) {
    long count = 0;
    if (setwavePlayer_)
        count = static_cast<long>(setwavePlayer_->queueItemsCount() + setwavePlayer_->historyItemsCount());
    auto hint = emptyQueueLabel_;
    const double alpha = count < 2 ? 1 : 0;
    // Decided on the entries alone: a lone entry shows the hint even
    // beside a suggestion.
    View::animate(hintFadeDuration, [hint, alpha] { hint->setAlpha(alpha); });
    if (setwavePlayer_ && setwavePlayer_->upNextItem())
        ++count;
    // Recorded with the suggestion included, so it can be one more than the player's entries. The
    // insert and delete paths depend on that difference.
    lastRecordedSize_ = count;
    return count;
}

std::shared_ptr<TableViewCell> QueueViewController::cellForRow(TableView& table, const IndexPath& path) {
    auto cell = std::dynamic_pointer_cast<QueueItemCell>(table.dequeueReusableCell(reuseIdentifier));
    if (!cell)
        cell = queueItemCellFactory_(restClient_, imageFetcher_, std::string(reuseIdentifier));
    // Set on reused cells as well as new ones, so both report to this screen.
    cell->setDelegate(self());
    const long history = static_cast<long>(setwavePlayer_->historyItemsCount());
    const long queued = static_cast<long>(setwavePlayer_->queueItemsCount());
    // With 3 history entries and 2 queued, rows 0 to 2 give offsets -3 to -1, row 3 gives 0
    // (playing), row 4 gives 1 and row 5 gives 2, which equals the queue count and so means the
    // suggestion. History rows get the queued state too.
    const long offset = path.row - history;
    std::shared_ptr<SetwaveListItem> entry;
    QueueItemCellState state = QueueItemCellState::upNext;
    if (offset < queued) {
        entry = setwavePlayer_->setwaveListItemAtOffset(offset);
        state = path.row == history ? QueueItemCellState::playing : QueueItemCellState::queued;
    } else {
        entry = setwavePlayer_->upNextItem();
    }
    if (!entry) {
        // The queue changed under the table: show it afresh.
        scheduleReload();
        // The table must be given a cell even now. The reload is deferred because reloading here
        // would re-enter the table while it is still asking for its rows.
        return cell;
    }
    cell->configure(std::move(entry), state);
    return cell;
}

// With 3 history entries and 2 queued, a drop proposed at row 5 lands at row 4, so a suggestion
// stays last. The lower bound of 0 covers an empty queue, where the sum would be -1.
IndexPath QueueViewController::targetIndexPathForMove(TableView&, const IndexPath&, const IndexPath& proposed) {
    const long history = static_cast<long>(setwavePlayer_->historyItemsCount());
    const long queued = static_cast<long>(setwavePlayer_->queueItemsCount());
    if (proposed.row - history < queued)
        return proposed;
    // Nothing lands below the last entry.
    return IndexPath::forRow(std::max(0L, queued + history - 1), proposed.section);
}

void QueueViewController::moveRow(TableView& table, const IndexPath& source, const IndexPath& destination) {
    // A table that no longer shows the queue would name the wrong entries.
    if (!tableIsCurrent()) {
        scheduleReload();
        return;
    }
    const long history = static_cast<long>(setwavePlayer_->historyItemsCount());
    const long queued = static_cast<long>(setwavePlayer_->queueItemsCount());
    const long from = source.row - history;
    const long to = destination.row - history;
    // The suggestion itself was dragged, so it first becomes a real entry. The move below still
    // uses `from`, which relies on the new entry taking the offset just past the old last one.
    if (from == queued) {
        if (!setwavePlayer_->upNextItem()) {
            scheduleReload();
            return;
        }
        setwavePlayer_->addUpNextToQueue();
        // The dragged row now lies at its destination.
        if (auto cell = std::dynamic_pointer_cast<QueueItemCell>(table.cellForRow(destination)))
            cell->setState(QueueItemCellState::queued);
    }
    // Read before the move, so that a suggestion dropped by the move can be told from one that was
    // not there.
    const bool suggestionHeld = setwavePlayer_->upNextItem() != nullptr;
    // The table has already moved the row on screen, so when the player refuses the move a reload
    // brings back its real order. An unchanged offset needs no call to the player.
    if (from != to && !setwavePlayer_->moveSetwaveListItem(from, to)) {
        scheduleReload();
        return;
    }
    if (suggestionHeld && !setwavePlayer_->upNextItem()) {
        // The move left two entries after the current one and the queue
        // dropped the suggestion: its row goes once the table has finished
        // the move.
        std::weak_ptr<QueueViewController> weak = self();
        // The screen may close or the queue change before this runs, so the screen is held weakly
        // and the counts are read again inside.
        MainQueueOperation::async([weak] {
            auto screen = weak.lock();
            if (!screen)
                return;
            const long entries = static_cast<long>(screen->setwavePlayer_->historyItemsCount() +
                                                   screen->setwavePlayer_->queueItemsCount());
            // The last row may be deleted alone only if the table still counts one row more than
            // the entries and no new suggestion has come. With 5 entries and a recorded 6, row 5
            // goes; any other state reloads.
            if (screen->lastRecordedSize_ == entries + 1 && !screen->setwavePlayer_->upNextItem())
                screen->tableView_->deleteRows({IndexPath::forRow(entries, 0)}, TableViewRowAnimation::Automatic);
            else
                screen->reloadTable();
        });
    }
}

// Lifts the bottom fade as the end of the list comes near. With 50 points or more left below,
// alpha is 0 and the fade is full; with 25 it is 0.5; at the end it is 1 and the last row shows
// completely. Pulling past the end makes the remainder negative, and the clamp holds alpha at 1.
void QueueViewController::scrollViewDidScroll(ScrollView& scrollView) {
    const double remaining =
        scrollView.contentSize().height - (scrollView.contentOffset().y + scrollView.frame().height());
    const double alpha = std::clamp(1 - std::min(remaining, 50.0) / 50, 0.0, 1.0);
    gradient_->setColors({Color::white(), Color::white(alpha)});
}

// --- Rows ----------------------------------------------------------------------------

void QueueViewController::queueItemStartedSwipping(QueueItemCell&) { tableView_->setScrollEnabled(false); }

// Undoes the lock set when the swipe began; without this call the table would stay unscrollable.
void QueueViewController::queueItemEndedSwipping(QueueItemCell&) { tableView_->setScrollEnabled(true); }

void QueueViewController::queueItemWasSwipedToRemove(QueueItemCell& cell) {
    const auto& entry = cell.setwaveListItem();
    // Looked up by the entry and not by the cell's row, because rows shift as the queue changes.
    const auto offset = entry ? setwavePlayer_->setwaveList()->offsetOfItem(entry) : std::nullopt;
    // An entry the queue no longer holds, or the one now playing: nothing
    // is removed, and the table shows the queue again (which brings the row
    // back in place).
    if (!offset || *offset == 0) {
        reloadTable();
        return;
    }
    // This check and the row must be taken before the player changes: afterwards the player's
    // counts no longer match the rows on screen.
    const bool current = tableIsCurrent();
    const long row = static_cast<long>(setwavePlayer_->historyItemsCount()) + static_cast<long>(*offset);
    // An offset equal to the queue count is the suggestion, which has its own call for removal.
    // With 3 history entries and 2 queued, offset 2 is the suggestion at row 5, while offset 1 is
    // an entry at row 4.
    if (*offset == setwavePlayer_->queueItemsCount()) {
        setwavePlayer_->clearUpNext();
    } else if (!setwavePlayer_->removeSetwaveListItemAtOffset(*offset)) {
        reloadTable();
        return;
    }
    if (current)
        tableView_->deleteRows({IndexPath::forRow(row, 0)}, TableViewRowAnimation::Automatic);
    else
        reloadTable();
}

void QueueViewController::queueItemItemPlayButtonPressed(QueueItemCell& cell) {
    auto entry = cell.setwaveListItem();
    const auto offset = entry ? setwavePlayer_->setwaveList()->offsetOfItem(entry) : std::nullopt;
    if (!offset) {
        reloadTable();
        return;
    }
    updateBackground(entry);
    setwavePlayer_->gotoSetwaveAtOffset(*offset);
    setwavePlayer_->play();
    // A cell's state is set when it is configured, so a reload is what moves the playing mark from
    // the old row to the new one.
    reloadTable();
}

void QueueViewController::queueMenuViewControllerDismissedWithClearQueue(QueueMenuViewController&) {
    const long history = static_cast<long>(setwavePlayer_->historyItemsCount());
    const long entries = history + static_cast<long>(setwavePlayer_->queueItemsCount());
    // Clearing keeps the current entry; with none there is nothing to keep.
    if (entries == 0) {
        reloadTable();
        return;
    }
    const bool current = tableIsCurrent();
    // The rows are gathered before the player is cleared, while its counts still describe the
    // table. With 3 history entries, 2 queued and a suggestion, rows 0, 1, 2, 4 and 5 go; row 3,
    // the current entry, stays and becomes row 0.
    std::vector<IndexPath> rows;
    for (long r = 0; r < entries; ++r)
        if (r != history)
            rows.push_back(IndexPath::forRow(r, 0));
    if (setwavePlayer_->upNextItem())
        rows.push_back(IndexPath::forRow(entries, 0));
    setwavePlayer_->clearAllItemsExceptPlaying();
    setwavePlayer_->clearUpNext();
    if (current && !rows.empty())
        tableView_->deleteRows(rows, TableViewRowAnimation::Automatic);
    else
        reloadTable();
}

// The suggestion's row index equals the number of entries. With 5 entries, a table of 5 rows gets
// row 5 inserted; one of 6 already shows a suggestion, so it reloads to show the new one.
void QueueViewController::didReceiveUpNext() {
    const long row = static_cast<long>(setwavePlayer_->queueItemsCount() + setwavePlayer_->historyItemsCount());
    if (lastRecordedSize_ == row && tableView_->numberOfRows(0) == row)
        tableView_->insertRows({IndexPath::forRow(row, 0)}, TableViewRowAnimation::Automatic);
    else
        reloadTable();
}

void QueueViewController::settingsButtonPressed() {
    auto menu = QueueMenuViewController::make();
    menu->setDelegate(self());
    present(menu, Animated::Yes);
}

void QueueViewController::minimizeButtonPressed() { dismiss(Animated::Yes); }

void QueueViewController::reloadTable() {
    // A direct reload also satisfies a scheduled one, so the flag is cleared and the pending block
    // then does nothing.
    reloadScheduled_ = false;
    tableView_->reloadData();
}

// Merges requests: several rows found stale in one layout pass lead to a single reload on a later
// turn of the main queue.
void QueueViewController::scheduleReload() {
    if (reloadScheduled_)
        return;
    reloadScheduled_ = true;
    std::weak_ptr<QueueViewController> weak = self();
    MainQueueOperation::async([weak] {
        if (auto screen = weak.lock(); screen && screen->reloadScheduled_)
            screen->reloadTable();
    });
}

// The fetch may outlast the screen, so the callback holds it weakly. If the artwork is missing or
// cannot be turned into a picture, the present background stays.
void QueueViewController::updateBackground(const std::shared_ptr<SetwaveListItem>& entry) {
    if (!entry)
        return;
    std::weak_ptr<QueueViewController> weak = self();
    setwaveFetcher_->fetchArtworkOfSize(entry->setwaveKey, PictureSize::S640, imageFetcher_,
                                        [weak](std::shared_ptr<platform::Image> artwork) {
                                            auto screen = weak.lock();
                                            if (!screen || !artwork)
                                                return;
                                            auto picture = Image::fromBitmap(*artwork, 1);
                                            if (!picture)
                                                return;
                                            // Cropped to the square, never squeezed into it.
                                            auto blurred = views::ImageHelper::blurredImage(*picture, {100, 100}, 10);
                                            if (blurred)
                                                screen->backgroundView_->crossFadeToImage(blurred);
                                        });
}

// --- Transition ------------------------------------------------------------------------

std::shared_ptr<AnimatedTransitioning> QueueViewController::animationControllerForPresented(ViewController&,
                                                                                           ViewController&,
                                                                                           ViewController&) {
    // The screen is its own animator in both directions; this flag, set when the animator is
    // requested, tells animateTransition which way to run.
    animationIsPresenting_ = true;
    return self();
}

std::shared_ptr<AnimatedTransitioning> QueueViewController::animationControllerForDismissed(ViewController&) {
    animationIsPresenting_ = false;
    return self();
}

void QueueViewController::animateTransition(TransitionContext& context) {
    // Shared ownership keeps the context alive until the animation's end handler reports
    // completion, long after this method has returned.
    auto shared = context.shared_from_this();
    auto screen = self();
    const auto& root = view();
    const double offscreen = root->frame().height() - 64;
    if (animationIsPresenting_) {
        const auto& container = context.containerView();
        root->setTranslatesAutoresizingMaskIntoConstraints(false);
        container->addSubview(root);
        layout::constrainToSuperviewBounds(*root);
        container->layoutIfNeeded();
        // Measured again because the view only gets its final size once it is in the container and
        // laid out; `offscreen` above serves the dismissal. A height of 667 gives a start 603
        // points down.
        const double start = root->frame().height() - 64;
        tableView_->setTransform(AffineTransform::translation(0, start));
        emptyQueueLabel_->setTransform(tableView_->transform());
        std::shared_ptr<View> covered;
        // The cast gives null for a missing controller or one that is not a QueueCoveredScreen;
        // then this screen animates alone.
        if (auto* fullPlayer = dynamic_cast<QueueCoveredScreen*>(context.viewControllerForKey(TransitionKey::From).get()))
            covered = fullPlayer->queueCoveredContentView();
        View::animate(
            transitionDurationSeconds,
            [screen, covered] {
                screen->backgroundView_->setAlpha(1);
                screen->headerView_->setAlpha(1);
                screen->tableView_->setTransform(AffineTransform::identity());
                screen->emptyQueueLabel_->setTransform(screen->tableView_->transform());
                screen->tintView_->setAlpha(1);
                if (covered)
                    covered->setTransform(AffineTransform::translation(0, coveredContentDrift));
            },
            [shared](bool) { shared->completeTransition(true); });
        return;
    }
    // On dismissal the covered screen is the one being returned to, so it is looked up under the
    // other key, and its content goes back to identity, undoing the drift from the presentation.
    std::shared_ptr<View> covered;
    if (auto* fullPlayer = dynamic_cast<QueueCoveredScreen*>(context.viewControllerForKey(TransitionKey::To).get()))
        covered = fullPlayer->queueCoveredContentView();
    View::animate(
        transitionDurationSeconds,
        [screen, covered, offscreen] {
            screen->tableView_->setTransform(AffineTransform::translation(0, offscreen));
            screen->emptyQueueLabel_->setTransform(screen->tableView_->transform());
            screen->backgroundView_->setAlpha(0);
            screen->headerView_->setAlpha(0);
            screen->tintView_->setAlpha(0);
            if (covered)
                covered->setTransform(AffineTransform::identity());
        },
        [shared](bool) { shared->completeTransition(true); });
}

} // namespace quoravel::queue
