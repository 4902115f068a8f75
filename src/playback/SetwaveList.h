#pragma once

#include "playback/QueueSyncTransport.h"
#include "playback/SetwaveListItem.h"
#include "platform/foundation/Object.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace quoravel {

// The one play queue of the run: entries in order with an index to the
// current one (history before it, queued entries after it), the service's
// next-listen suggestion beside the list, and its synchronisation with the
// listener's queue on the service. Every change ends in `listDidChange`,
// which announces a new current entry, sends the queue, checks the
// suggestion and announces the content change. Main thread only; shares the
// transport; owned by the dependency container, shared with the controller.
class SetwaveList : public platform::Object, public std::enable_shared_from_this<SetwaveList> {
public:
    static constexpr const char* DidMoveToItemNotification = "SetwaveListDidMoveToItemNotification";
    static constexpr const char* ContentChangedNotification = "SetwaveListContentChangedNotification";
    static constexpr const char* DidReceiveUpNextNotification = "SetwaveListDidReceiveUpNextNotification";
    static constexpr const char* PlayOnLoadKey = "play_on_load";
    static constexpr const char* ItemKey = "SetwaveListItem";

    static constexpr const char* kItems = "items";
    static constexpr const char* kSetwaveList = "setwave_list";
    static constexpr const char* kCurrentIndex = "current_index";
    static constexpr const char* kLastModified = "last_modified";
    static constexpr const char* kUpNext = "up_next";
    static constexpr const char* kSetwaves = "setwaves";

    static constexpr const char* kQueueUpdatePath = "/player/queue/update/";
    static constexpr const char* kQueuePath = "/player/queue/";
    static constexpr const char* kNextPath = "/player/next/";

    explicit SetwaveList(std::shared_ptr<QueueSyncTransport> restClient);

    // The controller and the queue screen change these directly and then run
    // the change routine themselves.
    std::vector<std::shared_ptr<SetwaveListItem>> list;
    std::shared_ptr<SetwaveListItem> _upNextItem;
    long long lastModified = 0;

    long long currentIndex() const { return currentIndex_; }
    // Runs the change routine with play-on-load false.
    void setCurrentIndex(long long index);
    bool requestingUpNextSuggestion() const { return requestingUpNextSuggestion_; }

    std::shared_ptr<SetwaveListItem> currentItem() const;
    std::optional<long long> offsetOfItem(const std::shared_ptr<SetwaveListItem>& item) const;
    nlohmann::json jsonObject() const;
    nlohmann::json syncJSONObject() const;

    void gotoNext();
    void gotoPrevious();
    void advance(long long offset);
    // Offsets that address no entry (or a target outside the queue) are
    // refused: nothing changes and false is returned.
    bool moveItem(long long from, long long to);
    bool removeItem(long long offset);
    void insertAsCurrentItem(std::shared_ptr<SetwaveListItem> item);
    void clearAllItemsExceptCurrent();

    void listDidChange(bool playOnLoad);

    void pushQueueUpdate();
    void requestUpNextIfNeeded();
    void syncWithRemoteQueue();

    void handleQueueUpdateReply(const nlohmann::json& reply);
    void handleQueueReply(const nlohmann::json& reply);
    // Returns false when the reply was refused and the queue kept.
    bool replaceFromServer(const nlohmann::json& reply);
    void handleUpNextReply(const nlohmann::json& reply, const std::string& requestedKey);

private:
    void stepTo(long long target);
    bool indexAddressesEntry(long long index) const {
        return index >= 0 && index < static_cast<long long>(list.size());
    }

    std::shared_ptr<SetwaveListItem> lastItem_;
    long long currentIndex_ = 0;
    bool requestingUpNextSuggestion_ = false;
    std::shared_ptr<QueueSyncTransport> restClient_;
};

} // namespace quoravel
