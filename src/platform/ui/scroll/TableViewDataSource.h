#pragma once

#include "platform/ui/scroll/IndexPath.h"
#include "platform/ui/scroll/TableViewCell.h"

#include <memory>

namespace quoravel::platform::ui {

class TableView;

// What a table shows. Held weakly by the table; main thread. The table asks
// for the counts on every reload, insert, delete and move, and for a cell
// whenever a row comes into view; a data source may start animations or
// change other views inside these calls, but must not change the table's
// rows from inside them.
class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual long numberOfSections(TableView& table) { return 1; }
    virtual long numberOfRows(TableView& table, long section) = 0;
    // A cell for the row, usually from TableView::dequeueReusableCell.
    virtual std::shared_ptr<TableViewCell> cellForRow(TableView& table, const IndexPath& path) = 0;
    // Whether the row may be edited (swiped to delete, or shown as editable).
    virtual bool canEditRow(TableView& table, const IndexPath& path) { return true; }
    // Whether the row shows a reorder control while the table edits.
    virtual bool canMoveRow(TableView& table, const IndexPath& path) { return false; }
    // The user dropped a row at a new place; the table has already moved it.
    virtual void moveRow(TableView& table, const IndexPath& from, const IndexPath& to) {}
    // The user confirmed a deletion (or insertion): change the data, then
    // tell the table (deleteRows).
    virtual void commitEditingStyle(TableView& table, TableViewCellEditingStyle style, const IndexPath& path) {}
};

} // namespace quoravel::platform::ui
