/*
 * Checks the play queue: its edits, the notifications it posts and its exchange with the service.
 * Requests go to a scripted transport that stores each call with its reply, so a test decides when
 * and in which order answers arrive, or that they fail. The fixture counts notifications, and
 * reset() clears those counts and the stored calls between setup and the step under test.
 * SetwaveListTest starts after a first read of the service's queue; FirstReadTest starts before
 * it, when changes are held back instead of sent.
 */
#include "playback/SetwaveList.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

using namespace quoravel;
using json = nlohmann::json;

namespace {

// Stands in for the REST client: keeps each call with its reply so a test
// answers it when it wants, out of order if need be.
class ScriptedQueueTransport : public QueueSyncTransport {
public:
    struct Call {
        Method method;
        std::string path;
        std::map<std::string, std::string> query;
        std::optional<json> body;
        Reply reply;
    };
    void execute(Method method, const std::string& path, const std::map<std::string, std::string>& query,
                 std::optional<json> body, Reply reply) override {
        // Stores the call and does not answer it, so a request stays open until the test calls its
        // reply.
        calls.push_back({method, path, query, std::move(body), std::move(reply)});
    }
    // Returns copies, so a reply taken from here can still be called after reset() has emptied the
    // list, or while answering it adds new calls.
    std::vector<Call> callsTo(const std::string& path) const {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.path == path)
                out.push_back(c);
        return out;
    }
    std::vector<Call> calls;
};

class SetwaveListTest : public test::RunLoopFixture {
protected:
    // Most cases start from a queue whose read found the service's empty;
    // those about the first read start from a fresh one.
    explicit SetwaveListTest(bool serviceQueueRead = true) {
        // Handed straight to the queue before the observers below are added, so it leaves no
        // notification to count.
        if (serviceQueueRead)
            queue->handleQueueReply(json{{"current_index", 0}, {"last_modified", 0}, {"items", json::array()}});
        auto& center = platform::NotificationCenter::defaultCenter();
        // Bound to the queue built with the fixture; a test that swaps in another queue does not
        // register again.
        moves = center.addObserver(SetwaveList::DidMoveToItemNotification, queue.get(),
                                   [this](const platform::Notification& n) {
                                       const bool* play = n.info<bool>(SetwaveList::PlayOnLoadKey);
                                       auto item = n.info<std::shared_ptr<SetwaveListItem>>(SetwaveList::ItemKey);
                                       // A missing flag is recorded as false and a missing item as
                                       // null, so a notification without an item looks the same as
                                       // one that carries null.
                                       moved.push_back({play ? *play : false, item ? *item : nullptr});
                                   });
        contents = center.addObserver(SetwaveList::ContentChangedNotification, queue.get(),
                                      [this](const platform::Notification&) { ++contentChanges; });
        upNexts = center.addObserver(SetwaveList::DidReceiveUpNextNotification, queue.get(),
                                     [this](const platform::Notification&) { ++upNextPosts; });
    }
    static std::shared_ptr<SetwaveListItem> entry(const std::string& id) {
        return SetwaveListItem::make(std::nullopt, id, "/u/" + id + "/");
    }
    // A, B (current), C, ... with notifications reset.
    void fill(std::initializer_list<const char*> ids, long long current) {
        // Fills the list directly, past the methods that announce and send changes. Setting the
        // index may still cause some traffic, which the reset drops.
        for (auto id : ids)
            queue->list.push_back(entry(id));
        queue->setCurrentIndex(current);
        reset();
    }
    void reset() {
        // The queue's own state is left alone: entries, stamp and a suggestion request still in
        // flight all survive a reset.
        moved.clear();
        contentChanges = 0;
        upNextPosts = 0;
        transport->calls.clear();
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& e : queue->list)
            out.push_back(e->setwaveId);
        return out;
    }

    struct Move {
        bool playOnLoad;
        std::shared_ptr<SetwaveListItem> item;
    };
    // Must be declared before the queue, whose initialiser takes it.
    std::shared_ptr<ScriptedQueueTransport> transport = std::make_shared<ScriptedQueueTransport>();
    std::shared_ptr<SetwaveList> queue = std::make_shared<SetwaveList>(transport);
    std::vector<Move> moved;
    int contentChanges = 0;
    int upNextPosts = 0;
    platform::ObserverToken moves, contents, upNexts;
};

TEST_F(SetwaveListTest, insertIntoEmptyQueue_announcesPlayOnLoadAndSendsQueueAndAsksForNext) {
    auto a = entry("42");
    queue->insertAsCurrentItem(a);
    ASSERT_EQ(moved.size(), 1u);
    // Nothing was current before, so the new entry is announced with play on load;
    // insertAfterCurrent_announcesWithoutPlayOnLoad shows false when an entry was already current.
    EXPECT_TRUE(moved[0].playOnLoad);
    EXPECT_EQ(moved[0].item, a);
    EXPECT_EQ(contentChanges, 1);
    auto updates = transport->callsTo(SetwaveList::kQueueUpdatePath);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].method, QueueSyncTransport::Method::Post);
    EXPECT_EQ(*updates[0].body,
              (json{{"setwaves", json::array({json::array({"42", json::object()})})},
                    {"current_index", 0},
                    {"last_modified", 0}}));
    auto next = transport->callsTo(SetwaveList::kNextPath);
    ASSERT_EQ(next.size(), 1u);
    // The suggestion is asked for by key, whereas the update above names its entries by id.
    EXPECT_EQ(next[0].query.at("key"), "/u/42/");
}

TEST_F(SetwaveListTest, insertAfterCurrent_announcesWithoutPlayOnLoad) {
    fill({"A", "B"}, 0);
    queue->insertAsCurrentItem(entry("N"));
    // N goes right behind the current A and becomes current itself, and B stays queued after it.
    EXPECT_EQ(ids(), (std::vector<std::string>{"A", "N", "B"}));
    EXPECT_EQ(queue->currentIndex(), 1);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_FALSE(moved[0].playOnLoad);
}

TEST_F(SetwaveListTest, gotoNextOntoSuggestion_appendsItAndPostsContentTwiceMoveOnce) {
    fill({"A"}, 0);
    auto s = entry("S");
    queue->_upNextItem = s;
    queue->gotoNext();
    EXPECT_EQ(queue->currentItem(), s);
    EXPECT_EQ(queue->_upNextItem, nullptr);
    // Content changes twice because the suggestion is first appended to the list and then stepped
    // onto; the step is announced as a single move.
    EXPECT_EQ(contentChanges, 2);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_FALSE(moved[0].playOnLoad);
}

// from and to are offsets from the current entry: 0 is the current one, -1 the one before it, 1
// the next. In later_to_current B is current at index 1, so from 2 means D at index 3 and to 0
// means index 1. The list becomes A, D, B, C and the index follows B to 2.
struct MoveCase {
    const char* name;
    std::vector<const char*> before;
    long long current;
    long long from, to;
    std::vector<std::string> after;
    long long index;
};

class MoveItemTest : public SetwaveListTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveItemTest, currentEntryStaysCurrent) {
    const auto& c = GetParam();
    // Done by hand instead of with fill(), which takes an initializer list and cannot be given the
    // case's vector.
    for (auto id : c.before)
        queue->list.push_back(entry(id));
    queue->setCurrentIndex(c.current);
    auto current = queue->currentItem();
    reset();
    EXPECT_TRUE(queue->moveItem(c.from, c.to));
    EXPECT_EQ(ids(), c.after);
    EXPECT_EQ(queue->currentIndex(), c.index);
    EXPECT_EQ(queue->currentItem(), current);
    // The same entry stays current although its index may shift, so no move may be announced; a
    // move notice would tell listeners that another entry is up.
    EXPECT_TRUE(moved.empty());
}

INSTANTIATE_TEST_SUITE_P(Moves, MoveItemTest,
                         ::testing::Values(MoveCase{"later_to_current", {"A", "B", "C", "D"}, 1, 2, 0,
                                                    {"A", "D", "B", "C"}, 2},
                                           MoveCase{"history_to_later", {"A", "B", "C"}, 1, -1, 1, {"B", "C", "A"}, 0},
                                           MoveCase{"within_queued", {"A", "B", "C"}, 0, 1, 2, {"A", "C", "B"}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetwaveListTest, moveOrRemoveAtBadOffset_isRefusedAndQueueKept) {
    fill({"A", "B", "C"}, 1);
    // With three entries and index 1, the valid offsets run from -1 to 1. Offset 5 points to index
    // 6, -3 to -2, 2 to 3 (one past the end) and -2 to -1.
    EXPECT_FALSE(queue->moveItem(5, 0));
    EXPECT_FALSE(queue->moveItem(0, -3));
    EXPECT_FALSE(queue->removeItem(2));
    EXPECT_FALSE(queue->removeItem(-2));
    EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(queue->currentIndex(), 1);
    EXPECT_EQ(contentChanges, 0);
}

TEST_F(SetwaveListTest, removeCurrentLastEntry_announcesNoEntryWithPlayOnLoad) {
    fill({"A", "B"}, 1);
    // Offset 0 removes the current B, and nothing follows it, so the move is announced with a null
    // item.
    EXPECT_TRUE(queue->removeItem(0));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_TRUE(moved[0].playOnLoad);
    EXPECT_EQ(moved[0].item, nullptr);
    EXPECT_TRUE(transport->callsTo(SetwaveList::kQueueUpdatePath).size() >= 1);
}

json serverItem(int id, const std::string& key) {
    // The wrapped form, including promoted, which the entry reader requires.
    return {{"setwave", {{"key", key}, {"id", id}}}, {"promoted", false}};
}

TEST_F(SetwaveListTest, queueReadWithNewStamp_replacesAndSendsBack) {
    fill({"A"}, 0);
    queue->syncWithRemoteQueue();
    auto reads = transport->callsTo(SetwaveList::kQueuePath);
    ASSERT_EQ(reads.size(), 1u);
    // The second item has no key and is dropped. The index counts the entries that remain: 1 picks
    // /b/ from 1, 2, 3, although position 1 of the raw array is the broken item.
    reads[0].reply(json{{"current_index", 1},
                        {"last_modified", 77},
                        {"setwave_list",
                         {{"items", json::array({serverItem(1, "/a/"), json{{"id", 9}}, serverItem(2, "/b/"),
                                                 serverItem(3, "/c/")})}}}});
    EXPECT_EQ(ids(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(queue->currentItem()->setwaveKey, "/b/");
    EXPECT_EQ(queue->lastModified, 77);
    // Looks at the last move, since replacing the queue may announce more than one.
    ASSERT_FALSE(moved.empty());
    EXPECT_FALSE(moved.back().playOnLoad);
    EXPECT_EQ(moved.back().item, queue->currentItem());
    auto updates = transport->callsTo(SetwaveList::kQueueUpdatePath);
    ASSERT_EQ(updates.size(), 1u);
    // The send back carries the stamp just read, not the one held before.
    EXPECT_EQ((*updates[0].body)["last_modified"], 77);
    EXPECT_EQ((*updates[0].body)["setwaves"].size(), 3u);
}

TEST_F(SetwaveListTest, queueReadWithSameStampOrIndexOutsideItems_keepsLocalQueue) {
    fill({"A", "B"}, 1);
    // A stamp equal to 5 means no change at the service, so the first case keeps the local entries
    // even though the items differ. The other cases bring stamp 6 but have an unusable index or no
    // items, and must not store that stamp either.
    queue->lastModified = 5;
    struct Case {
        const char* name;
        json reply;
    } cases[] = {
        {"same stamp", {{"current_index", 0}, {"last_modified", 5}, {"items", json::array({serverItem(1, "/a/")})}}},
        {"index past items", {{"current_index", 3}, {"last_modified", 6}, {"items", json::array({serverItem(1, "/a/")})}}},
        {"negative index", {{"current_index", -1}, {"last_modified", 6}, {"items", json::array({serverItem(1, "/a/")})}}},
        {"no items", {{"current_index", 0}, {"last_modified", 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        queue->handleQueueReply(c.reply);
        EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(queue->currentIndex(), 1);
        EXPECT_EQ(queue->lastModified, 5);
        EXPECT_TRUE(moved.empty());
        EXPECT_EQ(contentChanges, 0);
    }
}

TEST_F(SetwaveListTest, nextListenFlag_heldUntilReplyAndStaleReplyDropped) {
    queue->insertAsCurrentItem(entry("1"));
    ASSERT_EQ(transport->callsTo(SetwaveList::kNextPath).size(), 1u);
    EXPECT_TRUE(queue->requestingUpNextSuggestion());
    // A further change while the request is open must not start a second one.
    queue->listDidChange(false);
    EXPECT_EQ(transport->callsTo(SetwaveList::kNextPath).size(), 1u) << "no second request before the reply";

    // The queue moves on before the reply arrives: its change routine asks
    // nothing while the flag holds.
    auto first = transport->callsTo(SetwaveList::kNextPath)[0];
    queue->list.push_back(entry("2"));
    queue->gotoNext();
    EXPECT_EQ(transport->callsTo(SetwaveList::kNextPath).size(), 1u);
    reset();
    // This answers what follows entry 1, but entry 2 is last by now, so the suggestion is dropped.
    // The reply still frees the flag, and the queue at once asks again for the entry that is now
    // last.
    first.reply(json{{"key", "/s/"}, {"id", 5}, {"up_next", true}});
    EXPECT_EQ(queue->_upNextItem, nullptr);
    EXPECT_EQ(upNextPosts, 0);

    // The entry now last asks for its own suggestion, which is taken.
    auto calls = transport->callsTo(SetwaveList::kNextPath);
    // The reset emptied the stored calls, so the one found here was caused by the late reply.
    ASSERT_EQ(calls.size(), 1u) << "the setwave played meanwhile never asked for what follows it";
    EXPECT_EQ(calls[0].query.at("key"), "/u/2/");
    EXPECT_TRUE(queue->requestingUpNextSuggestion());
    calls[0].reply(json{{"key", "/t/"}, {"id", 6}, {"up_next", true}});
    ASSERT_NE(queue->_upNextItem, nullptr);
    EXPECT_EQ(queue->_upNextItem->setwaveId, "6");
    EXPECT_EQ(upNextPosts, 1);
    EXPECT_FALSE(queue->requestingUpNextSuggestion());
}

TEST_F(SetwaveListTest, nextListenReply_forCurrentEntryIsHeldAndAnnounced) {
    queue->insertAsCurrentItem(entry("1"));
    auto call = transport->callsTo(SetwaveList::kNextPath)[0];
    call.reply(json{{"key", "/s/"}, {"id", 5}, {"up_next", true}, {"pref", "next"}});
    ASSERT_NE(queue->_upNextItem, nullptr);
    EXPECT_EQ(queue->_upNextItem->setwaveId, "5");
    EXPECT_EQ(upNextPosts, 1);
    // The suggestion is not in the list, yet it counts as the place right behind the last entry:
    // index 1 with the current entry at 0.
    EXPECT_EQ(queue->offsetOfItem(queue->_upNextItem), 1);
}

TEST_F(SetwaveListTest, failedNextListenRequest_allowsAskingAgain) {
    queue->insertAsCurrentItem(entry("1"));
    // An empty reply stands for a failed request. It must release the flag, or the queue would
    // never ask for a suggestion again.
    transport->callsTo(SetwaveList::kNextPath)[0].reply(std::nullopt);
    EXPECT_FALSE(queue->requestingUpNextSuggestion());
    queue->listDidChange(false);
    EXPECT_EQ(transport->callsTo(SetwaveList::kNextPath).size(), 2u);
}

// A start whose first read of the service's queue failed, or has not come.
class FirstReadTest : public SetwaveListTest {
protected:
    // Skips the base fixture's empty read, so the queue still needs one.
    FirstReadTest() : SetwaveListTest(false) {}

    static json serviceQueue(long long current, long long stamp, std::initializer_list<int> ids) {
        json items = json::array();
        for (int id : ids)
            items.push_back(serverItem(id, "/s/" + std::to_string(id) + "/"));
        // Nests the items under setwave_list, while the base fixture's reply has them at the top
        // level; the queue reads both.
        return {{"current_index", current}, {"last_modified", stamp}, {"setwave_list", {{"items", items}}}};
    }
    static std::vector<std::string> sentIds(const ScriptedQueueTransport::Call& update) {
        std::vector<std::string> out;
        for (const auto& pair : (*update.body)["setwaves"])
            out.push_back(pair[0].get<std::string>());
        return out;
    }
};

// Sent alone, this start's entries would replace the listener's queue at the
// service, which takes any update whatever its stamp. They wait for the read
// and go after the service's current entry: its history and current entry,
// then what was played here (still current, still playing), then what the
// service had queued.
TEST_F(FirstReadTest, changeBeforeTheFirstRead_isHeld_thenPutAfterTheServicesCurrentEntry) {
    queue->syncWithRemoteQueue();
    ASSERT_EQ(transport->callsTo(SetwaveList::kQueuePath).size(), 1u);
    transport->calls[0].reply(std::nullopt); // the service is unreachable
    EXPECT_TRUE(queue->needsServiceRead());
    reset();

    auto played = entry("N");
    queue->insertAsCurrentItem(played);
    queue->list.push_back(entry("Q"));
    // A second change while the read is open: it is held too and adds no request.
    queue->listDidChange(true);
    EXPECT_TRUE(transport->callsTo(SetwaveList::kQueueUpdatePath).empty());
    auto reads = transport->callsTo(SetwaveList::kQueuePath);
    ASSERT_EQ(reads.size(), 1u) << "one read asked for, however many changes wait";

    // A failed read ends the wait for its answer but keeps the changes held, so the next sync may
    // ask again.
    reads[0].reply(std::nullopt); // still unreachable: still held
    EXPECT_TRUE(transport->callsTo(SetwaveList::kQueueUpdatePath).empty());
    queue->syncWithRemoteQueue(); // the listener's retry
    reads = transport->callsTo(SetwaveList::kQueuePath);
    ASSERT_EQ(reads.size(), 2u);
    queue->syncWithRemoteQueue();
    EXPECT_EQ(transport->callsTo(SetwaveList::kQueuePath).size(), 2u) << "not a second read while one is asked";

    moved.clear();
    reads[1].reply(serviceQueue(1, 40, {1, 2, 3}));
    // The service's current index 1 splits its entries into 1, 2 and 3. N and Q go in between,
    // which puts N at index 2, where it stays current.
    EXPECT_EQ(ids(), (std::vector<std::string>{"1", "2", "N", "Q", "3"}));
    EXPECT_EQ(queue->currentItem(), played);
    EXPECT_EQ(queue->currentIndex(), 2);
    EXPECT_TRUE(moved.empty()) << "what plays is not moved from";
    EXPECT_FALSE(queue->needsServiceRead());
    auto updates = transport->callsTo(SetwaveList::kQueueUpdatePath);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(sentIds(updates[0]), (std::vector<std::string>{"1", "2", "N", "Q", "3"}));
    // One update carries the merged queue, with the new index and the service's stamp of 40; a
    // separate send for each held change is not made.
    EXPECT_EQ((*updates[0].body)["current_index"], 2);
    EXPECT_EQ((*updates[0].body)["last_modified"], 40);

    // Read once, changes go out at once again.
    reset();
    // Steps from N to Q. With the read done, the change is sent directly and asks for no further
    // read.
    queue->gotoNext();
    EXPECT_EQ(transport->callsTo(SetwaveList::kQueueUpdatePath).size(), 1u);
    EXPECT_TRUE(transport->callsTo(SetwaveList::kQueuePath).empty());
}

TEST_F(FirstReadTest, heldChange_ontoServiceQueuesOfEveryShape) {
    struct Case {
        const char* name;
        json reply;
        std::vector<std::string> ids;
        // The index is where N must end up. An index outside the service's entries is pulled to
        // the nearest one: 7 with two entries counts as the last, giving 1, 2, N, and -3 as the
        // first, giving 1, N, 2. The usual read, once the queue has been read, refuses such an
        // index instead.
        long long index;
    } cases[] = {
        {"empty at the service", serviceQueue(0, 0, {}), {"N"}, 0},
        {"current last", serviceQueue(1, 5, {1, 2}), {"1", "2", "N"}, 2},
        {"current first", serviceQueue(0, 5, {1, 2}), {"1", "N", "2"}, 1},
        {"index past its entries", serviceQueue(7, 5, {1, 2}), {"1", "2", "N"}, 2},
        {"negative index", serviceQueue(-3, 5, {1, 2}), {"1", "N", "2"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a queue that has never read the service. The transport is shared, so the
        // reset below keeps calls of the previous case out of the counts.
        queue = std::make_shared<SetwaveList>(transport);
        reset();
        queue->insertAsCurrentItem(entry("N"));
        auto reads = transport->callsTo(SetwaveList::kQueuePath);
        ASSERT_EQ(reads.size(), 1u);
        reads[0].reply(c.reply);
        EXPECT_EQ(ids(), c.ids);
        EXPECT_EQ(queue->currentIndex(), c.index);
        auto updates = transport->callsTo(SetwaveList::kQueueUpdatePath);
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(sentIds(updates[0]), c.ids);
    }
}

// A reply that holds no queue does not settle what was held: sending this
// start's entries then could still replace the listener's.
TEST_F(FirstReadTest, replyWithoutAQueue_keepsTheChangeHeld) {
    queue->insertAsCurrentItem(entry("N"));
    // In order: no object at all, no index or items, no stamp, and a setwave_list that is an array
    // instead of an object.
    const json unreadable[] = {json::array(), json{{"last_modified", 3}}, json{{"current_index", 0}, {"items", json::array()}},
                               json{{"last_modified", 3}, {"current_index", 0}, {"setwave_list", json::array()}}};
    for (const auto& reply : unreadable) {
        SCOPED_TRACE(reply.dump());
        auto reads = transport->callsTo(SetwaveList::kQueuePath);
        ASSERT_FALSE(reads.empty());
        // Earlier reads stay in the list, so the newest one is the one still waiting for an
        // answer.
        reads.back().reply(reply);
        EXPECT_TRUE(queue->needsServiceRead());
        EXPECT_FALSE(queue->hasReadServiceQueue());
        EXPECT_TRUE(transport->callsTo(SetwaveList::kQueueUpdatePath).empty());
        // Asks for the read that the next round answers; this works because an unreadable reply
        // also ends the open request.
        queue->syncWithRemoteQueue();
    }
}

// A logout forgets the read: a reply to a read asked before it is the last
// listener's and changes nothing.
TEST_F(FirstReadTest, forgetServiceQueue_dropsRepliesToEarlierReads) {
    queue->syncWithRemoteQueue();
    auto before = transport->callsTo(SetwaveList::kQueuePath);
    ASSERT_EQ(before.size(), 1u);
    queue->forgetServiceQueue();
    // The reply can still be called, but it belongs to a read made before the forgetting, so entry
    // 1 must not enter the list or mark the queue as read.
    before[0].reply(serviceQueue(0, 8, {1}));
    EXPECT_TRUE(queue->list.empty());
    EXPECT_FALSE(queue->hasReadServiceQueue());
    queue->syncWithRemoteQueue();
    auto reads = transport->callsTo(SetwaveList::kQueuePath);
    // The first read had no answer when it was forgotten, and still it must not block a new one as
    // an open read otherwise would.
    ASSERT_EQ(reads.size(), 2u) << "the earlier read counts no more";
    reads[1].reply(serviceQueue(0, 9, {2}));
    // The read asked after the forgetting is taken as usual, and with nothing held the service's
    // queue comes in as it is.
    EXPECT_EQ(ids(), (std::vector<std::string>{"2"}));
}

} // namespace
