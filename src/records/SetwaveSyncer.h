#pragma once

#include "records/DataSyncer.h"
#include "records/SetwaveUpdate.h"

#include <memory>

namespace quoravel {

class Setwave;
class SetwaveStore;

// Applies favourite, repost and listen-later notices to one setwave and then
// saves it in its store (every time, also when the flag was already set).
// Made by the setwave's reader; main thread only.
class SetwaveSyncer final : public DataSyncer<SetwaveUpdate, Setwave> {
public:
    SetwaveSyncer(std::weak_ptr<Setwave> data, std::shared_ptr<SetwaveStore> cache);

    const std::shared_ptr<SetwaveStore>& cache() const { return cache_; }

protected:
    void applyUpdate(const SetwaveUpdate& notice, Setwave& setwave) override;

private:
    std::shared_ptr<SetwaveStore> cache_;
};

} // namespace quoravel
