#pragma once

namespace quoravel {

class Setwave;

// Where a setwave's syncer saves the record after applying a change (the API
// cache). Called on the main thread; a save may block on the disk, and a
// failed save is the store's own concern. The store keeps no reference to
// the record it is given.
class SetwaveStore {
public:
    virtual ~SetwaveStore() = default;
    virtual void saveSetwave(const Setwave& setwave) = 0;
};

} // namespace quoravel
