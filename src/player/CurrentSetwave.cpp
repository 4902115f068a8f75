#include "player/CurrentSetwave.h"

#include "client/SetwaveFetcher.h"
#include "playback/SetwaveList.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "records/Setwave.h"

namespace quoravel::player {

std::shared_ptr<SetwaveListItem> CurrentSetwave::currentItem(const SetwavePlayer& player) {
    const auto& list = player.setwaveList();
    if (!list)
        return nullptr;
    const long long index = list->currentIndex();
    if (index < 0 || index >= static_cast<long long>(list->list.size()))
        return nullptr;
    return list->list[static_cast<std::size_t>(index)];
}

void CurrentSetwave::lookUp(const std::string& key, const std::shared_ptr<SetwaveFetcher>& fetcher,
                            const std::weak_ptr<RestClient>& restClient, Completion completion) {
    if (!fetcher || restClient.expired()) {
        completion(nullptr);
        return;
    }
    if (auto cached = fetcher->cachedSetwave(key, SetwaveFetcher::CachePolicy::fromCacheWherePossible)) {
        completion(std::move(cached));
        return;
    }
    fetcher->fetchSetwave(key, SetwaveFetcher::CachePolicy::fromCacheWherePossible,
                          [completion](std::shared_ptr<Setwave> setwave, std::optional<platform::Error>) {
                              completion(std::move(setwave));
                          });
}

} // namespace quoravel::player
