#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quoravel {

class SetwaveStore;

// What a caller hands to the record it reads beyond the JSON itself. Only the
// readers named below look at their entry; every other reader ignores it.
struct RecordExtras {
    // "Key": the enclosing record's key, required by `Pictures`.
    std::optional<std::string> key;
    // Where the syncer of a `Setwave` saves it after a change; without one
    // the syncer only sets the flags. Shared, since records outlive readers.
    std::shared_ptr<SetwaveStore> setwaveStore;
};

} // namespace quoravel
