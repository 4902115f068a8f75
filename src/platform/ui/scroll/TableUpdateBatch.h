#pragma once

#include "platform/foundation/Error.h"
#include "platform/ui/scroll/IndexPath.h"

#include <cstddef>
#include <optional>
#include <set>
#include <vector>

namespace quoravel::platform::ui {

// The edits of one batch of table updates (or of one lone insert, delete,
// move or reload), as the data source describes them: deletions, reloads and
// move sources in the numbering before the batch; insertions and move
// destinations in the numbering after it. `resolve` checks them against the
// row counts before and after and works out where every row went. Value
// type; main thread.
class TableUpdateBatch {
public:
    void insertSection(std::size_t section) { insertedSections_.insert(section); }
    void deleteSection(std::size_t section) { deletedSections_.insert(section); }
    void insertRow(const IndexPath& path) { inserted_.insert(path); }
    void deleteRow(const IndexPath& path) { deleted_.insert(path); }
    void reloadRow(const IndexPath& path) { reloaded_.insert(path); }
    void moveRow(const IndexPath& from, const IndexPath& to) { moves_.push_back({from, to}); }
    bool empty() const {
        return insertedSections_.empty() && deletedSections_.empty() && inserted_.empty() && deleted_.empty() &&
               reloaded_.empty() && moves_.empty();
    }

    struct Resolution {
        // For every row before the batch: where it is after it, or none when
        // deleted (a reloaded row keeps its place but is in `reloaded`).
        std::vector<std::vector<std::optional<IndexPath>>> oldToNew;
        // For every row after the batch: where it came from, or none when new.
        std::vector<std::vector<std::optional<IndexPath>>> newFromOld;
        // New positions of reloaded rows.
        std::set<IndexPath> reloaded;
        // Sections after the batch that are new.
        std::set<std::size_t> insertedSections;
    };

    // An error when the edits don't match the counts (a row deleted twice, a
    // path outside the data, counts that don't add up).
    Result<Resolution> resolve(const std::vector<std::size_t>& oldCounts,
                               const std::vector<std::size_t>& newCounts) const;

private:
    struct Move {
        IndexPath from;
        IndexPath to;
    };
    std::set<std::size_t> insertedSections_;
    std::set<std::size_t> deletedSections_;
    std::set<IndexPath> inserted_;
    std::set<IndexPath> deleted_;
    std::set<IndexPath> reloaded_;
    std::vector<Move> moves_;
};

} // namespace quoravel::platform::ui
