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
    // A read of the service's queue was answered with a queue (whatever it
    // changed here): the service answers. The queue is the object.
    static constexpr const char* DidReadServiceQueueNotification = "SetwaveListDidReadServiceQueueNotification";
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

    // Whether the service's queue has been read since the start (or since
    // `forgetServiceQueue`). Until then a change is not sent, as it would
    // replace the listener's queue at the service with this start's entries
    // alone: it is held, a read is asked for, and the first read puts the
    // held entries onto the service's queue (`mergeOntoServerQueue`). Only a
    // reply with a stamp, an integer index and an items array counts.
    bool hasReadServiceQueue() const { return serviceQueueRead_; }
    // Whether the queue still waits for its first read, or its last read
    // failed: a sign that the service answers again warrants a read.
    bool needsServiceRead() const { return !serviceQueueRead_ || lastReadFailed_; }
    // Whether a read of the service's queue waits for its reply.
    bool readPending() const { return readsInFlight_ > 0; }
    // After a logout: the next listener's queue is read before any change
    // goes out, and replies to reads asked before are dropped.
    void forgetServiceQueue();

    void handleQueueUpdateReply(const nlohmann::json& reply);
    void handleQueueReply(const nlohmann::json& reply);
    // Returns false when the reply was refused and the queue kept.
    bool replaceFromServer(const nlohmann::json& reply);
    // The service's queue with this start's entries put after its current
    // entry: the service's history and current entry, then the local entries
    // in their order (the local current entry stays current), then the
    // service's queued entries; sent back with the service's stamp.
    void mergeOntoServerQueue(const nlohmann::json& reply, long long stamp);
    void handleUpNextReply(const nlohmann::json& reply, const std::string& requestedKey);

private:
    // Whether the reply held a queue, which the queue then took.
    bool takeQueueReply(const nlohmann::json& reply);
    void stepTo(long long target);
    bool indexAddressesEntry(long long index) const {
        return index >= 0 && index < static_cast<long long>(list.size());
    }

    void readServiceQueue();

    std::shared_ptr<SetwaveListItem> lastItem_;
    long long currentIndex_ = 0;
    bool requestingUpNextSuggestion_ = false;
    bool serviceQueueRead_ = false;
    bool lastReadFailed_ = false;
    // A change made before the first read, not yet sent.
    bool heldChange_ = false;
    int readsInFlight_ = 0;
    // Bumped by `forgetServiceQueue`: a reply to a read asked before it
    // belongs to the listener before.
    unsigned readGeneration_ = 0;
    std::shared_ptr<QueueSyncTransport> restClient_;
};

} // namespace quoravel
