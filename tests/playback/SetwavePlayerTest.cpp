#include "playback/SetwavePlayer.h"
#include "client/APICache.h"
#include "client/RestClient.h"
#include "client/SetwaveFetcher.h"
#include "logging/LoggerTestSupport.h"
#include "records/RecordSamples.h"
#include "platform/media/ScriptedMediaPlayer.h"

#include <gtest/gtest.h>

using namespace quoravel;
using json = nlohmann::json;

namespace {

// Keeps each call's path, body and reply; a test answers a call when it
// wants, or never.
class NoTransport : public QueueSyncTransport {
public:
    void execute(Method, const std::string& path, const std::map<std::string, std::string>&, std::optional<json> body,
                 Reply reply) override {
        paths.push_back(path);
        calls.push_back({path, std::move(body), std::move(reply)});
    }
    struct Call {
        std::string path;
        std::optional<json> body;
        Reply reply;
    };
    std::vector<Call> callsTo(const std::string& path) const {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.path == path)
                out.push_back(c);
        return out;
    }
    std::vector<std::string> paths;
    std::vector<Call> calls;
};

// The whole chain: scripted media backend, wrapper, local player with a real
// ReportingLogger, facade, queue and controller; the test counts the
// controller's notifications.
class SetwavePlayerTest : public test::LoggerFixture {
protected:
    SetwavePlayerTest() {
        auto& center = platform::NotificationCenter::defaultCenter();
        for (const char* name :
             {SetwavePlayer::StateDidChangeNotification, SetwavePlayer::DidProgressNotification,
              SetwavePlayer::DidChangeSectionNotification, SetwavePlayer::DidMoveToItemNotification,
              SetwavePlayer::ContentChangedNotification, SetwavePlayer::DidFinishPlayingNotification})
            tokens.push_back(center.addObserver(name, player.get(), [this](const platform::Notification& n) {
                posted.push_back(n.name);
                if (n.name == SetwavePlayer::DidChangeSectionNotification)
                    sectionInfo.push_back(n.userInfo.has_value());
            }));
    }
    std::shared_ptr<SetwaveListItem> entry(const std::string& id, bool withStreams = true) {
        std::optional<StreamInfo> si;
        if (withStreams)
            si = StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/" + id + ".wav"));
        return SetwaveListItem::make(si, id, "/u/" + id + "/");
    }
    int count(const char* name) const { return static_cast<int>(std::count(posted.begin(), posted.end(), name)); }

    std::shared_ptr<platform::ScriptedMediaPlayer> media = std::make_shared<platform::ScriptedMediaPlayer>();
    std::shared_ptr<ReportingLogger> logger = std::make_shared<ReportingLogger>(5, 3, persister, uploader);
    std::shared_ptr<ReportingAudioPlayerLocal> local =
        std::make_shared<ReportingAudioPlayerLocal>(logger, AudioPlayer::create(media));
    std::shared_ptr<ReportingAudioPlayerMessenger> facade = std::make_shared<ReportingAudioPlayerMessenger>(local);
    std::shared_ptr<NoTransport> transport = std::make_shared<NoTransport>();
    std::shared_ptr<SetwaveList> queue = std::make_shared<SetwaveList>(transport);
    std::shared_ptr<SetwavePlayer> player = std::make_shared<SetwavePlayer>(facade, queue, nullptr, nullptr);
    std::vector<std::string> posted;
    std::vector<bool> sectionInfo;
    std::vector<platform::ObserverToken> tokens;
};

TEST_F(SetwavePlayerTest, playIntoEmptyQueue_loadsPlayingAndRelaysMove) {
    queue->insertAsCurrentItem(entry("1"));
    EXPECT_EQ(local->state(), AudioState::PreparingToPlay);
    EXPECT_EQ(count(SetwavePlayer::DidMoveToItemNotification), 1);
    EXPECT_EQ(count(SetwavePlayer::ContentChangedNotification), 1);
    media->makeItemReady(60);
    EXPECT_EQ(player->audioPlayer()->state(), AudioState::Playing);
    EXPECT_GE(count(SetwavePlayer::StateDidChangeNotification), 2);
}

TEST_F(SetwavePlayerTest, moveWhilePlayingKeepsPlaying_moveWhilePausedLoadsPaused) {
    queue->insertAsCurrentItem(entry("1"));
    media->makeItemReady(60);
    player->queueSetwave(entry("2"));
    player->gotoNextSetwave(); // play_on_load false, but playing
    EXPECT_EQ(local->state(), AudioState::PreparingToPlay);
    media->makeItemReady(60);
    player->pause();
    player->gotoPreviousSetwave();
    EXPECT_EQ(local->state(), AudioState::PreparingToPause);
}

TEST_F(SetwavePlayerTest, moveToEntryWithoutStreams_clearsAndAnnouncesNothing) {
    queue->insertAsCurrentItem(entry("1"));
    media->makeItemReady(60);
    posted.clear();
    player->queueSetwave(entry("2", false));
    player->gotoNextSetwave();
    EXPECT_EQ(local->state(), AudioState::Empty);
    EXPECT_EQ(count(SetwavePlayer::DidMoveToItemNotification), 0);
}

TEST_F(SetwavePlayerTest, endOfLastEntry_rewindsAndPauses) {
    queue->insertAsCurrentItem(entry("1"));
    media->makeItemReady(60);
    media->advanceClock(1);
    advanceSeconds(0.5);
    posted.clear();
    media->playToEnd();
    EXPECT_EQ(player->currentSetwaveListItem()->progress, 0);
    EXPECT_EQ(media->seekRequests().back(), 0.0);
    EXPECT_EQ(local->state(), AudioState::PreparingToPause);
    EXPECT_EQ(count(SetwavePlayer::DidFinishPlayingNotification), 1);
    EXPECT_EQ(count(SetwavePlayer::DidMoveToItemNotification), 0);
}

TEST_F(SetwavePlayerTest, endOfEntryFollowedByAnother_loadsAndPlaysNext) {
    queue->insertAsCurrentItem(entry("1"));
    player->queueSetwave(entry("2"));
    media->makeItemReady(60);
    media->playToEnd();
    EXPECT_EQ(player->currentSetwaveListItem()->setwaveId, "2");
    EXPECT_EQ(media->currentItem()->url(), "http://127.0.0.1/2.wav");
    EXPECT_EQ(local->state(), AudioState::PreparingToPlay);
}

TEST_F(SetwavePlayerTest, remoteControlEvents) {
    using S = platform::RemoteControlEventSubtype;
    player->remoteControlReceivedWithEvent(platform::RemoteControlEvent{S::TogglePlayPause});
    EXPECT_EQ(local->state(), AudioState::Empty);
    queue->insertAsCurrentItem(entry("1"));
    media->makeItemReady(60);
    player->remoteControlReceivedWithEvent(platform::RemoteControlEvent{S::TogglePlayPause});
    EXPECT_EQ(local->state(), AudioState::Paused);
    player->remoteControlReceivedWithEvent(platform::RemoteControlEvent{S::TogglePlayPause});
    EXPECT_EQ(local->state(), AudioState::Playing);
    player->queueSetwave(entry("2"));
    player->remoteControlReceivedWithEvent(platform::RemoteControlEvent{S::NextTrack});
    EXPECT_EQ(player->currentSetwaveListItem()->setwaveId, "2");
    player->remoteControlReceivedWithEvent(platform::RemoteControlEvent{S::PreviousTrack});
    EXPECT_EQ(player->currentSetwaveListItem()->setwaveId, "1");
}

TEST_F(SetwavePlayerTest, remoteControlEventsArriveThroughTheRemoteControlCenter) {
    auto& center = platform::RemoteControlCenter::shared();
    center.reset();
    center.setReceiver(player);
    center.beginReceivingRemoteControlEvents();
    queue->insertAsCurrentItem(entry("1"));
    media->makeItemReady(60);
    center.send({platform::RemoteControlEventSubtype::Pause});
    ASSERT_TRUE(waitUntil([&] { return local->state() == AudioState::Paused; }, std::chrono::seconds(5)));
    center.reset();
}

TEST_F(SetwavePlayerTest, clear_emptiesQueueAndSendsNothing) {
    queue->insertAsCurrentItem(entry("1"));
    queue->_upNextItem = entry("9");
    transport->paths.clear();
    player->clear();
    EXPECT_TRUE(queue->list.empty());
    EXPECT_EQ(player->upNextItem(), nullptr);
    EXPECT_FALSE(player->hasNext());
    EXPECT_EQ(local->state(), AudioState::Empty);
    EXPECT_TRUE(transport->paths.empty());
}

TEST_F(SetwavePlayerTest, syncWithRemoteQueue_onlyWhilePausedOrEmpty) {
    player->syncWithRemoteQueue();
    EXPECT_EQ(std::count(transport->paths.begin(), transport->paths.end(), SetwaveList::kQueuePath), 1);
    // The service's queue is empty.
    transport->callsTo(SetwaveList::kQueuePath)[0].reply(
        json{{"current_index", 0}, {"last_modified", 0}, {"items", json::array()}});
    queue->insertAsCurrentItem(entry("1"));
    transport->paths.clear();
    player->syncWithRemoteQueue(); // PreparingToPlay
    media->makeItemReady(60);
    player->syncWithRemoteQueue(); // Playing
    EXPECT_TRUE(transport->paths.empty());
}

// A start at an outage: the read failed and the listener played a setwave.
// The read that finally comes, while it plays, puts the service's queue
// round it rather than wait for a pause that may never come; what plays
// goes on. Once read, the queue is read again only as before.
TEST_F(SetwavePlayerTest, beforeTheFirstRead_theQueueIsReadWhilePlaying_andWhatPlaysStaysCurrent) {
    player->syncWithRemoteQueue();
    ASSERT_EQ(transport->callsTo(SetwaveList::kQueuePath).size(), 1u);
    transport->callsTo(SetwaveList::kQueuePath)[0].reply(std::nullopt);
    EXPECT_TRUE(queue->needsServiceRead());

    auto played = entry("1");
    queue->insertAsCurrentItem(played);
    media->makeItemReady(60);
    ASSERT_EQ(local->state(), AudioState::Playing);
    EXPECT_TRUE(transport->callsTo(SetwaveList::kQueueUpdatePath).empty()) << "nothing sent before a read";
    auto reads = transport->callsTo(SetwaveList::kQueuePath);
    ASSERT_EQ(reads.size(), 2u) << "the change asked for the read it waits for";
    reads[1].reply(std::nullopt);

    // The listener's retry, while playing.
    player->syncWithRemoteQueueIfMissed();
    reads = transport->callsTo(SetwaveList::kQueuePath);
    ASSERT_EQ(reads.size(), 3u);
    int loads = count(SetwavePlayer::DidMoveToItemNotification);
    reads[2].reply(json{{"current_index", 0},
                        {"last_modified", 9},
                        {"items", json::array({{{"key", "/u/a/"}, {"id", 21}}, {{"key", "/u/b/"}, {"id", 22}}})}});
    std::vector<std::string> ids;
    for (const auto& e : queue->list)
        ids.push_back(e->setwaveId);
    EXPECT_EQ(ids, (std::vector<std::string>{"21", "1", "22"}));
    EXPECT_EQ(player->currentSetwaveListItem(), played);
    EXPECT_EQ(count(SetwavePlayer::DidMoveToItemNotification), loads) << "nothing new loaded";
    EXPECT_EQ(local->state(), AudioState::Playing);
    auto updates = transport->callsTo(SetwaveList::kQueueUpdatePath);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ((*updates[0].body)["current_index"], 1);
    EXPECT_EQ((*updates[0].body)["last_modified"], 9);

    transport->paths.clear();
    player->syncWithRemoteQueueIfMissed();
    player->syncWithRemoteQueue();
    EXPECT_EQ(std::count(transport->paths.begin(), transport->paths.end(), SetwaveList::kQueuePath), 0)
        << "read once, the queue is read again only while paused or empty";
}

TEST_F(SetwavePlayerTest, requestDuration_fromPlayerAtOnce) {
    queue->insertAsCurrentItem(entry("1"));
    media->makeItemReady(1520);
    long long got = -1;
    player->requestDuration([&](SetwavePlayer::DurationResult d) { got = d.value_or(-2); });
    EXPECT_EQ(got, 1520);
}

// With the setwave record in a real API cache: sections come from it.
class SetwavePlayerSectionsTest : public SetwavePlayerTest {
protected:
    void SetUp() override { ASSERT_TRUE(StreamScrambleKey::install(test::testScrambleKey)); }
};

TEST_F(SetwavePlayerSectionsTest, progressAcrossSections_postsSectionChangesOnce) {
    auto cache = std::make_shared<APICache>(home / "api", APICache::defaultCacheSize);
    auto rest = std::make_shared<RestClient>();
    auto fetcher = std::make_shared<SetwaveFetcher>(cache, rest);
    auto sectioned = std::make_shared<SetwavePlayer>(facade, queue, fetcher, nullptr);
    auto setwave = Setwave::fromJson(test::sampleSetwave("/u/1/"));
    ASSERT_TRUE(setwave);
    cache->saveSetwave(**setwave);
    int changes = 0, progresses = 0;
    std::vector<bool> withSection;
    auto t1 = platform::NotificationCenter::defaultCenter().addObserver(
        SetwavePlayer::DidChangeSectionNotification, sectioned.get(), [&](const platform::Notification& n) {
            ++changes;
            withSection.push_back(n.userInfo.has_value());
        });
    auto t2 = platform::NotificationCenter::defaultCenter().addObserver(
        SetwavePlayer::DidProgressNotification, sectioned.get(), [&](const platform::Notification&) { ++progresses; });
    tokens.clear();
    player.reset(); // only the sectioned controller listens now
    queue->insertAsCurrentItem(entry("1"));
    media->makeItemReady(3600);
    ASSERT_NE(sectioned->sectionHelper().setwave(), nullptr);
    for (int i = 0; i < 4; ++i) {
        media->advanceClock(0.5);
        advanceSeconds(0.5);
    }
    EXPECT_EQ(changes, 0) << "still in the first section, announced on the move";
    media->setCurrentTime(301);
    advanceSeconds(0.5);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(withSection, std::vector<bool>{true});
    EXPECT_EQ(progresses, 5);
    EXPECT_EQ(queue->currentItem()->progress, 301);
}

} // namespace
