/*
 * Works out where each row went from the recorded edits and the row counts before and after. It
 * first refuses edits that lie outside the data or contradict each other, then pairs the surviving
 * old sections with the new ones. After that it fills each new section: inserted rows and move
 * destinations claim their slots, and the old rows that stay take the free ones in order. Too few
 * or too many slots is an error, so a successful result accounts for each old and new row. The
 * batch itself isn't changed.
 */
#include "platform/ui/scroll/TableUpdateBatch.h"

#include <string>

namespace quoravel::platform::ui {

namespace {
constexpr const char* kDomain = "TableView";

std::string describe(const IndexPath& p) {
    return "(" + std::to_string(p.section) + ", " + std::to_string(p.row) + ")";
}
} // namespace

Result<TableUpdateBatch::Resolution> TableUpdateBatch::resolve(const std::vector<std::size_t>& oldCounts,
                                                                const std::vector<std::size_t>& newCounts) const {
    const std::size_t oldSections = oldCounts.size(), newSections = newCounts.size();
    // Paths hold signed numbers, so the negative test comes before the cast, and the section is
    // tested before it is used as an index into the counts. The order of the && terms matters.
    auto inOld = [&](const IndexPath& p) {
        return p.section >= 0 && static_cast<std::size_t>(p.section) < oldSections && p.row >= 0 &&
               static_cast<std::size_t>(p.row) < oldCounts[p.section];
    };
    auto inNew = [&](const IndexPath& p) {
        return p.section >= 0 && static_cast<std::size_t>(p.section) < newSections && p.row >= 0 &&
               static_cast<std::size_t>(p.row) < newCounts[p.section];
    };

    for (std::size_t s : deletedSections_)
        if (s >= oldSections)
            return makeError(kDomain, 1, "deleted section " + std::to_string(s) + " does not exist");
    for (std::size_t s : insertedSections_)
        if (s >= newSections)
            return makeError(kDomain, 1, "inserted section " + std::to_string(s) + " does not exist");
    if (oldSections - deletedSections_.size() + insertedSections_.size() != newSections)
        return makeError(kDomain, 2, "section count " + std::to_string(newSections) + " does not follow the edits");

    // Old sections that survive, in order, take the new places not inserted.
    Resolution r;
    r.insertedSections = insertedSections_;
    std::vector<std::optional<std::size_t>> sectionOldToNew(oldSections);
    std::vector<std::optional<std::size_t>> sectionNewFromOld(newSections);
    {
        // With old sections 0, 1, 2, section 1 deleted and section 0 inserted, old 0 skips the
        // inserted place and becomes 1, and old 2 becomes 2. The count check above guarantees that
        // `next` stays below newSections when it is used as an index.
        std::size_t next = 0;
        for (std::size_t os = 0; os < oldSections; ++os) {
            if (deletedSections_.count(os))
                continue;
            while (insertedSections_.count(next))
                ++next;
            sectionOldToNew[os] = next;
            sectionNewFromOld[next] = os;
            ++next;
        }
    }

    // These sets catch a row moved twice and two moves to one place. They also let the later loops
    // refuse rows that are moved and deleted, reloaded or inserted as well.
    std::set<IndexPath> moveSources, moveDestinations;
    for (const auto& m : moves_) {
        if (!inOld(m.from) || !inNew(m.to))
            return makeError(kDomain, 3, "move " + describe(m.from) + " -> " + describe(m.to) + " is outside the data");
        if (deletedSections_.count(m.from.section) || insertedSections_.count(m.to.section))
            return makeError(kDomain, 3, "move " + describe(m.from) + " touches an edited section");
        if (!moveSources.insert(m.from).second || !moveDestinations.insert(m.to).second)
            return makeError(kDomain, 3, "row " + describe(m.from) + " moved twice");
    }
    for (const auto& p : deleted_) {
        if (!inOld(p))
            return makeError(kDomain, 4, "deleted row " + describe(p) + " is outside the data");
        if (moveSources.count(p))
            return makeError(kDomain, 4, "row " + describe(p) + " both deleted and moved");
    }
    for (const auto& p : reloaded_) {
        if (!inOld(p))
            return makeError(kDomain, 4, "reloaded row " + describe(p) + " is outside the data");
        if (moveSources.count(p) || deleted_.count(p))
            return makeError(kDomain, 4, "row " + describe(p) + " both reloaded and otherwise edited");
    }
    for (const auto& p : inserted_) {
        if (!inNew(p))
            return makeError(kDomain, 5, "inserted row " + describe(p) + " is outside the data");
        if (moveDestinations.count(p))
            return makeError(kDomain, 5, "row " + describe(p) + " both inserted and moved to");
    }

    r.oldToNew.resize(oldSections);
    for (std::size_t os = 0; os < oldSections; ++os)
        r.oldToNew[os].assign(oldCounts[os], std::nullopt);
    r.newFromOld.resize(newSections);
    for (std::size_t ns = 0; ns < newSections; ++ns)
        r.newFromOld[ns].assign(newCounts[ns], std::nullopt);

    // Example: a section of 4 rows with row 1 deleted and a row inserted at 0 still has 4. Slot 0
    // is fixed, so old row 0 goes to 1, old row 1 is skipped, and old rows 2 and 3 stay at 2 and
    // 3.
    for (std::size_t ns = 0; ns < newSections; ++ns) {
        // Every row of a new section is new.
        std::vector<bool> fixed(newCounts[ns], insertedSections_.count(ns) > 0);
        for (const auto& p : inserted_)
            if (static_cast<std::size_t>(p.section) == ns)
                fixed[p.row] = true;
        for (const auto& m : moves_)
            if (static_cast<std::size_t>(m.to.section) == ns) {
                fixed[m.to.row] = true;
                r.newFromOld[ns][m.to.row] = m.from;
                r.oldToNew[m.from.section][m.from.row] = m.to;
            }
        auto os = sectionNewFromOld[ns];
        std::size_t slot = 0;
        auto nextFree = [&] {
            while (slot < fixed.size() && fixed[slot])
                ++slot;
        };
        if (os) {
            for (std::size_t row = 0; row < oldCounts[*os]; ++row) {
                IndexPath from{static_cast<long>(*os), static_cast<long>(row)};
                if (deleted_.count(from) || moveSources.count(from))
                    continue;
                // Running out of slots here means the data source reports fewer rows than the
                // edits leave, for example 2 rows left unedited and a new count of 1.
                nextFree();
                if (slot >= fixed.size())
                    return makeError(kDomain, 6,
                                     "section " + std::to_string(ns) + " has " + std::to_string(newCounts[ns]) +
                                         " rows, fewer than the edits leave");
                IndexPath to{static_cast<long>(ns), static_cast<long>(slot)};
                r.newFromOld[ns][slot] = from;
                r.oldToNew[*os][row] = to;
                if (reloaded_.count(from))
                    r.reloaded.insert(to);
                ++slot;
            }
        }
        nextFree();
        // A slot still free is a row that no edit explains, such as 2 unedited rows and a new
        // count of 3.
        if (slot < fixed.size())
            return makeError(kDomain, 6,
                             "section " + std::to_string(ns) + " has " + std::to_string(newCounts[ns]) +
                                 " rows, more than the edits make");
    }
    // Deleted sections' rows stay none; their rows must not be moved from.
    return r;
}

} // namespace quoravel::platform::ui
