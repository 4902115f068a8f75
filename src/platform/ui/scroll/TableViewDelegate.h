#pragma once

#include "platform/ui/scroll/IndexPath.h"
#include "platform/ui/scroll/ScrollViewDelegate.h"
#include "platform/ui/scroll/TableViewCell.h"

#include <memory>
#include <optional>

namespace quoravel::platform::ui {

class TableView;
class View;

// How a table looks and what it does with the user's choices. Held weakly by
// the table (it is also the table's scroll delegate); main thread. An answer
// of none means "not answered here": the table's own setting applies.
class TableViewDelegate : public ScrollViewDelegate {
public:
    // TableView::automaticDimension asks the table to measure the cell.
    virtual std::optional<double> heightForRow(TableView& table, const IndexPath& path) { return std::nullopt; }
    virtual std::optional<double> estimatedHeightForRow(TableView& table, const IndexPath& path) {
        return std::nullopt;
    }
    virtual void willDisplayCell(TableView& table, TableViewCell& cell, const IndexPath& path) {}
    virtual void didEndDisplayingCell(TableView& table, TableViewCell& cell, const IndexPath& path) {}
    virtual bool shouldHighlightRow(TableView& table, const IndexPath& path) { return true; }
    // The row to select instead, or none to select nothing.
    virtual std::optional<IndexPath> willSelectRow(TableView& table, const IndexPath& path) { return path; }
    virtual void didSelectRow(TableView& table, const IndexPath& path) {}
    virtual void didDeselectRow(TableView& table, const IndexPath& path) {}
    virtual TableViewCellEditingStyle editingStyleForRow(TableView& table, const IndexPath& path) {
        return TableViewCellEditingStyle::Delete;
    }
    // Where a dragged row may land, given where the user proposes.
    virtual IndexPath targetIndexPathForMove(TableView& table, const IndexPath& from, const IndexPath& proposed) {
        return proposed;
    }
    virtual std::shared_ptr<View> viewForHeader(TableView& table, long section) { return nullptr; }
    virtual std::optional<double> heightForHeader(TableView& table, long section) { return std::nullopt; }
    virtual std::shared_ptr<View> viewForFooter(TableView& table, long section) { return nullptr; }
    virtual std::optional<double> heightForFooter(TableView& table, long section) { return std::nullopt; }
};

} // namespace quoravel::platform::ui
