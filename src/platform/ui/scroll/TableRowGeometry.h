#pragma once

#include "platform/ui/scroll/IndexPath.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace quoravel::platform::ui {

// Where each section header, row and footer of a table lies, top to bottom,
// under the table's header view and above its footer view. A row's height is
// either exact (from the delegate, a fixed row height or a measured cell) or
// an estimate that stands in until the row is shown and measured. Offsets are
// prefix sums rebuilt lazily from the first section that changed, so lookups
// by position are binary searches even for tables of many thousand rows.
// Main thread; owned by a TableView.
class TableRowGeometry {
public:
    struct Span {
        double y = 0;
        double height = 0;
    };

    void clear();
    void setTableHeaderHeight(double height);
    void setTableFooterHeight(double height);
    double tableHeaderHeight() const { return tableHeader_; }
    // Replaces everything: one entry per section.
    void setSectionCount(std::size_t count);
    void setSection(std::size_t section, double headerHeight, double footerHeight, std::vector<double> rowHeights,
                    std::vector<bool> exact);
    void setHeaderHeight(std::size_t section, double height);
    void setFooterHeight(std::size_t section, double height);

    std::size_t sectionCount() const { return sections_.size(); }
    std::size_t rowCount(std::size_t section) const;
    std::size_t totalRowCount() const;
    bool contains(const IndexPath& path) const;

    void setRowHeight(const IndexPath& path, double height, bool exact);
    bool isExact(const IndexPath& path) const;

    // Structural edits, keeping every other row's height.
    void insertRow(const IndexPath& path, double height, bool exact);
    void removeRow(const IndexPath& path);
    void moveRow(const IndexPath& from, const IndexPath& to);
    void insertSection(std::size_t section, double headerHeight, double footerHeight);
    void removeSection(std::size_t section);

    Span rowSpan(const IndexPath& path) const;
    Span headerSpan(std::size_t section) const;
    Span footerSpan(std::size_t section) const;
    Span sectionSpan(std::size_t section) const;
    double tableFooterY() const;
    double contentHeight() const;

    // The row under `y`, if any (headers, footers and gaps give none).
    std::optional<IndexPath> rowAt(double y) const;
    // The rows that meet [top, bottom), in order.
    std::vector<IndexPath> rowsIn(double top, double bottom) const;
    // The sections whose span meets [top, bottom).
    std::vector<std::size_t> sectionsIn(double top, double bottom) const;
    // The row before or after `path` across sections, if any.
    std::optional<IndexPath> nextRow(const IndexPath& path) const;

private:
    struct Section {
        double header = 0;
        double footer = 0;
        std::vector<double> heights;
        std::vector<bool> exact;
        // Offset of each row's top from the end of the header; size = rows + 1.
        mutable std::vector<double> tops;
        mutable bool dirty = true;
    };
    void touch(std::size_t section);
    void rebuild() const;
    const Section& built(std::size_t section) const;

    std::vector<Section> sections_;
    double tableHeader_ = 0;
    double tableFooter_ = 0;
    // Top of each section; size = sections + 1 (the last is the end).
    mutable std::vector<double> sectionTops_;
    mutable std::size_t firstDirtySection_ = 0;
    mutable bool dirty_ = true;
};

} // namespace quoravel::platform::ui
