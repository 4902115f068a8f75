/*
 * Stores the heights of a table's headers, rows and footers, and converts between them and
 * vertical positions. Edits change the heights and call touch, which marks the section and
 * remembers the lowest index affected. Position queries call rebuild first, which redoes the
 * section tops from that index on, while built redoes the row tops inside a marked section. From
 * top to bottom come the table header, the sections (each with header, rows and footer) and the
 * table footer. Negative heights are stored as zero, so the tops never decrease and can be binary
 * searched.
 */
#include "platform/ui/scroll/TableRowGeometry.h"

#include <algorithm>

namespace quoravel::platform::ui {

void TableRowGeometry::clear() {
    sections_.clear();
    touch(0);
}

void TableRowGeometry::setTableHeaderHeight(double height) {
    tableHeader_ = std::max(0.0, height);
    touch(0);
}

void TableRowGeometry::setTableFooterHeight(double height) {
    tableFooter_ = std::max(0.0, height);
    touch(0);
}

void TableRowGeometry::setSectionCount(std::size_t count) {
    sections_.assign(count, Section{});
    touch(0);
}

void TableRowGeometry::setSection(std::size_t section, double headerHeight, double footerHeight,
                                  std::vector<double> rowHeights, std::vector<bool> exact) {
    if (section >= sections_.size())
        return;
    Section& s = sections_[section];
    s.header = std::max(0.0, headerHeight);
    s.footer = std::max(0.0, footerHeight);
    // The flags must match the rows one to one: missing ones become false and extra ones are
    // dropped. Three heights with one flag leave the last two rows inexact.
    exact.resize(rowHeights.size(), false);
    for (double& h : rowHeights)
        h = std::max(0.0, h);
    s.heights = std::move(rowHeights);
    s.exact = std::move(exact);
    touch(section);
}

void TableRowGeometry::setHeaderHeight(std::size_t section, double height) {
    if (section < sections_.size()) {
        sections_[section].header = std::max(0.0, height);
        touch(section);
    }
}

void TableRowGeometry::setFooterHeight(std::size_t section, double height) {
    if (section < sections_.size()) {
        sections_[section].footer = std::max(0.0, height);
        touch(section);
    }
}

std::size_t TableRowGeometry::rowCount(std::size_t section) const {
    return section < sections_.size() ? sections_[section].heights.size() : 0;
}

std::size_t TableRowGeometry::totalRowCount() const {
    std::size_t n = 0;
    for (const auto& s : sections_)
        n += s.heights.size();
    return n;
}

// The section is checked before it is used as an index for the row test. The other methods rely on
// this to turn away negative or outdated paths.
bool TableRowGeometry::contains(const IndexPath& path) const {
    return path.section >= 0 && static_cast<std::size_t>(path.section) < sections_.size() && path.row >= 0 &&
           static_cast<std::size_t>(path.row) < sections_[path.section].heights.size();
}

void TableRowGeometry::setRowHeight(const IndexPath& path, double height, bool exact) {
    if (!contains(path))
        return;
    Section& s = sections_[path.section];
    height = std::max(0.0, height);
    // Setting the same height and flag again leaves the cached positions valid, so repeated
    // measuring costs no rebuild.
    if (s.heights[path.row] == height && s.exact[path.row] == exact)
        return;
    s.heights[path.row] = height;
    s.exact[path.row] = exact;
    touch(path.section);
}

bool TableRowGeometry::isExact(const IndexPath& path) const {
    return contains(path) && sections_[path.section].exact[path.row];
}

void TableRowGeometry::insertRow(const IndexPath& path, double height, bool exact) {
    if (path.section < 0 || static_cast<std::size_t>(path.section) >= sections_.size())
        return;
    Section& s = sections_[path.section];
    // The row is clamped, so a negative one inserts at the start and one past the end appends.
    // Heights and flags are inserted at the same index to stay paired.
    std::size_t row = std::clamp<long>(path.row, 0, static_cast<long>(s.heights.size()));
    s.heights.insert(s.heights.begin() + row, std::max(0.0, height));
    s.exact.insert(s.exact.begin() + row, exact);
    touch(path.section);
}

void TableRowGeometry::removeRow(const IndexPath& path) {
    if (!contains(path))
        return;
    Section& s = sections_[path.section];
    s.heights.erase(s.heights.begin() + path.row);
    s.exact.erase(s.exact.begin() + path.row);
    touch(path.section);
}

// `to` is read after the row has been taken out. In a section of four rows, moving row 1 to row 3
// inserts into the remaining three at index 3, which makes it the last row.
void TableRowGeometry::moveRow(const IndexPath& from, const IndexPath& to) {
    if (!contains(from))
        return;
    double h = sections_[from.section].heights[from.row];
    bool e = sections_[from.section].exact[from.row];
    removeRow(from);
    insertRow(to, h, e);
}

void TableRowGeometry::insertSection(std::size_t section, double headerHeight, double footerHeight) {
    section = std::min(section, sections_.size());
    Section s;
    s.header = std::max(0.0, headerHeight);
    s.footer = std::max(0.0, footerHeight);
    sections_.insert(sections_.begin() + section, std::move(s));
    touch(section);
}

void TableRowGeometry::removeSection(std::size_t section) {
    if (section >= sections_.size())
        return;
    sections_.erase(sections_.begin() + section);
    touch(section);
}

// Keeps the smallest index touched since the last rebuild, since a height change shifts everything
// below it. The index may equal the section count after the last section is removed; then no
// section is marked, but the end position is still redone.
void TableRowGeometry::touch(std::size_t section) {
    if (section < sections_.size())
        sections_[section].dirty = true;
    if (!dirty_ || section < firstDirtySection_)
        firstDirtySection_ = section;
    dirty_ = true;
}

// Fills one more top than there are rows, the last being the total row height, so rows of 44 and
// 30 give 0, 44, 74. An empty section gets the single entry 0, so tops.back() works there too.
const TableRowGeometry::Section& TableRowGeometry::built(std::size_t section) const {
    const Section& s = sections_[section];
    if (s.dirty) {
        s.tops.resize(s.heights.size() + 1);
        double y = 0;
        for (std::size_t i = 0; i < s.heights.size(); ++i) {
            s.tops[i] = y;
            y += s.heights[i];
        }
        s.tops[s.heights.size()] = y;
        s.dirty = false;
    }
    return s;
}

void TableRowGeometry::rebuild() const {
    if (!dirty_)
        return;
    sectionTops_.resize(sections_.size() + 1);
    std::size_t first = std::min(firstDirtySection_, sections_.size());
    // The top of the first changed section depends only on what lies above it, so the cached value
    // still holds. With a table header of 10 and sections of 100 and 50, the tops are 10, 110 and
    // 160; a change in section 1 restarts from 110.
    double y = first == 0 ? tableHeader_ : sectionTops_[first];
    for (std::size_t i = first; i < sections_.size(); ++i) {
        sectionTops_[i] = y;
        const Section& s = built(i);
        y += s.header + s.tops.back() + s.footer;
    }
    sectionTops_[sections_.size()] = y;
    dirty_ = false;
    firstDirtySection_ = sections_.size();
}

TableRowGeometry::Span TableRowGeometry::rowSpan(const IndexPath& path) const {
    if (!contains(path))
        return {};
    rebuild();
    const Section& s = built(path.section);
    return {sectionTops_[path.section] + s.header + s.tops[path.row], s.heights[path.row]};
}

TableRowGeometry::Span TableRowGeometry::headerSpan(std::size_t section) const {
    if (section >= sections_.size())
        return {};
    rebuild();
    return {sectionTops_[section], sections_[section].header};
}

TableRowGeometry::Span TableRowGeometry::footerSpan(std::size_t section) const {
    if (section >= sections_.size())
        return {};
    rebuild();
    const Section& s = built(section);
    return {sectionTops_[section] + s.header + s.tops.back(), s.footer};
}

TableRowGeometry::Span TableRowGeometry::sectionSpan(std::size_t section) const {
    if (section >= sections_.size())
        return {};
    rebuild();
    // The entry after the last section holds the end of all sections, so section + 1 is a valid
    // index for the last one as well.
    return {sectionTops_[section], sectionTops_[section + 1] - sectionTops_[section]};
}

double TableRowGeometry::tableFooterY() const {
    rebuild();
    return sectionTops_.empty() ? tableHeader_ : sectionTops_.back();
}

double TableRowGeometry::contentHeight() const {
    return tableFooterY() + tableFooter_;
}

// Gives no row for the table header and footer, a section header or footer, or anything outside
// the content. With one section, a header of 20 and rows of 44, y = 70 is 50 into the rows,
// between the tops 44 and 88, so it is row 1. A point exactly on a boundary belongs to the row
// below.
std::optional<IndexPath> TableRowGeometry::rowAt(double y) const {
    rebuild();
    if (sections_.empty() || y < sectionTops_.front() || y >= sectionTops_.back())
        return std::nullopt;
    auto it = std::upper_bound(sectionTops_.begin(), sectionTops_.end() - 1, y);
    std::size_t section = static_cast<std::size_t>(it - sectionTops_.begin()) - 1;
    // Sections of zero height share a top; take the last that starts here.
    const Section& s = built(section);
    double local = y - sectionTops_[section] - s.header;
    if (local < 0 || local >= s.tops.back())
        return std::nullopt;
    auto rt = std::upper_bound(s.tops.begin(), s.tops.end() - 1, local);
    long row = static_cast<long>(rt - s.tops.begin()) - 1;
    return IndexPath{static_cast<long>(section), row};
}

std::vector<IndexPath> TableRowGeometry::rowsIn(double top, double bottom) const {
    std::vector<IndexPath> result;
    rebuild();
    if (sections_.empty() || bottom <= top)
        return result;
    for (std::size_t section : sectionsIn(top, bottom)) {
        const Section& s = built(section);
        double base = sectionTops_[section] + s.header;
        double localTop = top - base, localBottom = bottom - base;
        auto first = std::upper_bound(s.tops.begin(), s.tops.end() - 1, localTop);
        // When the range starts above the rows, in the header or an earlier section, the search
        // gives -1, and the walk starts at row 0 instead.
        long row = std::max<long>(0, static_cast<long>(first - s.tops.begin()) - 1);
        for (; static_cast<std::size_t>(row) < s.heights.size() && s.tops[row] < localBottom; ++row) {
            // A row that only touches the top of the range is left out. A row of zero height
            // overlaps nothing, so it gets its own test and is still reported when it lies inside
            // the range.
            if (s.tops[row] + s.heights[row] > localTop || (s.heights[row] == 0 && s.tops[row] >= localTop))
                result.push_back({static_cast<long>(section), row});
        }
    }
    return result;
}

std::vector<std::size_t> TableRowGeometry::sectionsIn(double top, double bottom) const {
    std::vector<std::size_t> result;
    rebuild();
    if (sections_.empty())
        return result;
    // The search starts at the last section whose top is at or above `top`, or at section 0 when
    // the range begins in the table header. The end entry is left out because it isn't a section.
    auto it = std::upper_bound(sectionTops_.begin(), sectionTops_.end() - 1, top);
    std::size_t section = it == sectionTops_.begin() ? 0 : static_cast<std::size_t>(it - sectionTops_.begin()) - 1;
    for (; section < sections_.size() && sectionTops_[section] < bottom; ++section) {
        if (sectionTops_[section + 1] > top)
            result.push_back(section);
    }
    return result;
}

std::optional<IndexPath> TableRowGeometry::nextRow(const IndexPath& path) const {
    if (!contains(path))
        return std::nullopt;
    if (static_cast<std::size_t>(path.row + 1) < sections_[path.section].heights.size())
        return IndexPath{path.section, path.row + 1};
    // Empty sections are passed over: after the last row of section 0, with section 1 empty, the
    // next is row 0 of section 2. After the last row of the table there is none.
    for (std::size_t s = path.section + 1; s < sections_.size(); ++s)
        if (!sections_[s].heights.empty())
            return IndexPath{static_cast<long>(s), 0};
    return std::nullopt;
}

} // namespace quoravel::platform::ui
