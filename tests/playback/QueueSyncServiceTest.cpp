/*
 * Drives SetwaveList end to end: a change to the list goes out through RestQueueSyncTransport and
 * RestClient, and the server's replies come back to set the list's stamp, entries and suggestion.
 * The fixture routes its replies before a test body runs, and a test may route a path again to
 * change what comes next. Replies arrive asynchronously, so a test first waits on the list's own
 * state and then reads what the server recorded.
 */
#include "client/ClientFixture.h"

#include "playback/RestQueueSyncTransport.h"
#include "playback/SetwaveList.h"
#include "client/AppProperties.h"

#include <gtest/gtest.h>

namespace quoravel::test {
namespace {

using nlohmann::json;

// The queue speaking to a loopback stand-in of the service through the real
// REST client over HTTPS.
class QueueSyncServiceTest : public ServiceFixture {
protected:
    QueueSyncServiceTest() {
        // The token is static state shared by the whole process, which is why the destructor
        // clears it again.
        AppProperties::setCurrentAccessToken("queue-token");
        server.route("POST", "/player/queue/update/", jsonRoute({{"last_modified", 12}}));
        server.route("GET", "/player/next/",
                     jsonRoute({{"key", "/dj/next-one/"}, {"id", 99}, {"up_next", true}, {"name", "Next"}}));
        // The listener's queue at the service is empty: the first change is
        // sent once it has been read.
        server.route("GET", "/player/queue/",
                     jsonRoute({{"current_index", 0}, {"last_modified", 0}, {"items", json::array()}}));
    }
    ~QueueSyncServiceTest() override { AppProperties::setCurrentAccessToken(std::nullopt); }

    static std::shared_ptr<SetwaveListItem> entry(const std::string& id) {
        return SetwaveListItem::make(std::nullopt, id, "/dj/" + id + "/", {{"pref", "p" + id}});
    }

    std::shared_ptr<RestClient> client = std::make_shared<RestClient>();
    std::shared_ptr<SetwaveList> queue =
        std::make_shared<SetwaveList>(std::make_shared<RestQueueSyncTransport>(client));
};

TEST_F(QueueSyncServiceTest, firstPlay_pushesQueueAndReceivesSuggestion) {
    queue->insertAsCurrentItem(entry("1"));
    // The stamp and the suggestion come from two separate requests that may finish in either
    // order, so the wait covers both.
    ASSERT_TRUE(waitUntil([&] { return queue->lastModified == 12 && queue->_upNextItem != nullptr; }));
    auto update = server.lastRequest("/player/queue/update/");
    ASSERT_TRUE(update);
    EXPECT_EQ(update->method, "POST");
    // The body carries stamp 0 because it was built before the reply brought 12. Each setwave is
    // sent as a pair of id and situation.
    EXPECT_EQ(json::parse(update->body),
              (json{{"setwaves", json::array({json::array({"1", {{"pref", "p1"}}})})},
                    {"current_index", 0},
                    {"last_modified", 0}}));
    EXPECT_EQ(update->header("X-QUORAVEL-ACCESSTOKEN"), "queue-token");
    auto next = server.lastRequest("/player/next/");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->query, "key=%2Fdj%2F1%2F");
    EXPECT_EQ(queue->_upNextItem->setwaveId, "99");
    EXPECT_FALSE(queue->requestingUpNextSuggestion());
}

TEST_F(QueueSyncServiceTest, differingServerStamp_replacesLocalQueue) {
    queue->insertAsCurrentItem(entry("1"));
    // Lets the first update settle at 12, so its late reply cannot overwrite a stamp set by the
    // read below.
    ASSERT_TRUE(waitUntil([&] { return queue->lastModified == 12; }));
    server.route("GET", "/player/queue/",
                 jsonRoute({{"current_index", 1},
                            {"last_modified", 30},
                            {"setwave_list",
                             {{"items", json::array({{{"setwave", {{"key", "/dj/a/"}, {"id", 5}}}, {"promoted", false}},
                                                     {{"setwave", {{"key", "/dj/b/"}, {"id", 6}}}, {"promoted", true}}})}}}}));
    server.route("POST", "/player/queue/update/", jsonRoute({{"last_modified", 31}}));
    queue->syncWithRemoteQueue();
    // Stamp 31 comes from the second update's reply, so reaching it means that the read (30) and
    // the send back are both done.
    ASSERT_TRUE(waitUntil([&] { return queue->list.size() == 2 && queue->lastModified == 31; }));
    EXPECT_EQ(queue->currentItem()->setwaveKey, "/dj/b/");
    auto update = server.lastRequest("/player/queue/update/");
    ASSERT_TRUE(update);
    EXPECT_EQ(json::parse(update->body)["last_modified"], 30) << "sent back with the server's stamp";
}

TEST_F(QueueSyncServiceTest, withoutAccessToken_nothingIsSentAndSuggestionMayBeAskedAgain) {
    AppProperties::setCurrentAccessToken(std::nullopt);
    queue->insertAsCurrentItem(entry("1"));
    // The flag has to drop although no request reached the server; if it stayed up, no later
    // suggestion could be asked for.
    ASSERT_TRUE(waitUntil([&] { return !queue->requestingUpNextSuggestion(); }));
    EXPECT_EQ(server.requestCount(), 0u);
}

} // namespace
} // namespace quoravel::test
