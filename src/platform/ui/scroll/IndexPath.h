#pragma once

#include <compare>
#include <cstddef>
#include <functional>

namespace quoravel::platform::ui {

// A row of a section of a table. Negative or past-the-end values are allowed
// in the value itself; the table checks them against its data before use.
struct IndexPath {
    long section = 0;
    long row = 0;

    static IndexPath forRow(long row, long section) { return {section, row}; }
    friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
};

} // namespace quoravel::platform::ui

template <>
struct std::hash<quoravel::platform::ui::IndexPath> {
    std::size_t operator()(const quoravel::platform::ui::IndexPath& p) const noexcept {
        return std::hash<long>()(p.section) * 1000003u ^ std::hash<long>()(p.row);
    }
};
