#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quoravel {
class RestClient;
class Setwave;
class SetwaveFetcher;
class SetwaveListItem;
class SetwavePlayer;
} // namespace quoravel

namespace quoravel::player {

// How the full player's parts get the record behind the queue's current
// entry: the cached copy when there is one, else fetched and stored.
// Main thread only.
class CurrentSetwave {
public:
    using Completion = std::function<void(std::shared_ptr<Setwave>)>;

    // The entry at the queue's current index; none when the index addresses
    // no entry.
    static std::shared_ptr<SetwaveListItem> currentItem(const SetwavePlayer& player);

    // Answers with the record for `key`, or with none when the fetcher or its
    // REST client is gone or the fetch fails (so a caller can take its
    // failure path). A cached copy is answered before this returns.
    static void lookUp(const std::string& key, const std::shared_ptr<SetwaveFetcher>& fetcher,
                       const std::weak_ptr<RestClient>& restClient, Completion completion);
};

} // namespace quoravel::player
