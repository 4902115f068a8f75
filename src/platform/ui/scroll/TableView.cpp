/*
 * Shows a data source's rows as recycled cells in a scroll view. Counts and heights go into
 * geometry_ on a reload or edit; tile() then compares the rows within the bounds with visible_,
 * retires cells that left and asks for missing ones. Edits gather in pendingBatch_ until the
 * outermost endUpdates, and applyBatch carries heights, cells and selection over to the new
 * numbering. The paths in visible_ and selected_ must match the numbering of geometry_, so code
 * that renumbers one renumbers them all. A shared_ptr must own the table, since much of it calls
 * shared_from_this().
 */
#include "platform/ui/scroll/TableView.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/input/GestureRecognizerDelegate.h"
#include "platform/ui/input/PanGestureRecognizer.h"
#include "platform/ui/input/Touch.h"
#include "platform/ui/scroll/TableViewCellReorderControl.h"
#include "platform/ui/scroll/TableViewDataSource.h"
#include "platform/ui/scroll/TableViewDelegate.h"
#include "platform/ui/scroll/ViewMotion.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace quoravel::platform::ui {

// Lets the swipe-to-delete pan begin only for a leftward, mostly sideways
// drag on a row the data source lets edit with the delete style, outside
// editing mode.
class TableView::SwipeDelegate : public GestureRecognizerDelegate {
public:
    // The owner is a plain pointer, so the table's destructor calls detach() first; after that
    // both questions are answered with false.
    explicit SwipeDelegate(TableView* owner) : owner_(owner) {}
    void detach() { owner_ = nullptr; }
    bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch& touch) override {
        return owner_ && !owner_->editing_ && !owner_->reorder_ && owner_->rowAtTouch(touch);
    }
    bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) override {
        if (!owner_ || owner_->editing_)
            return false;
        auto& pan = static_cast<PanGestureRecognizer&>(recognizer);
        Point t = pan.translationInView(owner_);
        // Sideways travel must exceed vertical travel and point left: (-10, 4) begins a swipe,
        // while (-10, -12) and (10, 4) don't. No movement at all fails too, since 0 <= 0.
        if (std::abs(t.x) <= std::abs(t.y) || t.x >= 0)
            return false;
        auto path = owner_->indexPathForRowAtPoint(pan.locationInView(owner_));
        if (!path)
            return false;
        auto ds = owner_->dataSource_.lock();
        if (!ds || !ds->canEditRow(*owner_, *path))
            return false;
        auto d = owner_->tableDelegate_.lock();
        // Without a table delegate an editable row counts as deletable; with one, only the Delete
        // style lets the swipe begin.
        auto style = d ? d->editingStyleForRow(*owner_, *path) : TableViewCellEditingStyle::Delete;
        return style == TableViewCellEditingStyle::Delete;
    }

private:
    TableView* owner_;
};

TableView::TableView(const Rect& frame, TableViewStyle style)
    : ScrollView(frame), style_(style), sectionHeaderHeight_(style == TableViewStyle::Grouped ? 28 : 0),
      sectionFooterHeight_(style == TableViewStyle::Grouped ? 10 : 0) {
    setAlwaysBounceVertical(true);
    setBackgroundColor(style == TableViewStyle::Grouped ? Color{0.94, 0.94, 0.96, 1} : Color::white());
    // The recognizer is only created here. layoutSubviews or hitTest adds it to the view,
    // whichever runs first.
    swipe_ = std::make_shared<PanGestureRecognizer>();
    swipeDelegate_ = std::make_shared<SwipeDelegate>(this);
    swipe_->setDelegate(swipeDelegate_);
    swipe_->addTarget([this](GestureRecognizer& r) { handleSwipe(r); });
}

TableView::~TableView() {
    // The recognizer and its delegate are shared objects that may outlive the table, and both hold
    // a plain pointer to it. Cutting both links here keeps a late touch from reaching a destroyed
    // table.
    swipeDelegate_->detach();
    swipe_->removeAllTargets();
}

void TableView::setDataSource(std::weak_ptr<TableViewDataSource> dataSource) {
    dataSource_ = std::move(dataSource);
    // Clearing loaded_ makes the next layout pass do a full reload, so the new source isn't asked
    // for anything inside this call.
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> delegate) {
    tableDelegate_ = delegate;
    // The scroll view keeps its own weak reference to the same object under its base type. The
    // lock makes the conversion from a live pointer; an expired delegate becomes an empty one. Row
    // heights aren't asked again here, so those from the new delegate arrive with the next reload
    // or edit.
    ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(delegate.lock()));
    if (loaded_)
        setNeedsLayout();
}

void TableView::setRowHeight(double height) {
    rowHeight_ = height;
    // The fixed height is read while the geometry is built, so a change needs a full reload. That
    // also clears the selection and any open delete button.
    if (loaded_)
        reloadData();
}

void TableView::setSeparatorStyle(TableViewSeparatorStyle style) {
    separatorStyle_ = style;
    for (auto& [path, cell] : visible_)
        placeCell(*cell, path);
}

void TableView::setSeparatorColor(Color color) {
    separatorColor_ = color;
    for (auto& [path, cell] : visible_)
        placeCell(*cell, path);
}

void TableView::setSeparatorInset(EdgeInsets inset) {
    separatorInset_ = inset;
    for (auto& [path, cell] : visible_)
        placeCell(*cell, path);
}

void TableView::setTableHeaderView(std::shared_ptr<View> view) {
    if (tableHeaderView_)
        tableHeaderView_->removeFromSuperview();
    tableHeaderView_ = std::move(view);
    if (tableHeaderView_)
        addSubview(tableHeaderView_);
    // The height is read from the view's frame once, at this point. layoutSupplementaryViews sets
    // the width and keeps the view's own height but doesn't report it to the geometry, so a view
    // that changes its height has to be set again to move the rows.
    geometry_.setTableHeaderHeight(tableHeaderView_ ? tableHeaderView_->frame().height() : 0);
    if (loaded_) {
        updateContentSize();
        tile();
    }
}

void TableView::setTableFooterView(std::shared_ptr<View> view) {
    if (tableFooterView_)
        tableFooterView_->removeFromSuperview();
    tableFooterView_ = std::move(view);
    if (tableFooterView_)
        addSubview(tableFooterView_);
    // As with the header view, the height is taken now. It adds to the content height, and the
    // view's position follows from tableFooterY() during layout.
    geometry_.setTableFooterHeight(tableFooterView_ ? tableFooterView_->frame().height() : 0);
    if (loaded_) {
        updateContentSize();
        tile();
    }
}

// --- Cells --------------------------------------------------------------------

void TableView::registerCell(const std::string& reuseIdentifier, CellFactory factory) {
    factories_[reuseIdentifier] = std::move(factory);
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& reuseIdentifier) {
    // Gives null when the pool has no cell of this kind, and the caller then makes its own.
    // prepareForReuse runs only on cells that come from the pool.
    auto cell = pool_.dequeue(reuseIdentifier);
    if (cell)
        cell->prepareForReuse();
    return cell;
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& reuseIdentifier,
                                                              const IndexPath&) {
    if (auto cell = dequeueReusableCell(reuseIdentifier))
        return cell;
    // Unlike the overload without a path, this one doesn't return null: an empty pool falls back
    // to the registered factory, and a missing factory or a null cell ends the program. The path
    // plays no part in the choice.
    auto it = factories_.find(reuseIdentifier);
    if (it == factories_.end())
        fatalError("TableView: no cell registered for the reuse identifier \"" + reuseIdentifier + "\"");
    auto cell = it->second(reuseIdentifier);
    if (!cell)
        fatalError("TableView: the cell factory for \"" + reuseIdentifier + "\" made no cell");
    return cell;
}

// --- Data -----------------------------------------------------------------------

long TableView::numberOfRows(long section) const {
    // The answer comes from geometry_, that is, from the counts of the last reload or edit, not
    // from the data source as it is now. An unknown section has 0 rows.
    if (section < 0 || section >= numberOfSections())
        return 0;
    return static_cast<long>(geometry_.rowCount(section));
}

void TableView::loadCounts(std::vector<std::size_t>& counts) {
    counts.clear();
    // A data source that is gone gives an empty table, and negative counts are taken as 0. The
    // result is a snapshot; applyBatch compares it with the counts still held in geometry_.
    auto ds = dataSource_.lock();
    if (!ds)
        return;
    long sections = std::max(0L, ds->numberOfSections(*this));
    counts.resize(sections);
    for (long s = 0; s < sections; ++s)
        counts[s] = static_cast<std::size_t>(std::max(0L, ds->numberOfRows(*this, s)));
}

void TableView::sectionHeights(long section, double& header, double& footer) {
    auto d = tableDelegate_.lock();
    auto h = d ? d->heightForHeader(*this, section) : std::nullopt;
    auto f = d ? d->heightForFooter(*this, section) : std::nullopt;
    // The delegate's height wins over the table's default. Only if the delegate gives no height
    // and the default is 0, as a plain table starts out, is the height taken from the view itself.
    // That view is kept in the map so that layoutSupplementaryViews can use it without asking
    // again.
    header = h ? *h : sectionHeaderHeight_;
    footer = f ? *f : sectionFooterHeight_;
    if (!h && d && header == 0)
        if (auto view = d->viewForHeader(*this, section)) {
            header = view->frame().height();
            headers_[section] = view;
        }
    if (!f && d && footer == 0)
        if (auto view = d->viewForFooter(*this, section)) {
            footer = view->frame().height();
            footers_[section] = view;
        }
    // A height that isn't finite or is below 0 would upset the offsets of everything after it, so
    // it becomes 0. Layout then leaves the header or footer out.
    if (!std::isfinite(header) || header < 0)
        header = 0;
    if (!std::isfinite(footer) || footer < 0)
        footer = 0;
}

void TableView::rowHeight(const IndexPath& path, double& height, bool& exact) {
    auto d = tableDelegate_.lock();
    auto asked = d ? d->heightForRow(*this, path) : std::nullopt;
    // The delegate's answer comes first, then rowHeight_. A finite value of 0 or more is exact, so
    // 0 is a valid height for a row that takes no space. automaticDimension, or a value that can't
    // be used, leads on to an estimate.
    double value = asked ? *asked : rowHeight_;
    if (value != automaticDimension && std::isfinite(value) && value >= 0) {
        height = value;
        exact = true;
        return;
    }
    auto estimate = d ? d->estimatedHeightForRow(*this, path) : std::nullopt;
    // Estimates must be above 0, unlike exact heights. The order is the delegate's estimate, then
    // estimatedRowHeight_, then defaultRowHeight. tileOnce replaces the result with the cell's
    // measured height when the row comes into view.
    height = estimate && std::isfinite(*estimate) && *estimate > 0
                 ? *estimate
                 : (estimatedRowHeight_ > 0 ? estimatedRowHeight_ : defaultRowHeight);
    exact = false;
}

void TableView::rebuildGeometry() {
    std::vector<std::size_t> counts;
    // The height of each row is asked here, including rows far out of view, because offsets are
    // sums over the rows above. Estimates keep this cheap where exact heights are costly, since no
    // cell is made.
    loadCounts(counts);
    geometry_.setSectionCount(counts.size());
    for (std::size_t s = 0; s < counts.size(); ++s) {
        std::vector<double> heights(counts[s]);
        std::vector<bool> exact(counts[s]);
        for (std::size_t r = 0; r < counts[s]; ++r) {
            // vector<bool> packs its elements and can't give out a bool&, hence the local
            // variable.
            bool e = false;
            rowHeight({static_cast<long>(s), static_cast<long>(r)}, heights[r], e);
            exact[r] = e;
        }
        double header = 0, footer = 0;
        sectionHeights(static_cast<long>(s), header, footer);
        geometry_.setSection(s, header, footer, std::move(heights), std::move(exact));
    }
}

void TableView::reloadData() {
    // The calls below reach the delegate and the data source, which may drop the last outside
    // reference to the table. This one keeps it alive until the method returns.
    auto keep = shared_from_this();
    // Must come before visible_ is cleared and the geometry rebuilt, because cancelReorder puts
    // the visible cells back by their old paths.
    if (reorder_)
        cancelReorder();
    deleteConfirmation_.reset();
    swiping_.reset();
    finishAllLeaving();
    // The loop runs over a copy, since recycle calls the delegate, and a change to visible_ from
    // there would otherwise disturb the iteration.
    for (auto& [path, cell] : std::map(visible_))
        recycle(path, cell);
    visible_.clear();
    for (auto& [s, v] : headers_)
        v->removeFromSuperview();
    for (auto& [s, v] : footers_)
        v->removeFromSuperview();
    headers_.clear();
    footers_.clear();
    selected_.clear();
    highlighted_.reset();
    // tile() does nothing while loaded_ is false, so the flag has to be set before the call below.
    loaded_ = true;
    rebuildGeometry();
    updateContentSize();
    tile();
}

// Records an edit into the batch under way, or applies it alone.
void TableView::edit(const std::function<void(TableUpdateBatch&)>& record, TableViewRowAnimation animation) {
    if (updateDepth_ > 0) {
        record(pendingBatch_);
        // A batch has one animation for all its edits: the enumerator with the largest value among
        // those asked for.
        pendingAnimation_ = std::max(pendingAnimation_, animation);
        return;
    }
    TableUpdateBatch batch;
    record(batch);
    applyBatch(batch, animation);
}

void TableView::insertRows(const std::vector<IndexPath>& paths, TableViewRowAnimation animation) {
    edit([&](TableUpdateBatch& b) { for (const auto& p : paths) b.insertRow(p); }, animation);
}

void TableView::deleteRows(const std::vector<IndexPath>& paths, TableViewRowAnimation animation) {
    edit([&](TableUpdateBatch& b) { for (const auto& p : paths) b.deleteRow(p); }, animation);
}

void TableView::reloadRows(const std::vector<IndexPath>& paths, TableViewRowAnimation animation) {
    edit([&](TableUpdateBatch& b) { for (const auto& p : paths) b.reloadRow(p); }, animation);
}

void TableView::moveRow(const IndexPath& from, const IndexPath& to) {
    edit([&](TableUpdateBatch& b) { b.moveRow(from, to); }, TableViewRowAnimation::Automatic);
}

void TableView::insertSections(const std::set<long>& sections, TableViewRowAnimation animation) {
    edit(
        [&](TableUpdateBatch& b) {
            // Negative sections are dropped, because the cast would turn them into huge numbers.
            // Numbers that are too large are kept and refused later by resolve.
            for (long s : sections)
                if (s >= 0)
                    b.insertSection(static_cast<std::size_t>(s));
        },
        animation);
}

void TableView::deleteSections(const std::set<long>& sections, TableViewRowAnimation animation) {
    edit(
        [&](TableUpdateBatch& b) {
            for (long s : sections)
                if (s >= 0)
                    b.deleteSection(static_cast<std::size_t>(s));
        },
        animation);
}

void TableView::reloadSections(const std::set<long>& sections, TableViewRowAnimation animation) {
    std::vector<IndexPath> rows;
    // Becomes a reload of the rows that the table has now, in the numbering before the edit. If
    // the section's row count changed as well, matching inserts or deletes must be in the same
    // batch; otherwise resolve refuses it and the whole table reloads.
    for (long s : sections)
        for (long r = 0; r < numberOfRows(s); ++r)
            rows.push_back({s, r});
    reloadRows(rows, animation);
}

void TableView::beginUpdates() {
    ++updateDepth_;
}

void TableView::endUpdates() {
    // A call without a matching beginUpdates is ignored. In nested pairs only the outermost
    // applies the batch, so the data source must agree with all the edits by that point.
    if (updateDepth_ == 0)
        return;
    if (--updateDepth_ > 0)
        return;
    TableUpdateBatch batch = std::move(pendingBatch_);
    // The pending state is taken out and reset before the batch is applied. Edits made from a
    // callback during applyBatch therefore don't mix with the ones being applied.
    pendingBatch_ = {};
    auto animation = pendingAnimation_;
    pendingAnimation_ = TableViewRowAnimation::None;
    applyBatch(batch, animation);
}

void TableView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
    // Inside an outer beginUpdates the edits and the completion wait for the outer endUpdates.
    // With no outer batch, applyBatch runs before this method returns, while completions run
    // later.
    beginUpdates();
    if (updates)
        updates();
    // The batch that applies takes the completion along with its moves.
    if (completion)
        pendingCompletions_.push_back(std::move(completion));
    endUpdates();
}

// The moves of one animated edit, and the completions waiting for the last
// of them.
struct TableView::RowAnimationGroup {
    int pending = 0;
    bool finished = true;
    // Set once all the moves of the edit have been added. Until then a move that stops early can
    // bring `pending` to 0 without running the completions too soon.
    bool sealed = false;
    std::vector<std::function<void(bool)>> completions;

    static void stopped(const std::shared_ptr<RowAnimationGroup>& group, bool finished) {
        // One interrupted move is enough to make the whole edit report false: with two moves, one
        // finished and one stopped, the completions get false.
        group->finished = group->finished && finished;
        if (--group->pending == 0 && group->sealed)
            group->complete();
    }
    void complete() {
        // The list is taken out first, so the completions run once even if complete() is reached
        // again.
        auto run = std::move(completions);
        completions.clear();
        for (auto& c : run)
            c(finished);
    }
    // Adds one move through `add`, which is handed the stop to report.
    template <class Add>
    void track(const std::shared_ptr<RowAnimationGroup>& self, Add&& add) {
        // The count goes up before the move starts, in case the stop is reported from within
        // `add`. If `add` returns false no move began, and the count is taken back. The callback
        // holds the group, which keeps it alive until its last move reports.
        ++pending;
        if (!add([self](bool finished) { stopped(self, finished); }))
            --pending;
    }
};

void TableView::runCompletionsLater(bool finished) {
    if (pendingCompletions_.empty())
        return;
    auto completions = std::move(pendingCompletions_);
    pendingCompletions_.clear();
    // Posting lets the caller finish first, so a completion doesn't run inside the call that made
    // the edit. The list is emptied beforehand, and completions added later belong to the next
    // batch.
    RunLoop::main().post([completions, finished] {
        for (auto& c : completions)
            c(finished);
    });
}

void TableView::applyBatch(const TableUpdateBatch& batch, TableViewRowAnimation animation) {
    auto keep = shared_from_this();
    // Nothing is on screen yet, so there is no old numbering to edit. A reload reads the data as
    // it stands, with the edits already in it, and the completions get true.
    if (!loaded_) {
        reloadData();
        runCompletionsLater(true);
        return;
    }
    // The old counts come from the geometry, which still has the numbering that the edits' old
    // paths refer to.
    std::vector<std::size_t> oldCounts(geometry_.sectionCount());
    for (std::size_t s = 0; s < oldCounts.size(); ++s)
        oldCounts[s] = geometry_.rowCount(s);
    // The counts are asked afresh on every edit, even an empty one.
    std::vector<std::size_t> newCounts;
    loadCounts(newCounts);
    auto resolved = batch.resolve(oldCounts, newCounts);
    if (!resolved) {
        std::cerr << "TableView: edit refused, reloading instead: " << resolved.error().description << "\n";
        // A refused batch still ends with the data source's rows on screen, but without animation
        // and with the selection cleared.
        reloadData();
        runCompletionsLater(true);
        return;
    }
    const auto& r = *resolved;
    // This has to happen while geometry_ and visible_ still share the old numbering, since
    // cancelReorder places the cells through both.
    if (reorder_)
        cancelReorder();
    swiping_.reset();

    // Heights travel with their rows; new and reloaded rows are asked.
    for (auto& [s, v] : headers_)
        v->removeFromSuperview();
    for (auto& [s, v] : footers_)
        v->removeFromSuperview();
    headers_.clear();
    footers_.clear();
    // The copy serves twice: it gives the heights of staying rows below, and animateEdit reads
    // from it where rows lay before the edit.
    TableRowGeometry old = geometry_;
    geometry_.setSectionCount(newCounts.size());
    for (std::size_t ns = 0; ns < newCounts.size(); ++ns) {
        std::vector<double> heights(newCounts[ns]);
        std::vector<bool> exact(newCounts[ns]);
        for (std::size_t row = 0; row < newCounts[ns]; ++row) {
            IndexPath to{static_cast<long>(ns), static_cast<long>(row)};
            const auto& from = r.newFromOld[ns][row];
            // A row measured earlier keeps its height and its exact mark, so it needn't be
            // measured again. An estimate travels as an estimate. A reloaded row goes to the
            // delegate again because its content may have changed.
            if (from && !r.reloaded.count(to)) {
                heights[row] = old.rowSpan(*from).height;
                exact[row] = old.isExact(*from);
            } else {
                bool e = false;
                rowHeight(to, heights[row], e);
                exact[row] = e;
            }
        }
        double header = 0, footer = 0;
        sectionHeights(static_cast<long>(ns), header, footer);
        geometry_.setSection(ns, header, footer, std::move(heights), std::move(exact));
    }

    const bool animated = animation != TableViewRowAnimation::None;
    auto group = std::make_shared<RowAnimationGroup>();
    // The completions move into the group, so edits made while this one is running collect their
    // own.
    group->completions = std::move(pendingCompletions_);
    pendingCompletions_.clear();
    // Where each staying row is shown now (mid-way through an earlier edit,
    // perhaps): its slide starts there.
    std::map<const TableViewCell*, Rect> shownBefore;
    if (animated)
        for (auto& [path, cell] : visible_)
            shownBefore[cell.get()] = ViewMotion::presentedFrame(*cell);
    std::map<IndexPath, std::shared_ptr<TableViewCell>> moved;
    for (auto& [path, cell] : visible_) {
        auto to = r.oldToNew[path.section][path.row];
        // A staying row keeps its cell under its new path. A reloaded row does not: its old cell
        // leaves, and the gap in visible_ makes tile() ask the data source for a new one.
        if (to && !r.reloaded.count(*to))
            moved[*to] = cell;
        else if (animated)
            beginLeaving(path, cell, animation, group);
        else
            recycle(path, cell);
    }
    visible_ = std::move(moved);
    std::set<IndexPath> selected;
    // The selection follows its row. Deleted and reloaded rows lose it: if rows 1 and 3 are
    // selected and row 0 is deleted, rows 0 and 2 are selected afterwards.
    for (const auto& p : selected_)
        if (auto to = r.oldToNew[p.section][p.row]; to && !r.reloaded.count(*to))
            selected.insert(*to);
    selected_ = std::move(selected);
    if (deleteConfirmation_) {
        // The open delete button follows its row to the new path, or is forgotten when the row was
        // deleted.
        auto to = r.oldToNew[deleteConfirmation_->section][deleteConfirmation_->row];
        deleteConfirmation_ = to;
    }
    // A finger may still be down during the edit. Renumbering here lets touchesEnded compare the
    // finger with the same row, and a deleted row leaves nothing to select.
    if (highlighted_)
        highlighted_ = r.oldToNew[highlighted_->section][highlighted_->row];

    updateContentSize();
    Point max = maximumContentOffset();
    // Shorter content can leave the offset past its end. With no insets, a view 400 high and
    // content going from 1000 to 912, the largest offset drops from 600 to 512, and an offset of
    // 600 is pulled back. During a drag the offset is left to the finger.
    if (contentOffset().y > max.y && !isDragging())
        applyContentOffset({contentOffset().x, max.y});
    // Tiling comes before the animation because animateEdit takes each cell's frame as the end of
    // its move.
    tile();
    if (animated)
        animateEdit(r, old, shownBefore, animation, group);
    group->sealed = true;
    // If nothing moves, no stop will arrive to run the completions, so they are posted here.
    if (group->pending == 0 && !group->completions.empty())
        RunLoop::main().post([group] { group->complete(); });
}

namespace {
double seconds(Duration d) {
    return std::chrono::duration<double>(d).count();
}
Rect shifted(const Rect& r, double dx, double dy) {
    return {r.x() + dx, r.y() + dy, r.width(), r.height()};
}
} // namespace

void TableView::animateEdit(const TableUpdateBatch::Resolution& r, const TableRowGeometry& old,
                            const std::map<const TableViewCell*, Rect>& shownBefore, TableViewRowAnimation animation,
                            const std::shared_ptr<RowAnimationGroup>& group) {
    const double d = seconds(rowAnimationDuration);
    // The cells already stand at their final frames, and each move only says where the cell
    // appears to come from. A cell that was on screen starts where it was last shown, even in the
    // middle of an earlier move.
    for (auto& [path, cell] : visible_) {
        auto& view = *cell;
        Rect now = view.frame();
        auto before = shownBefore.find(cell.get());
        const auto& from = r.newFromOld[path.section][path.row];
        if (before != shownBefore.end()) {
            group->track(group, [&](auto stop) { return ViewMotion::moveFrom(view, before->second, d, stop); });
        } else if (from && !r.reloaded.count(path)) {
            // A row the edit brought into view slides from its old place.
            auto span = old.rowSpan(*from);
            // Only the vertical place and the height come from the old geometry. If two rows of 44
            // are deleted above a row that lay out of view at 440, it slides from 440 to 352.
            Rect was{now.x(), span.y, now.width(), span.height};
            group->track(group, [&](auto stop) { return ViewMotion::moveFrom(view, was, d, stop); });
        } else {
            group->track(group, [&](auto stop) {
                // New and reloaded rows come in from the side the animation names, one width or
                // one height away. With Right and a width of 320 the cell starts at x 320 and ends
                // at 0. Other values fade it in.
                switch (animation) {
                case TableViewRowAnimation::Right:
                    return ViewMotion::moveFrom(view, shifted(now, now.width(), 0), d, stop);
                case TableViewRowAnimation::Left:
                    return ViewMotion::moveFrom(view, shifted(now, -now.width(), 0), d, stop);
                case TableViewRowAnimation::Top:
                    return ViewMotion::moveFrom(view, shifted(now, 0, -now.height()), d, stop);
                case TableViewRowAnimation::Bottom:
                    return ViewMotion::moveFrom(view, shifted(now, 0, now.height()), d, stop);
                default:
                    return ViewMotion::fadeIn(view, d, stop);
                }
            });
        }
    }
}

void TableView::beginLeaving(const IndexPath& path, const std::shared_ptr<TableViewCell>& cell,
                             TableViewRowAnimation animation, const std::shared_ptr<RowAnimationGroup>& group) {
    // The delegate hears at once that the row is gone, not when the move ends. That is why
    // finishLeaving calls retire and not recycle, which would tell it a second time.
    if (auto d = tableDelegate_.lock())
        d->didEndDisplayingCell(*this, *cell, path);
    // leaving_ owns the cell during its move and remembers the two settings changed below, so the
    // cell goes back to the pool as it was.
    leaving_.push_back({cell, cell->isUserInteractionEnabled(), cell->accessibilityIdentifier()});
    // On its way out the row takes no touches, is found by no one looking
    // for its row, and passes under the others.
    cell->setUserInteractionEnabled(false);
    cell->setAccessibilityIdentifier({});
    sendSubviewToBack(cell.get());
    std::weak_ptr<View> weakSelf = weak_from_this();
    // The pointer only serves to find the entry in leaving_ and isn't followed, so a callback that
    // comes late does no harm.
    const TableViewCell* raw = cell.get();
    Rect now = cell->frame();
    const double d = seconds(rowAnimationDuration);
    bool added = false;
    group->track(group, [&](auto stop) {
        auto leave = [weakSelf, raw, stop](bool finished) {
            stop(finished);
            if (auto self = weakSelf.lock())
                static_cast<TableView*>(self.get())->finishLeaving(raw);
        };
        switch (animation) {
        case TableViewRowAnimation::Right:
            added = ViewMotion::moveTo(*cell, shifted(now, now.width(), 0), d, leave);
            break;
        case TableViewRowAnimation::Left:
            added = ViewMotion::moveTo(*cell, shifted(now, -now.width(), 0), d, leave);
            break;
        case TableViewRowAnimation::Top:
            added = ViewMotion::moveTo(*cell, shifted(now, 0, -now.height()), d, leave);
            break;
        case TableViewRowAnimation::Bottom:
            added = ViewMotion::moveTo(*cell, shifted(now, 0, now.height()), d, leave);
            break;
        default:
            added = ViewMotion::fadeOut(*cell, d, leave);
            break;
        }
        return added;
    });
    // No move was started, so no callback will come and the cell is put away now.
    if (!added)
        finishLeaving(raw);
}

void TableView::finishLeaving(const TableViewCell* cell) {
    auto it = std::find_if(leaving_.begin(), leaving_.end(), [&](const Leaving& l) { return l.cell.get() == cell; });
    // Nothing is found when the cell was already put away, for example by finishAllLeaving during
    // a reload. The entry is erased before retire for the same reason: a stop reported from there
    // finds nothing to do.
    if (it == leaving_.end())
        return;
    Leaving done = std::move(*it);
    leaving_.erase(it);
    done.cell->setUserInteractionEnabled(done.interactive);
    done.cell->setAccessibilityIdentifier(std::move(done.identifier));
    retire(done.cell);
}

void TableView::finishAllLeaving() {
    while (!leaving_.empty())
        finishLeaving(leaving_.front().cell.get());
}

// --- Tiling -----------------------------------------------------------------------

void TableView::updateContentSize() {
    setContentSize({bounds().width(), geometry_.contentHeight()});
}

void TableView::recycle(const IndexPath& path, const std::shared_ptr<TableViewCell>& cell) {
    if (auto d = tableDelegate_.lock())
        d->didEndDisplayingCell(*this, *cell, path);
    retire(cell);
}

void TableView::retire(const std::shared_ptr<TableViewCell>& cell) {
    // A cell handed out again shows nothing of its last row's moves.
    ViewMotion::stop(*cell);
    cell->removeFromSuperview();
    // A cell without a reuse identifier couldn't be asked for by kind, so it isn't pooled and goes
    // away with its last owner.
    if (!cell->reuseIdentifier().empty())
        pool_.enqueue(cell->reuseIdentifier(), cell);
}

void TableView::configureCell(TableViewCell& cell, const IndexPath& path) {
    auto ds = dataSource_.lock();
    // Asked each time because a recycled cell still has the setting of its last row. Editing and
    // selection are set only where they differ, and without animation, since the cell is just
    // coming into view.
    bool movable = ds && ds->canMoveRow(*this, path);
    cell.setShowsReorderControl(movable);
    if (cell.isEditing() != editing_)
        cell.setEditing(editing_, Animated::No);
    bool selected = selected_.count(path) > 0;
    if (cell.isSelected() != selected)
        cell.setSelected(selected, Animated::No);
}

void TableView::placeCell(TableViewCell& cell, const IndexPath& path) {
    auto span = geometry_.rowSpan(path);
    Rect frame{0, span.y, bounds().width(), span.height};
    if (cell.frame() != frame)
        cell.setFrame(frame);
    bool lastInSection = static_cast<std::size_t>(path.row + 1) == geometry_.rowCount(path.section);
    // In a grouped table the last row of a section has no separator. A plain table draws one under
    // each row when the style is SingleLine.
    bool separator = separatorStyle_ == TableViewSeparatorStyle::SingleLine &&
                     !(style_ == TableViewStyle::Grouped && lastInSection);
    cell.setSeparator(separator, separatorInset_.left, separatorColor_);
    // The cell lays its content out in the tree's next layout pass; laying
    // out here would run a pass over the whole tree for every row.
}

void TableView::tileOnce(bool& geometryChanged) {
    geometryChanged = false;
    Rect b = bounds();
    auto ds = dataSource_.lock();
    std::vector<IndexPath> rows = b.height() > 0 ? geometry_.rowsIn(b.y(), b.maxY()) : std::vector<IndexPath>{};
    std::set<IndexPath> wanted(rows.begin(), rows.end());
    for (auto it = visible_.begin(); it != visible_.end();) {
        // The dragged cell stays even when its own row has scrolled out of range, because the
        // finger still holds it.
        bool dragged = reorder_ && reorder_->cell == it->second;
        if (!wanted.count(it->first) && !dragged) {
            auto path = it->first;
            auto cell = it->second;
            // The entry is erased before recycle calls the delegate, so the delegate no longer
            // finds the cell under this path. The path and cell are copied first, as erasing
            // destroys the originals.
            it = visible_.erase(it);
            recycle(path, cell);
        } else {
            ++it;
        }
    }
    auto d = tableDelegate_.lock();
    for (const auto& path : rows) {
        if (visible_.count(path) || !ds)
            continue;
        auto cell = ds->cellForRow(*this, path);
        if (!cell)
            fatalError("TableView: the data source gave no cell for a row");
        // Comes before measuring, so that the height is that of the cell in its present editing
        // and selection state.
        configureCell(*cell, path);
        if (!geometry_.isExact(path)) {
            double h = cell->heightThatFits(b.width());
            if (std::isfinite(h) && h >= 0) {
                // Replacing an estimate moves everything below: 60 measured instead of 44 pushes
                // the later rows down by 16. Rows chosen at the start of this round may then be
                // out of view, and reporting the change makes tile() run another round. A height
                // that can't be used leaves the estimate in place and asks for no further round.
                geometry_.setRowHeight(path, h, true);
                geometryChanged = true;
            }
        }
        visible_[path] = cell;
        // A row that scrolls in during a drag must not cover the dragged cell.
        if (reorder_ && reorder_->cell)
            insertSubviewBelow(cell, reorder_->cell.get());
        else
            addSubview(cell);
        placeCell(*cell, path);
        if (d)
            d->willDisplayCell(*this, *cell, path);
    }
    // Rows measured above may have moved cells that were already visible, so all are placed again.
    // During a reorder this is left out, as layoutForReorder gives the cells their shifted places.
    if (!reorder_)
        for (auto& [path, cell] : visible_)
            placeCell(*cell, path);
}

void TableView::tile() {
    // The delegate, the data source and a change of content size can all lead back here. The flag
    // turns such nested calls into nothing, and the loop that is already running picks up changed
    // bounds in its next round if there is one.
    if (tiling_ || !loaded_)
        return;
    tiling_ = true;
    auto keep = shared_from_this();
    bool changed = true;
    // Measured rows move the rows after them; a few rounds settle it.
    for (int round = 0; round < 8 && changed; ++round) {
        tileOnce(changed);
        if (changed)
            updateContentSize();
    }
    layoutSupplementaryViews();
    tiling_ = false;
}

void TableView::layoutSupplementaryViews() {
    double width = bounds().width();
    if (tableHeaderView_) {
        Rect f = tableHeaderView_->frame();
        tableHeaderView_->setFrame({0, 0, width, f.height()});
    }
    if (tableFooterView_) {
        Rect f = tableFooterView_->frame();
        tableFooterView_->setFrame({0, geometry_.tableFooterY(), width, f.height()});
    }
    Rect b = bounds();
    auto d = tableDelegate_.lock();
    std::set<long> inView;
    for (std::size_t s : geometry_.sectionsIn(b.y(), b.maxY()))
        inView.insert(static_cast<long>(s));
    // Handles headers and footers alike: views of sections that left the bounds are removed,
    // missing ones are asked for, and all are given their frames. A view stays in the map while
    // its section is in view, so scrolling within a section doesn't ask for it again.
    auto place = [&](std::map<long, std::shared_ptr<View>>& views, bool header) {
        for (auto it = views.begin(); it != views.end();) {
            if (!inView.count(it->first)) {
                it->second->removeFromSuperview();
                it = views.erase(it);
            } else {
                ++it;
            }
        }
        for (long s : inView) {
            auto span = header ? geometry_.headerSpan(s) : geometry_.footerSpan(s);
            // A section without room for a header or footer isn't asked for a view.
            if (span.height <= 0)
                continue;
            auto it = views.find(s);
            if (it == views.end()) {
                auto view = d ? (header ? d->viewForHeader(*this, s) : d->viewForFooter(*this, s)) : nullptr;
                if (!view)
                    continue;
                it = views.emplace(s, view).first;
            }
            if (it->second->superview() != this)
                addSubview(it->second);
            double y = span.y;
            if (header && style_ == TableViewStyle::Plain) {
                // A plain table's header stays at the top of the view while
                // its section passes under it, until the next one pushes it.
                double top = b.y() + contentInset().top;
                // Example: header at 100, height 28, footer at 500, so `last` is 472. A top of 50
                // gives 100, a top of 300 gives 300 and a top of 480 gives 472, where the header
                // is being pushed out. The max keeps the upper limit from falling below the lower
                // one, which std::clamp requires.
                double last = std::max(span.y, geometry_.footerSpan(s).y - span.height);
                y = std::clamp(top, span.y, last);
                // Cells are added while scrolling and would otherwise lie over the header that
                // stays in place.
                bringSubviewToFront(it->second.get());
            }
            it->second->setFrame({0, y, width, span.height});
        }
    };
    place(headers_, true);
    place(footers_, false);
}

void TableView::layoutSubviews() {
    ScrollView::layoutSubviews();
    if (!swipeInstalled_) {
        swipeInstalled_ = true;
        addGestureRecognizer(swipe_);
    }
    // The first layout pass is usually where the data is read, unless something such as
    // scrollToRow or selectRow needed it sooner.
    if (!loaded_)
        reloadData();
    else
        tile();
}

void TableView::setFrame(const Rect& frame) {
    double oldWidth = bounds().width();
    ScrollView::setFrame(frame);
    if (loaded_) {
        // The content size holds the width of the bounds, so it must follow a new width. A new
        // height only changes which rows are in view, and tile() deals with that.
        if (oldWidth != bounds().width())
            updateContentSize();
        tile();
    }
}

View* TableView::hitTest(Point point) {
    // A touch can arrive before the first layout pass, so the swipe recognizer is added here too.
    // The flag keeps it from being added twice.
    if (!swipeInstalled_) {
        swipeInstalled_ = true;
        addGestureRecognizer(swipe_);
    }
    return ScrollView::hitTest(point);
}

void TableView::contentOffsetDidChange() {
    if (loaded_)
        tile();
}

void TableView::scrollGeometryDidChange() {}

bool TableView::panShouldReceiveTouch(const Touch& touch) {
    // Walks from the touched view up to the table. A touch within a reorder control is meant to
    // drag the row, so scrolling doesn't take it, nor any touch while a row is being dragged.
    auto view = touch.view();
    for (View* v = view.get(); v && v != this; v = v->superview())
        if (dynamic_cast<TableViewCellReorderControl*>(v))
            return false;
    return !reorder_;
}

// --- Geometry queries -------------------------------------------------------------

Rect TableView::rectForRow(const IndexPath& path) const {
    // A path outside the table gives an empty rectangle. Otherwise the answer comes from the
    // geometry and needs no cell, so it works for rows out of view too, although their heights may
    // still be estimates.
    if (!valid(path))
        return {};
    auto span = geometry_.rowSpan(path);
    return {0, span.y, bounds().width(), span.height};
}

Rect TableView::rectForSection(long section) const {
    if (section < 0 || section >= numberOfSections())
        return {};
    auto span = geometry_.sectionSpan(section);
    return {0, span.y, bounds().width(), span.height};
}

Rect TableView::rectForHeader(long section) const {
    if (section < 0 || section >= numberOfSections())
        return {};
    auto span = geometry_.headerSpan(section);
    return {0, span.y, bounds().width(), span.height};
}

Rect TableView::rectForFooter(long section) const {
    if (section < 0 || section >= numberOfSections())
        return {};
    auto span = geometry_.footerSpan(section);
    return {0, span.y, bounds().width(), span.height};
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point point) const {
    // The left edge belongs to the table and the right edge doesn't. A point over a header, a
    // footer or a gap gives none.
    if (point.x < 0 || point.x >= bounds().width())
        return std::nullopt;
    return geometry_.rowAt(point.y);
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const {
    // Searches the visible cells by identity. A cell that is leaving after a delete is no longer
    // in visible_ and has no path.
    for (const auto& [path, c] : visible_)
        if (c.get() == &cell)
            return path;
    return std::nullopt;
}

std::shared_ptr<TableViewCell> TableView::cellForRow(const IndexPath& path) const {
    auto it = visible_.find(path);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
    std::vector<std::shared_ptr<TableViewCell>> cells;
    // The map is sorted by path, so the cells come out in row order.
    for (const auto& [path, cell] : visible_)
        cells.push_back(cell);
    return cells;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> paths;
    for (const auto& [path, cell] : visible_)
        paths.push_back(path);
    return paths;
}

std::shared_ptr<View> TableView::headerView(long section) const {
    auto it = headers_.find(section);
    return it == headers_.end() ? nullptr : it->second;
}

std::shared_ptr<View> TableView::footerView(long section) const {
    auto it = footers_.find(section);
    return it == footers_.end() ? nullptr : it->second;
}

void TableView::scrollToRow(const IndexPath& path, TableViewScrollPosition position, Animated animated) {
    if (!loaded_)
        reloadData();
    if (!valid(path))
        return;
    Rect row = rectForRow(path);
    EdgeInsets inset = contentInset();
    // The height left between the insets. For a view 400 high with a top inset of 64, `visible` is
    // 336, and Middle puts a row centred at 1022 at offset 1022 - 168 - 64 = 790.
    double visible = bounds().height() - inset.top - inset.bottom;
    double y = contentOffset().y;
    switch (position) {
    case TableViewScrollPosition::Top:
        y = row.y() - inset.top;
        break;
    case TableViewScrollPosition::Middle:
        y = row.midY() - visible / 2 - inset.top;
        break;
    case TableViewScrollPosition::Bottom:
        y = row.maxY() - bounds().height() + inset.bottom;
        break;
    case TableViewScrollPosition::None:
        // None scrolls only as far as needed: a row above the visible part goes to its top, one
        // below goes to its bottom, and a row fully in view leaves the offset alone.
        if (row.y() < y + inset.top)
            y = row.y() - inset.top;
        else if (row.maxY() > y + bounds().height() - inset.bottom)
            y = row.maxY() - bounds().height() + inset.bottom;
        break;
    }
    // Rows near either end can't reach the wanted position without scrolling past the content, so
    // the offset stops at the limit.
    y = std::clamp(y, minimumContentOffset().y, maximumContentOffset().y);
    setContentOffset({contentOffset().x, y}, animated);
}

// --- Selection --------------------------------------------------------------------

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
    if (selected_.empty())
        return std::nullopt;
    // With several rows selected this is the first by path, not the one selected last.
    return *selected_.begin();
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const {
    return {selected_.begin(), selected_.end()};
}

void TableView::selectRow(const std::optional<IndexPath>& path, Animated animated, TableViewScrollPosition position) {
    if (!loaded_)
        reloadData();
    if (path && !valid(*path))
        return;
    // No path clears the selection, and single selection first drops the other rows. The loop uses
    // a copy because it erases from selected_. The delegate isn't told of changes made through
    // this method; only touches report to it.
    if (!path || !allowsMultipleSelection_) {
        for (const auto& p : std::set(selected_)) {
            if (path && p == *path)
                continue;
            selected_.erase(p);
            if (auto cell = cellForRow(p))
                cell->setSelected(false, animated);
        }
    }
    if (!path)
        return;
    selected_.insert(*path);
    if (auto cell = cellForRow(*path))
        cell->setSelected(true, animated);
    if (position != TableViewScrollPosition::None)
        scrollToRow(*path, position, animated);
}

void TableView::deselectRow(const IndexPath& path, Animated animated) {
    // A row that isn't selected is left alone. touchesEnded uses this method as well and tells the
    // delegate itself.
    if (!selected_.erase(path))
        return;
    if (auto cell = cellForRow(path))
        cell->setSelected(false, animated);
}

std::optional<IndexPath> TableView::rowAtTouch(const Touch& touch) const {
    Point p = touch.locationInView(this);
    return indexPathForRowAtPoint(p);
}

void TableView::touchesBegan(const std::vector<std::shared_ptr<Touch>>& touches) {
    // One touch is followed at a time. Further touches are ignored until that one ends or is
    // cancelled.
    if (touches.empty() || selectionTouch_ || reorder_)
        return;
    selectionTouch_ = touches.front();
    swallowTouch_ = false;
    if (deleteConfirmation_) {
        // A touch elsewhere only puts the delete button away.
        hideDeleteConfirmation();
        // The touch is still followed to its end but selects nothing. The same flag covers touches
        // outside the rows, tables that don't allow selection and rows the delegate won't
        // highlight.
        swallowTouch_ = true;
        return;
    }
    auto path = rowAtTouch(*selectionTouch_);
    if (!path || !allowsSelection_ || (editing_ && !allowsSelectionDuringEditing_)) {
        swallowTouch_ = true;
        return;
    }
    auto d = tableDelegate_.lock();
    if (d && !d->shouldHighlightRow(*this, *path)) {
        swallowTouch_ = true;
        return;
    }
    highlighted_ = path;
    if (auto cell = cellForRow(*path))
        cell->setHighlighted(true, Animated::No);
}

void TableView::touchesMoved(const std::vector<std::shared_ptr<Touch>>&) {}

void TableView::touchesEnded(const std::vector<std::shared_ptr<Touch>>& touches) {
    if (touches.empty() || touches.front() != selectionTouch_)
        return;
    auto keep = shared_from_this();
    // Moving the pointer out also clears selectionTouch_, so the next touch can be followed.
    auto touch = std::move(selectionTouch_);
    auto down = highlighted_;
    highlighted_.reset();
    if (down)
        if (auto cell = cellForRow(*down))
            cell->setHighlighted(false, Animated::No);
    // The finger must lift on the row where it went down. An edit in between has renumbered
    // `highlighted_`, and a reload has cleared it, in which case nothing is selected.
    if (swallowTouch_ || !down || rowAtTouch(*touch) != down)
        return;
    auto d = tableDelegate_.lock();
    // The delegate may choose another row or refuse with none. Its answer is checked, since it may
    // name a row that doesn't exist.
    auto target = d ? d->willSelectRow(*this, *down) : down;
    if (!target || !valid(*target))
        return;
    // With multiple selection a second tap takes the row out again. With single selection a tap on
    // the selected row keeps it and calls didSelectRow again.
    if (allowsMultipleSelection_ && selected_.count(*target)) {
        deselectRow(*target, Animated::No);
        if (d)
            d->didDeselectRow(*this, *target);
        return;
    }
    if (!allowsMultipleSelection_) {
        for (const auto& p : std::set(selected_)) {
            if (p == *target)
                continue;
            deselectRow(p, Animated::No);
            if (d)
                d->didDeselectRow(*this, p);
        }
    }
    // The selection and the cell are updated before the delegate is called, so it sees the new
    // state if it asks the table.
    selected_.insert(*target);
    if (auto cell = cellForRow(*target))
        cell->setSelected(true, Animated::No);
    if (d)
        d->didSelectRow(*this, *target);
}

void TableView::touchesCancelled(const std::vector<std::shared_ptr<Touch>>& touches) {
    if (touches.empty() || touches.front() != selectionTouch_)
        return;
    selectionTouch_.reset();
    // The highlight is undone and nothing is selected, as when scrolling takes over the touch.
    if (highlighted_)
        if (auto cell = cellForRow(*highlighted_))
            cell->setHighlighted(false, Animated::No);
    highlighted_.reset();
}

// --- Editing ----------------------------------------------------------------------

void TableView::setEditing(bool editing, Animated animated) {
    if (editing_ == editing)
        return;
    // A drag and an open delete button belong to the mode being left, so both end before the flag
    // changes. Cells that come into view later get the mode from configureCell.
    if (reorder_)
        cancelReorder();
    hideDeleteConfirmation();
    editing_ = editing;
    for (auto& [path, cell] : visible_) {
        auto ds = dataSource_.lock();
        cell->setShowsReorderControl(ds && ds->canMoveRow(*this, path));
        cell->setEditing(editing, animated);
    }
}

std::optional<IndexPath> TableView::rowShowingDeleteConfirmation() const {
    return deleteConfirmation_;
}

void TableView::hideDeleteConfirmation() {
    if (!deleteConfirmation_)
        return;
    // The row may have scrolled out of view and have no cell; the path is cleared all the same.
    if (auto cell = cellForRow(*deleteConfirmation_))
        cell->setShowingDeleteConfirmation(false, nullptr, Animated::Yes);
    deleteConfirmation_.reset();
}

void TableView::showDeleteConfirmation(const IndexPath& path) {
    hideDeleteConfirmation();
    auto cell = cellForRow(path);
    if (!cell)
        return;
    deleteConfirmation_ = path;
    // Weak references avoid a cycle, as the cell holds this callback and the table holds the cell.
    // The path isn't captured, because edits can renumber the row before the button is tapped.
    std::weak_ptr<TableViewCell> weakCell = cell;
    std::weak_ptr<View> weakSelf = weak_from_this();
    cell->setShowingDeleteConfirmation(true, [weakSelf, weakCell] {
        if (auto self = weakSelf.lock())
            static_cast<TableView*>(self.get())->commitDelete(weakCell);
    }, Animated::Yes);
}

void TableView::commitDelete(const std::weak_ptr<TableViewCell>& weakCell) {
    auto cell = weakCell.lock();
    if (!cell)
        return;
    // The path is looked up at the moment of the tap. A cell that no longer shows a row gives
    // none, and nothing is deleted.
    auto path = indexPathForCell(*cell);
    if (!path)
        return;
    auto keep = shared_from_this();
    hideDeleteConfirmation();
    // The table doesn't remove the row here. The data source changes its data and then calls
    // deleteRows or reloads.
    if (auto ds = dataSource_.lock())
        ds->commitEditingStyle(*this, TableViewCellEditingStyle::Delete, *path);
}

void TableView::handleSwipe(GestureRecognizer& recognizer) {
    auto& pan = static_cast<PanGestureRecognizer&>(recognizer);
    switch (pan.state()) {
    case GestureRecognizerState::Began: {
        auto path = indexPathForRowAtPoint(pan.locationInView(this));
        // A swipe on another row first closes the open one, so only one row shows its button. The
        // case then falls through, to apply the movement made so far.
        if (deleteConfirmation_ && deleteConfirmation_ != path)
            hideDeleteConfirmation();
        swiping_ = path;
        [[fallthrough]];
    }
    case GestureRecognizerState::Changed: {
        // A reload or an edit clears swiping_, and the rest of the gesture then does nothing.
        if (!swiping_)
            return;
        auto cell = cellForRow(*swiping_);
        if (!cell)
            return;
        // A row already open starts from the width of its button, so the drag continues from where
        // the cell stands. The clamp lets it go left by up to the table's width but not right of
        // its resting place.
        double base = deleteConfirmation_ == swiping_ ? -TableViewCell::deleteButtonWidth : 0;
        double x = std::clamp(base + pan.translationInView(this).x, -bounds().width(), 0.0);
        cell->setSwipeOffset(x);
        return;
    }
    case GestureRecognizerState::Ended: {
        if (!swiping_)
            return;
        auto path = *swiping_;
        swiping_.reset();
        auto cell = cellForRow(path);
        if (!cell)
            return;
        double base = deleteConfirmation_ == path ? -TableViewCell::deleteButtonWidth : 0;
        double x = base + pan.translationInView(this).x;
        double v = pan.velocityInView(this).x;
        // Opens when the row is more than half a button's width out, or when it is flicked left
        // faster than 500. Were the button 80 wide, letting go slowly at -41 would open it and at
        // -39 close it.
        if (x < -TableViewCell::deleteButtonWidth / 2 || v < -500)
            showDeleteConfirmation(path);
        else {
            deleteConfirmation_.reset();
            cell->setShowingDeleteConfirmation(false, nullptr, Animated::Yes);
        }
        return;
    }
    case GestureRecognizerState::Cancelled:
        if (swiping_)
            if (auto cell = cellForRow(*swiping_))
                cell->setShowingDeleteConfirmation(deleteConfirmation_ == swiping_, nullptr, Animated::Yes);
        swiping_.reset();
        return;
    default:
        return;
    }
}

// --- Reordering ---------------------------------------------------------------------

std::optional<IndexPath> TableView::rowBeingReordered() const {
    if (!reorder_)
        return std::nullopt;
    return reorder_->source;
}

IndexPath TableView::pathAfterMove(const IndexPath& p, const IndexPath& from, const IndexPath& to) {
    if (p == from)
        return to;
    // Taking the row out closes the gap it left, then putting it in makes room. Moving (0, 1) to
    // (0, 3) turns row 2 into 1 and row 3 into 2, while row 4 drops to 3 and rises back to 4. `to`
    // is therefore a path in the numbering after the move.
    IndexPath q = p;
    if (q.section == from.section && q.row > from.row)
        --q.row;
    if (q.section == to.section && q.row >= to.row)
        ++q.row;
    return q;
}

bool TableView::beginReorder(TableViewCell& cell, Point location) {
    if (!editing_ || reorder_)
        return false;
    auto path = indexPathForCell(cell);
    auto ds = dataSource_.lock();
    if (!path || !ds || !ds->canMoveRow(*this, *path))
        return false;
    auto shared = std::static_pointer_cast<TableViewCell>(cell.shared_from_this());
    hideDeleteConfirmation();
    // Source and target start out equal, so letting go at once moves nothing. The last value is
    // the finger's distance from the middle of the cell: a finger at 130 on a cell centred at 122
    // gives 8, and the cell later stays 8 above the finger instead of jumping to it.
    reorder_ = Reorder{*path, *path, shared, location.y - cell.frame().midY()};
    bringSubviewToFront(shared.get());
    shared->setAlpha(draggedRowAlpha);
    return true;
}

IndexPath TableView::proposedIndexPath(double centerY) const {
    // The lookup uses geometry_ and not the preview that layoutForReorder shows, so rows that have
    // made way don't change the answer while the finger is still.
    if (auto row = geometry_.rowAt(centerY))
        return *row;
    // Between sections or past either end: the nearest row.
    auto near = geometry_.rowsIn(centerY - 2000, centerY + 2000);
    // No row lies within 2000 either way, so the row stays where it came from.
    if (near.empty())
        return reorder_->source;
    IndexPath best = near.front();
    double bestDistance = 1e300;
    for (const auto& p : near) {
        auto span = geometry_.rowSpan(p);
        double d = std::min(std::abs(span.y - centerY), std::abs(span.y + span.height - centerY));
        if (d < bestDistance) {
            bestDistance = d;
            best = p;
        }
    }
    return best;
}

void TableView::continueReorder(Point location) {
    if (!reorder_)
        return;
    auto keep = shared_from_this();
    auto& cell = *reorder_->cell;
    double half = cell.frame().height() / 2;
    // Keeps the cell between the table's header and footer views. The inner max covers rows that
    // together are shorter than the dragged cell, where the upper limit would otherwise fall below
    // the lower one.
    double centerY = std::clamp(location.y - reorder_->grabOffset, geometry_.tableHeaderHeight() + half,
                                std::max(geometry_.tableHeaderHeight() + half, geometry_.tableFooterY() - half));
    Rect f = cell.frame();
    cell.setFrame({f.x(), centerY - half, f.width(), f.height()});

    IndexPath source = reorder_->source;
    IndexPath proposed = proposedIndexPath(centerY);
    if (proposed.section != source.section) {
        // Landing in another section adds a row there.
        proposed.row = std::min<long>(proposed.row, numberOfRows(proposed.section));
    }
    auto d = tableDelegate_.lock();
    IndexPath target = d ? d->targetIndexPathForMove(*this, source, proposed) : proposed;
    // A row from another section adds one to its new section, so one more place is allowed there:
    // with 5 rows, 0 to 4 within the same section and 0 to 5 from another. A target that fails the
    // test leaves the last good one. The delegate may have ended the drag meanwhile, hence the
    // check of reorder_.
    bool ok = target.section >= 0 && target.section < numberOfSections() && target.row >= 0 &&
              target.row < numberOfRows(target.section) + (target.section == source.section ? 0 : 1);
    if (ok && reorder_)
        reorder_->target = target;
    layoutForReorder();
    reorderFingerX_ = location.x;
    // Stored relative to the visible area, so the position still holds when the content scrolls: a
    // finger at 650 with an offset of 300 is at 350.
    reorderFingerY_ = location.y - contentOffset().y;
    updateReorderScrolling();
}

void TableView::updateReorderScrolling() {
    double height = bounds().height();
    EdgeInsets inset = contentInset();
    double top = inset.top + reorderScrollMargin;
    double bottom = height - inset.bottom - reorderScrollMargin;
    double velocity = 0;
    // The speed grows with the depth into the margin: halfway in gives half of reorderScrollSpeed,
    // and at the edge or beyond it the full speed. Negative values scroll up.
    if (reorderFingerY_ < top)
        velocity = -reorderScrollSpeed * std::min(1.0, (top - reorderFingerY_) / reorderScrollMargin);
    else if (reorderFingerY_ > bottom)
        velocity = reorderScrollSpeed * std::min(1.0, (reorderFingerY_ - bottom) / reorderScrollMargin);
    double y = contentOffset().y;
    // At either end of the content there is nothing left to scroll, so the timer stops. A later
    // finger movement can start it again.
    if ((velocity < 0 && y <= minimumContentOffset().y) || (velocity > 0 && y >= maximumContentOffset().y))
        velocity = 0;
    reorderScrollVelocity_ = velocity;
    if (velocity == 0) {
        reorderScrollTimer_.invalidate();
        return;
    }
    // A running timer reads reorderScrollVelocity_ at each tick, so a change of speed needs no new
    // timer.
    if (reorderScrollTimer_.isValid())
        return;
    std::weak_ptr<View> weak = weak_from_this();
    auto tick = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / tickRate));
    reorderScrollTimer_ = RunLoop::main().scheduleTimer(tick, Repeats::Yes, [weak] {
        if (auto self = weak.lock())
            static_cast<TableView*>(self.get())->reorderScrollTick();
    });
}

void TableView::reorderScrollTick() {
    if (!reorder_ || reorderScrollVelocity_ == 0) {
        reorderScrollTimer_.invalidate();
        return;
    }
    auto keep = shared_from_this();
    // One tick covers the velocity divided by the tick rate: 300 a second at 60 ticks would be 5
    // each time. The clamp makes the last step end exactly at the limit.
    double y = std::clamp(contentOffset().y + reorderScrollVelocity_ / tickRate, minimumContentOffset().y,
                          maximumContentOffset().y);
    applyContentOffset({contentOffset().x, y});
    // The finger stays where it is on screen; the content moved under it.
    continueReorder({reorderFingerX_, y + reorderFingerY_});
}

void TableView::layoutForReorder() {
    if (!reorder_)
        return;
    // The move is tried on a copy. geometry_ and visible_ keep the old numbering throughout the
    // drag, which is why cancelReorder only has to place the cells again. Each visible cell is
    // looked up in the preview under the path it would have after the move.
    TableRowGeometry preview = geometry_;
    preview.moveRow(reorder_->source, reorder_->target);
    double width = bounds().width();
    for (auto& [path, cell] : visible_) {
        if (cell == reorder_->cell)
            continue;
        auto span = preview.rowSpan(pathAfterMove(path, reorder_->source, reorder_->target));
        cell->setFrame({0, span.y, width, span.height});
    }
}

void TableView::endReorder() {
    if (!reorder_)
        return;
    auto keep = shared_from_this();
    // The state is copied and cleared before the data source is called, so the table no longer
    // counts as reordering if it calls back.
    Reorder drag = *reorder_;
    reorder_.reset();
    reorderScrollTimer_.invalidate();
    // Settle the row at its target and restore it before telling anyone.
    TableRowGeometry preview = geometry_;
    preview.moveRow(drag.source, drag.target);
    auto span = preview.rowSpan(drag.target);
    drag.cell->setFrame({0, span.y, bounds().width(), span.height});
    drag.cell->setAlpha(1);
    if (drag.source != drag.target) {
        // Geometry, visible cells and selection change to the new numbering together, before the
        // data source hears of the move. The data source must only reorder its own data; telling
        // the table to move the row again would apply the move twice.
        geometry_ = preview;
        std::map<IndexPath, std::shared_ptr<TableViewCell>> moved;
        for (auto& [path, cell] : visible_)
            moved[pathAfterMove(path, drag.source, drag.target)] = cell;
        visible_ = std::move(moved);
        std::set<IndexPath> selected;
        for (const auto& p : selected_)
            selected.insert(pathAfterMove(p, drag.source, drag.target));
        selected_ = std::move(selected);
        if (auto ds = dataSource_.lock())
            ds->moveRow(*this, drag.source, drag.target);
    }
    // With reorder_ cleared, this places all visible cells again and retires the dragged one if
    // its row ended up out of view.
    tile();
}

void TableView::cancelReorder() {
    if (!reorder_)
        return;
    // The pointer is taken first, because resetting reorder_ releases its hold on the cell. The
    // data source isn't told, as nothing in the numbering has changed.
    auto cell = reorder_->cell;
    reorder_.reset();
    reorderScrollTimer_.invalidate();
    cell->setAlpha(1);
    for (auto& [path, c] : visible_)
        placeCell(*c, path);
}

} // namespace quoravel::platform::ui
