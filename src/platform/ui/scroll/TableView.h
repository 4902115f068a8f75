#pragma once

#include "platform/ui/scroll/IndexPath.h"
#include "platform/ui/scroll/ReusePool.h"
#include "platform/ui/scroll/ScrollView.h"
#include "platform/ui/scroll/TableRowGeometry.h"
#include "platform/ui/scroll/TableUpdateBatch.h"
#include "platform/ui/scroll/TableViewCell.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace quoravel::platform::ui {

class TableViewDataSource;
class TableViewDelegate;

enum class TableViewStyle { Plain, Grouped };
enum class TableViewRowAnimation { None, Fade, Right, Left, Top, Bottom, Middle, Automatic };
enum class TableViewScrollPosition { None, Top, Middle, Bottom };
enum class TableViewSeparatorStyle { None, SingleLine };

// A vertical list of rows in sections, fed by a data source and steered by a
// delegate. Only the rows in view have cells; a row leaving the view gives
// its cell to the reuse pool of its identifier, and the data source takes it
// back with `dequeueReusableCell`, so a table of any length makes about as
// many cells as fit on screen. Row heights are fixed, asked of the delegate,
// or measured from the cell when automatic (an estimate stands in until the
// row is shown). Edits (insert, delete, move, reload, alone or batched)
// carry cells, heights and selection to their new rows; an edit that doesn't
// match the data source's new counts is refused and the table reloads
// instead. Index paths outside the data are ignored everywhere.
//
// Editing mode shows a reorder control on every row the data source lets
// move; dragging it lowers the row's alpha (through TableViewCell::setAlpha),
// asks the delegate for the target of each proposed place, and at the drop
// restores the alpha and tells the data source of the move. Outside editing
// mode, a sideways swipe on an editable row with the delete style reveals a
// delete button whose tap commits the deletion through the data source.
//
// Main thread only. Data source and delegate are held weakly.
class TableView : public ScrollView {
public:
    static constexpr double automaticDimension = -1;
    static constexpr double defaultRowHeight = 44;
    // How long animated edits take: rows that stay slide to their new
    // places, new rows come in and removed rows go out in the edit's row
    // animation kind (Fade and Automatic fade, Middle fades, the others slide
    // from or to that side). The model (frames, visible cells) changes at
    // once; only what is shown moves. A batch's completion runs when the last
    // of those moves has really ended.
    static constexpr Duration rowAnimationDuration = std::chrono::milliseconds(300);
    // A dragged row's alpha.
    static constexpr double draggedRowAlpha = 0.8;
    // A row dragged this close to the top or bottom edge scrolls the table,
    // up to `reorderScrollSpeed` points per second at the very edge.
    static constexpr double reorderScrollMargin = 40;
    static constexpr double reorderScrollSpeed = 600;

    explicit TableView(const Rect& frame = {}, TableViewStyle style = TableViewStyle::Plain);
    ~TableView() override;

    TableViewStyle style() const { return style_; }

    std::weak_ptr<TableViewDataSource> dataSource() const { return dataSource_; }
    void setDataSource(std::weak_ptr<TableViewDataSource> dataSource);
    std::weak_ptr<TableViewDelegate> tableDelegate() const { return tableDelegate_; }
    // Also the scroll delegate.
    void setDelegate(std::weak_ptr<TableViewDelegate> delegate);

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double height);
    double estimatedRowHeight() const { return estimatedRowHeight_; }
    void setEstimatedRowHeight(double height) { estimatedRowHeight_ = height; }
    double sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(double height) { sectionHeaderHeight_ = height; }
    double sectionFooterHeight() const { return sectionFooterHeight_; }
    void setSectionFooterHeight(double height) { sectionFooterHeight_ = height; }

    TableViewSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(TableViewSeparatorStyle style);
    Color separatorColor() const { return separatorColor_; }
    void setSeparatorColor(Color color);
    EdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(EdgeInsets inset);

    const std::shared_ptr<View>& tableHeaderView() const { return tableHeaderView_; }
    void setTableHeaderView(std::shared_ptr<View> view);
    const std::shared_ptr<View>& tableFooterView() const { return tableFooterView_; }
    void setTableFooterView(std::shared_ptr<View> view);

    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool allows) { allowsSelection_ = allows; }
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool allows) { allowsMultipleSelection_ = allows; }
    bool allowsSelectionDuringEditing() const { return allowsSelectionDuringEditing_; }
    void setAllowsSelectionDuringEditing(bool allows) { allowsSelectionDuringEditing_ = allows; }

    // --- Cells ------------------------------------------------------------------
    using CellFactory = std::function<std::shared_ptr<TableViewCell>(const std::string& reuseIdentifier)>;
    void registerCell(const std::string& reuseIdentifier, CellFactory factory);
    template <class Cell>
    void registerCellClass(const std::string& reuseIdentifier) {
        registerCell(reuseIdentifier, [](const std::string& id) {
            return std::make_shared<Cell>(TableViewCellStyle::Default, id);
        });
    }
    // A cell from the pool, or none.
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& reuseIdentifier);
    // A cell from the pool, else a new one from the registered factory. An
    // identifier with no factory is a program error.
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& reuseIdentifier, const IndexPath& path);

    // --- Data -------------------------------------------------------------------
    void reloadData();
    long numberOfSections() const { return static_cast<long>(geometry_.sectionCount()); }
    long numberOfRows(long section) const;
    void insertRows(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
    void deleteRows(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
    void reloadRows(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
    void moveRow(const IndexPath& from, const IndexPath& to);
    void insertSections(const std::set<long>& sections, TableViewRowAnimation animation);
    void deleteSections(const std::set<long>& sections, TableViewRowAnimation animation);
    void reloadSections(const std::set<long>& sections, TableViewRowAnimation animation);
    // Edits between begin and end apply together at the end.
    void beginUpdates();
    void endUpdates();
    // `updates` makes the edits; `completion` (finished = true) runs once the
    // rows have reached their places.
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion);

    // --- Geometry and visible rows ---------------------------------------------
    Rect rectForRow(const IndexPath& path) const;
    Rect rectForSection(long section) const;
    Rect rectForHeader(long section) const;
    Rect rectForFooter(long section) const;
    std::optional<IndexPath> indexPathForRowAtPoint(Point point) const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
    // The cell of a row in view, or none.
    std::shared_ptr<TableViewCell> cellForRow(const IndexPath& path) const;
    std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    std::shared_ptr<View> headerView(long section) const;
    std::shared_ptr<View> footerView(long section) const;
    void scrollToRow(const IndexPath& path, TableViewScrollPosition position, Animated animated);
    // Cells waiting in the reuse pools.
    std::size_t reusableCellCount() const { return pool_.size(); }

    // --- Selection --------------------------------------------------------------
    std::optional<IndexPath> indexPathForSelectedRow() const;
    std::vector<IndexPath> indexPathsForSelectedRows() const;
    // Selects without telling the delegate; none deselects all.
    void selectRow(const std::optional<IndexPath>& path, Animated animated, TableViewScrollPosition position);
    void deselectRow(const IndexPath& path, Animated animated);

    // --- Editing ----------------------------------------------------------------
    bool isEditing() const { return editing_; }
    void setEditing(bool editing) { setEditing(editing, Animated::No); }
    void setEditing(bool editing, Animated animated);
    // The row whose delete button shows, if any.
    std::optional<IndexPath> rowShowingDeleteConfirmation() const;
    void hideDeleteConfirmation();
    // The row being dragged by its reorder control, if any.
    std::optional<IndexPath> rowBeingReordered() const;

    // --- For the reorder control -----------------------------------------------
    bool beginReorder(TableViewCell& cell, Point location);
    void continueReorder(Point location);
    void endReorder();
    void cancelReorder();

    void layoutSubviews() override;
    void setFrame(const Rect& frame) override;
    View* hitTest(Point point) override;
    void touchesBegan(const std::vector<std::shared_ptr<Touch>>& touches) override;
    void touchesMoved(const std::vector<std::shared_ptr<Touch>>& touches) override;
    void touchesEnded(const std::vector<std::shared_ptr<Touch>>& touches) override;
    void touchesCancelled(const std::vector<std::shared_ptr<Touch>>& touches) override;

protected:
    void contentOffsetDidChange() override;
    void scrollGeometryDidChange() override;
    bool panShouldReceiveTouch(const Touch& touch) override;

private:
    class SwipeDelegate;
    struct RowAnimationGroup;
    struct Leaving {
        std::shared_ptr<TableViewCell> cell;
        bool interactive = true;
        std::string identifier;
    };
    struct Reorder {
        IndexPath source;
        IndexPath target;
        std::shared_ptr<TableViewCell> cell;
        double grabOffset = 0;
    };

    bool valid(const IndexPath& path) const { return geometry_.contains(path); }
    void loadCounts(std::vector<std::size_t>& counts);
    void rebuildGeometry();
    void sectionHeights(long section, double& header, double& footer);
    void rowHeight(const IndexPath& path, double& height, bool& exact);
    void applyBatch(const TableUpdateBatch& batch, TableViewRowAnimation animation);
    void edit(const std::function<void(TableUpdateBatch&)>& record, TableViewRowAnimation animation);
    void runCompletionsLater(bool finished);
    void animateEdit(const TableUpdateBatch::Resolution& r, const TableRowGeometry& old,
                     const std::map<const TableViewCell*, Rect>& shownBefore, TableViewRowAnimation animation,
                     const std::shared_ptr<RowAnimationGroup>& group);
    void beginLeaving(const IndexPath& path, const std::shared_ptr<TableViewCell>& cell,
                      TableViewRowAnimation animation, const std::shared_ptr<RowAnimationGroup>& group);
    void finishLeaving(const TableViewCell* cell);
    void finishAllLeaving();
    void retire(const std::shared_ptr<TableViewCell>& cell);
    void tile();
    void tileOnce(bool& geometryChanged);
    void placeCell(TableViewCell& cell, const IndexPath& path);
    void configureCell(TableViewCell& cell, const IndexPath& path);
    void recycle(const IndexPath& path, const std::shared_ptr<TableViewCell>& cell);
    void updateContentSize();
    void layoutSupplementaryViews();
    void handleSwipe(class GestureRecognizer& recognizer);
    void showDeleteConfirmation(const IndexPath& path);
    void commitDelete(const std::weak_ptr<TableViewCell>& cell);
    IndexPath proposedIndexPath(double centerY) const;
    void layoutForReorder();
    void updateReorderScrolling();
    void reorderScrollTick();
    static IndexPath pathAfterMove(const IndexPath& p, const IndexPath& from, const IndexPath& to);
    std::optional<IndexPath> rowAtTouch(const Touch& touch) const;

    TableViewStyle style_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> tableDelegate_;
    double rowHeight_ = defaultRowHeight;
    double estimatedRowHeight_ = 0;
    double sectionHeaderHeight_;
    double sectionFooterHeight_;
    TableViewSeparatorStyle separatorStyle_ = TableViewSeparatorStyle::SingleLine;
    Color separatorColor_{0.78, 0.78, 0.8, 1};
    EdgeInsets separatorInset_{0, TableViewCell::horizontalMargin, 0, 0};
    std::shared_ptr<View> tableHeaderView_;
    std::shared_ptr<View> tableFooterView_;
    bool allowsSelection_ = true;
    bool allowsMultipleSelection_ = false;
    bool allowsSelectionDuringEditing_ = false;
    bool editing_ = false;

    bool loaded_ = false;
    TableRowGeometry geometry_;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
    // Cells of removed rows still on their way out of an animated edit.
    std::vector<Leaving> leaving_;
    std::map<long, std::shared_ptr<View>> headers_;
    std::map<long, std::shared_ptr<View>> footers_;
    ReusePool<TableViewCell> pool_;
    std::unordered_map<std::string, CellFactory> factories_;
    std::set<IndexPath> selected_;
    int updateDepth_ = 0;
    TableUpdateBatch pendingBatch_;
    TableViewRowAnimation pendingAnimation_ = TableViewRowAnimation::None;
    std::vector<std::function<void(bool)>> pendingCompletions_;
    bool tiling_ = false;

    std::optional<IndexPath> highlighted_;
    std::shared_ptr<Touch> selectionTouch_;
    bool swallowTouch_ = false;

    std::shared_ptr<class PanGestureRecognizer> swipe_;
    std::shared_ptr<SwipeDelegate> swipeDelegate_;
    bool swipeInstalled_ = false;
    std::optional<IndexPath> swiping_;
    std::optional<IndexPath> deleteConfirmation_;

    std::optional<Reorder> reorder_;
    // Where the dragging finger is, from the top of the table's frame.
    double reorderFingerY_ = 0;
    double reorderFingerX_ = 0;
    double reorderScrollVelocity_ = 0;
    TimerHandle reorderScrollTimer_;
};

} // namespace quoravel::platform::ui
