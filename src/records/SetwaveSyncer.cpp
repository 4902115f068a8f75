/*
 * Writes the flag carried by a notice into the matching field of the setwave, then hands the whole
 * record to the store.
 */
#include "records/SetwaveSyncer.h"

#include "records/Setwave.h"
#include "records/SetwaveStore.h"

namespace quoravel {

SetwaveSyncer::SetwaveSyncer(std::weak_ptr<Setwave> data, std::shared_ptr<SetwaveStore> cache)
    : DataSyncer(std::move(data)), cache_(std::move(cache)) {}

void SetwaveSyncer::applyUpdate(const SetwaveUpdate& notice, Setwave& setwave) {
    switch (notice.action()) {
    case SetwaveUpdate::Action::Favorite:
        setwave.setFavorited(notice.active());
        break;
    case SetwaveUpdate::Action::Repost:
        setwave.setReposted(notice.active());
        break;
    case SetwaveUpdate::Action::ListenLater:
        setwave.setIsListenLater(notice.active());
        break;
    // Returns instead of breaking, so a notice that changes nothing does not cause a save.
    case SetwaveUpdate::Action::Null:
        return;
    }
    if (cache_)
        cache_->saveSetwave(setwave);
}

} // namespace quoravel
