#include "playback/SetwaveList.h"

#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <utility>

namespace quoravel {

using platform::NotificationCenter;
using Method = QueueSyncTransport::Method;

SetwaveList::SetwaveList(std::shared_ptr<QueueSyncTransport> restClient) : restClient_(std::move(restClient)) {}

void SetwaveList::setCurrentIndex(long long index) {
    currentIndex_ = index;
    listDidChange(false);
}

std::shared_ptr<SetwaveListItem> SetwaveList::currentItem() const {
    return indexAddressesEntry(currentIndex_) ? list[static_cast<std::size_t>(currentIndex_)] : nullptr;
}

std::optional<long long> SetwaveList::offsetOfItem(const std::shared_ptr<SetwaveListItem>& item) const {
    if (!item)
        return std::nullopt;
    if (item == _upNextItem)
        return static_cast<long long>(list.size()) - currentIndex_;
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return std::nullopt;
    return static_cast<long long>(it - list.begin()) - currentIndex_;
}

nlohmann::json SetwaveList::jsonObject() const {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : list)
        items.push_back(item->jsonObject());
    return {{kItems, std::move(items)}, {kCurrentIndex, currentIndex_}, {kLastModified, lastModified}};
}

nlohmann::json SetwaveList::syncJSONObject() const {
    nlohmann::json setwaves = nlohmann::json::array();
    for (const auto& item : list)
        setwaves.push_back(item->encodeToSyncJsonObject());
    return {{kSetwaves, std::move(setwaves)}, {kCurrentIndex, currentIndex_}, {kLastModified, lastModified}};
}

void SetwaveList::stepTo(long long target) {
    if (target == static_cast<long long>(list.size()) && _upNextItem) {
        list.push_back(std::move(_upNextItem));
        _upNextItem.reset();
        listDidChange(true);
    }
    setCurrentIndex(target);
}

void SetwaveList::gotoNext() { stepTo(currentIndex_ + 1); }
void SetwaveList::gotoPrevious() { stepTo(currentIndex_ - 1); }
void SetwaveList::advance(long long offset) {
    if (offset != 0)
        stepTo(currentIndex_ + offset);
}

bool SetwaveList::moveItem(long long from, long long to) {
    if (from == to)
        return true;
    const long long i = currentIndex_;
    // Both ends must name entries; otherwise the drag is refused rather than
    // indexing past the list.
    if (!indexAddressesEntry(i + from) || !indexAddressesEntry(i + to))
        return false;
    auto item = list[static_cast<std::size_t>(i + from)];
    list.erase(list.begin() + (i + from));
    list.insert(list.begin() + (i + to), std::move(item));
    long long newIndex;
    if (from >= 1 && to <= 0)
        newIndex = i + 1;
    else if (from < 0 && to >= 0)
        newIndex = i - 1;
    else if (from == 0)
        newIndex = i + to;
    else {
        listDidChange(true);
        return true;
    }
    setCurrentIndex(newIndex);
    listDidChange(true);
    return true;
}

bool SetwaveList::removeItem(long long offset) {
    if (!indexAddressesEntry(currentIndex_ + offset))
        return false;
    list.erase(list.begin() + (currentIndex_ + offset));
    if (offset < 0)
        gotoPrevious();
    listDidChange(true);
    return true;
}

void SetwaveList::insertAsCurrentItem(std::shared_ptr<SetwaveListItem> item) {
    if (!item)
        return;
    if (list.empty()) {
        list.push_back(std::move(item));
        listDidChange(true);
        return;
    }
    // An index left outside the queue (a step past its end) puts the entry at
    // the end instead of past it.
    long long at = std::clamp<long long>(currentIndex_ + 1, 0, static_cast<long long>(list.size()));
    list.insert(list.begin() + at, std::move(item));
    currentIndex_ = at - 1;
    gotoNext();
}

void SetwaveList::clearAllItemsExceptCurrent() {
    auto current = currentItem();
    if (!current)
        return;
    _upNextItem.reset();
    list.assign(1, current);
    setCurrentIndex(0);
}

void SetwaveList::listDidChange(bool playOnLoad) {
    auto current = currentItem();
    if (!(lastItem_ && lastItem_ == current)) {
        platform::UserInfo info{{PlayOnLoadKey, playOnLoad}};
        if (current)
            info[ItemKey] = current;
        NotificationCenter::defaultCenter().post(DidMoveToItemNotification, this, std::move(info));
        lastItem_ = current;
    }
    pushQueueUpdate();
    requestUpNextIfNeeded();
    NotificationCenter::defaultCenter().post(ContentChangedNotification, this);
}

void SetwaveList::pushQueueUpdate() {
    if (currentIndex_ < 0 || list.empty() || !restClient_)
        return;
    if (!serviceQueueRead_) {
        // The service takes whatever it is sent: this start's entries alone
        // would replace the listener's queue there. Hold them until a read.
        heldChange_ = true;
        if (readsInFlight_ == 0)
            readServiceQueue();
        return;
    }
    std::weak_ptr<SetwaveList> weak = weak_from_this();
    restClient_->execute(Method::Post, kQueueUpdatePath, {}, syncJSONObject(),
                         [weak](std::optional<nlohmann::json> reply) {
                             auto self = weak.lock();
                             if (self && reply)
                                 self->handleQueueUpdateReply(*reply);
                         });
}

void SetwaveList::handleQueueUpdateReply(const nlohmann::json& reply) {
    if (!reply.is_object())
        return;
    auto it = reply.find(kLastModified);
    if (it != reply.end() && it->is_number_integer())
        lastModified = it->get<long long>();
}

void SetwaveList::requestUpNextIfNeeded() {
    const long long remaining = static_cast<long long>(list.size()) - currentIndex_;
    auto current = currentItem();
    if (remaining == 1 && !_upNextItem && !requestingUpNextSuggestion_ && current) {
        if (!restClient_)
            return;
        // The flag holds until the reply (or its failure) arrives, so a
        // change routine in between does not ask a second time.
        requestingUpNextSuggestion_ = true;
        std::weak_ptr<SetwaveList> weak = weak_from_this();
        std::string key = current->setwaveKey;
        restClient_->execute(Method::Get, kNextPath, {{"key", key}}, std::nullopt,
                             [weak, key](std::optional<nlohmann::json> reply) {
                                 auto self = weak.lock();
                                 if (!self)
                                     return;
                                 self->requestingUpNextSuggestion_ = false;
                                 if (reply)
                                     self->handleUpNextReply(*reply, key);
                                 // The queue moved on while this was asked (its
                                 // change routine found the flag set and asked
                                 // nothing): the entry now last asks for its own.
                                 if (auto now = self->currentItem(); now && now->setwaveKey != key)
                                     self->requestUpNextIfNeeded();
                             });
    } else if (remaining >= 2) {
        _upNextItem.reset();
    }
}

void SetwaveList::handleUpNextReply(const nlohmann::json& reply, const std::string& requestedKey) {
    if (!reply.is_object())
        return;
    auto it = reply.find(kUpNext);
    if (it == reply.end() || !it->is_boolean() || !it->get<bool>())
        return;
    // A suggestion for an entry that is no longer current (or no longer the
    // last one) would follow the wrong setwave.
    auto current = currentItem();
    if (!current || current->setwaveKey != requestedKey ||
        static_cast<long long>(list.size()) - currentIndex_ != 1)
        return;
    _upNextItem = SetwaveListItem::initWithJson(reply);
    NotificationCenter::defaultCenter().post(DidReceiveUpNextNotification, this);
}

namespace {

struct ServerQueue {
    std::vector<std::shared_ptr<SetwaveListItem>> items;
    long long index = 0;
};

// The entries and current index of a queue read; none when the reply has no
// integer index or no items array. Elements that make no entry are skipped.
std::optional<ServerQueue> parseServerQueue(const nlohmann::json& reply) {
    auto indexIt = reply.find(SetwaveList::kCurrentIndex);
    if (indexIt == reply.end() || !indexIt->is_number_integer())
        return std::nullopt;
    const nlohmann::json* holder = &reply;
    if (auto sl = reply.find(SetwaveList::kSetwaveList); sl != reply.end()) {
        if (!sl->is_object())
            return std::nullopt;
        holder = &*sl;
    }
    auto itemsIt = holder->find(SetwaveList::kItems);
    if (itemsIt == holder->end() || !itemsIt->is_array())
        return std::nullopt;
    ServerQueue queue;
    queue.index = indexIt->get<long long>();
    for (const auto& element : *itemsIt)
        if (element.is_object())
            if (auto item = SetwaveListItem::initWithJson(element))
                queue.items.push_back(std::move(item));
    return queue;
}

} // namespace

void SetwaveList::syncWithRemoteQueue() {
    if (!restClient_)
        return;
    // Before the first read, one at a time: its reply settles what is held.
    if (!serviceQueueRead_ && readsInFlight_ > 0)
        return;
    readServiceQueue();
}

void SetwaveList::readServiceQueue() {
    ++readsInFlight_;
    std::weak_ptr<SetwaveList> weak = weak_from_this();
    restClient_->execute(Method::Get, kQueuePath, {}, std::nullopt,
                         [weak, generation = readGeneration_](std::optional<nlohmann::json> reply) {
                             auto self = weak.lock();
                             if (!self || generation != self->readGeneration_)
                                 return;
                             --self->readsInFlight_;
                             if (reply)
                                 self->handleQueueReply(*reply);
                             else
                                 self->lastReadFailed_ = true;
                         });
}

void SetwaveList::forgetServiceQueue() {
    serviceQueueRead_ = false;
    lastReadFailed_ = false;
    heldChange_ = false;
    readsInFlight_ = 0;
    ++readGeneration_;
}

void SetwaveList::handleQueueReply(const nlohmann::json& reply) {
    // Once the queue has taken it, so that what shows the queue has moved.
    if (takeQueueReply(reply))
        NotificationCenter::defaultCenter().post(DidReadServiceQueueNotification, this);
}

bool SetwaveList::takeQueueReply(const nlohmann::json& reply) {
    auto it = reply.is_object() ? reply.find(kLastModified) : reply.end();
    if (!reply.is_object() || it == reply.end() || !it->is_number_integer()) {
        lastReadFailed_ = true;
        return false;
    }
    const long long stamp = it->get<long long>();
    if (!serviceQueueRead_) {
        // Only a queue that could be read settles what was held.
        auto parsed = parseServerQueue(reply);
        if (!parsed) {
            lastReadFailed_ = true;
            return false;
        }
        serviceQueueRead_ = true;
        lastReadFailed_ = false;
        const bool held = std::exchange(heldChange_, false);
        if (held && !list.empty()) {
            mergeOntoServerQueue(reply, stamp);
            return true;
        }
    }
    lastReadFailed_ = false;
    if (stamp != lastModified && replaceFromServer(reply))
        listDidChange(false);
    return true;
}

void SetwaveList::mergeOntoServerQueue(const nlohmann::json& reply, long long stamp) {
    std::vector<std::shared_ptr<SetwaveListItem>> received;
    long long serviceCurrent = -1;
    if (auto parsed = parseServerQueue(reply); parsed && !parsed->items.empty()) {
        received = std::move(parsed->items);
        serviceCurrent = std::clamp<long long>(parsed->index, 0, static_cast<long long>(received.size()) - 1);
    }
    const auto split = received.begin() + (serviceCurrent + 1);
    std::vector<std::shared_ptr<SetwaveListItem>> merged(received.begin(), split);
    merged.insert(merged.end(), list.begin(), list.end());
    merged.insert(merged.end(), split, received.end());
    list = std::move(merged);
    // One change: the local current entry stays current (nothing is moved
    // to, so what plays goes on), and the whole is sent with the stamp read.
    currentIndex_ += serviceCurrent + 1;
    lastModified = stamp;
    listDidChange(false);
}

bool SetwaveList::replaceFromServer(const nlohmann::json& reply) {
    auto parsed = parseServerQueue(reply);
    if (!parsed)
        return false;
    // An index outside what was received would leave no current entry and
    // later index past the list: keep the local queue instead.
    const long long index = parsed->index;
    if (index < 0 || index >= static_cast<long long>(parsed->items.size()))
        return false;

    list.clear();
    setCurrentIndex(index);
    if (auto lm = reply.find(kLastModified); lm != reply.end() && lm->is_number_integer())
        lastModified = lm->get<long long>();
    list = std::move(parsed->items);
    return true;
}

} // namespace quoravel
