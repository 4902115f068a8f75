#include "road/RoadFixture.h"

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;

class UpNextRoadTest : public RoadFixture {
protected:
    // The listener's queue as the service keeps it: [setwave id, situation]
    // pairs.
    json serviceQueueEntries() {
        std::ifstream in(home / "service" / "queue.json");
        auto queue = json::parse(in, nullptr, false);
        return queue.is_object() && queue["items"].is_array() ? queue["items"] : json::array();
    }

    // The listen reports of the setwave that the service was sent.
    std::vector<json> listensOf(const std::string& key) {
        std::vector<json> listens;
        for (const auto& record : eventRecords())
            if (record.value("setwave_key", "") == key && record.contains("play_seconds"))
                listens.push_back(record);
        return listens;
    }
};

// The local service put the suggestion's situation inside "setwave", where
// the client (rightly) reads none: the suggested entry was stored, sent with
// the queue and reported as a listen with an empty situation.
TEST_F(UpNextRoadTest, suggestionOfTheService_keepsItsSituation_inTheQueueAndItsListen) {
    launch();
    ASSERT_TRUE(waitForView("login_with_email_button"));
    logIn();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForView("setwave_title_13")) << pageProblem();

    // The catalogue's last setwave alone in the queue: the service suggests
    // its first to follow.
    ASSERT_TRUE(realTap("setwave_title_13"));
    ASSERT_TRUE(waitUntil([&] { return currentKey() == "/maker/third-wave/"; }, 30s));
    ASSERT_TRUE(waitUntil([&] { return player()->upNextItem() != nullptr; }, 30s)) << "the service suggested one";
    auto suggestion = player()->upNextItem();
    EXPECT_EQ(suggestion->setwaveKey, "/maker/first-tone/");
    EXPECT_EQ(json(suggestion->situation), json({{"p_ref", "up_next"}}));

    // Played on at the end of the current entry, it joins the queue
    // with its situation, at the service too.
    ASSERT_TRUE(waitUntil([&] { return media()->currentTime().value_or(0) > 0; }, 60s)) << "the setwave plays";
    player()->seekTo(88);
    ASSERT_TRUE(waitUntil([&] { return currentKey() == "/maker/first-tone/"; }, 40s))
        << "the suggestion plays after the last entry";
    ASSERT_TRUE(waitUntil([&] { return serviceQueueEntries().size() == 2; }, 30s)) << serviceQueueEntries().dump();
    EXPECT_EQ(serviceQueueEntries()[1], json::array({"11", {{"p_ref", "up_next"}}}));

    // Its listen is reported with it.
    ASSERT_TRUE(waitUntil([&] { return media()->currentTime().value_or(0) > 1; }, 60s)) << "the suggestion plays";
    player()->pause();
    ASSERT_TRUE(waitUntil([&] { return !listensOf("/maker/first-tone/").empty(); }, 30s))
        << "the listen is in the service's event log:\n"
        << eventLog();
    EXPECT_EQ(listensOf("/maker/first-tone/").front()["situation"], json({{"p_ref", "up_next"}}));
}

} // namespace
} // namespace quoravel::test
