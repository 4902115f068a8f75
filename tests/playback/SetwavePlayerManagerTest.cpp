#include "client/ClientFixture.h"
#include "logging/LoggerTestSupport.h"

#include "playback/SetwavePlayerManager.h"
#include "client/APICache.h"
#include "client/SetwaveFetcher.h"
#include "platform/graphics/Image.h"
#include "platform/media/AudioSession.h"
#include "platform/media/RemoteControlCenter.h"
#include "platform/media/ScriptedMediaPlayer.h"
#include "platform/ui/Screen.h"

#include <gtest/gtest.h>

namespace quoravel::test {
namespace {

using nlohmann::json;

// Answers every image request at once with a small picture, counting them.
class CountingImageFetcher : public ImageFetching {
public:
    void fetchImage(const platform::Url& url,
                    std::function<void(std::shared_ptr<platform::Image>)> completion) override {
        ++requests;
        urls.push_back(url.absoluteString());
        completion(std::make_shared<platform::Image>(testImage()));
    }
    int requests = 0;
    std::vector<std::string> urls;
};

class NullTransport : public QueueSyncTransport {
public:
    void execute(Method, const std::string&, const std::map<std::string, std::string>&, std::optional<json>,
                 Reply) override {}
};

// The controller over the scripted media backend and the manager over a real
// API cache and REST client, with the service on loopback.
class SetwavePlayerManagerTest : public ServiceFixture {
protected:
    SetwavePlayerManagerTest() {
        platform::NowPlayingInfoCenter::defaultCenter().reset();
        platform::AudioSession::sharedInstance().reset();
    }
    std::shared_ptr<SetwaveListItem> entry(const std::string& key) {
        return SetwaveListItem::make(StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/a.wav")), "7",
                                     key, {}, SeekRestriction::None, std::nullopt, "Entry Title", "Entry Uploader");
    }
    // `chapters`: each chapter's name and start; the setwave's name is
    // `name` when given.
    void saveSetwave(const std::string& key, std::vector<std::pair<std::string, int>> chapters = {},
                     std::optional<std::string> name = std::nullopt) {
        auto json = clientSampleSetwave(key, "https://" + host() + "/img");
        int position = 1;
        for (const auto& [chapter, start] : chapters)
            json["sections"].push_back(
                {{"section_type", "chapter"}, {"chapter", chapter}, {"position", position++}, {"start_time", start}});
        if (name)
            json["name"] = *name;
        auto setwave = Setwave::fromJson(json);
        ASSERT_TRUE(setwave) << setwave.error().text();
        cache->saveSetwave(**setwave);
    }
    // Lets whatever is queued on the loop run.
    void settle() {
        int turns = 0;
        waitUntil([&] { return ++turns > 20; });
    }
    template <class T>
    std::optional<T> published(const char* property) {
        const auto& info = platform::NowPlayingInfoCenter::defaultCenter().nowPlayingInfo();
        if (!info || !info->count(property))
            return std::nullopt;
        const T* value = std::any_cast<T>(&info->at(property));
        return value ? std::optional<T>(*value) : std::nullopt;
    }

    std::shared_ptr<platform::ScriptedMediaPlayer> media = std::make_shared<platform::ScriptedMediaPlayer>();
    std::shared_ptr<ScriptedLogUploader> uploader = std::make_shared<ScriptedLogUploader>();
    std::shared_ptr<ReportingLogger> logger = std::make_shared<ReportingLogger>(
        5, 3, std::make_shared<PreferencesPersister>(std::make_shared<platform::Preferences>(home / "p.plist")),
        uploader);
    std::shared_ptr<ReportingAudioPlayerLocal> local =
        std::make_shared<ReportingAudioPlayerLocal>(logger, AudioPlayer::create(media));
    std::shared_ptr<SetwaveList> queue = std::make_shared<SetwaveList>(std::make_shared<NullTransport>());
    std::shared_ptr<APICache> cache = std::make_shared<APICache>(home / "api", APICache::defaultCacheSize);
    std::shared_ptr<RestClient> rest = std::make_shared<RestClient>();
    std::shared_ptr<SetwaveFetcher> fetcher = std::make_shared<SetwaveFetcher>(cache, rest);
    std::shared_ptr<CountingImageFetcher> images = std::make_shared<CountingImageFetcher>();
    std::shared_ptr<SetwavePlayer> player = std::make_shared<SetwavePlayer>(
        std::make_shared<ReportingAudioPlayerMessenger>(local), queue, fetcher, images);
    std::shared_ptr<SetwavePlayerManager> manager = SetwavePlayerManager::create(player, fetcher, images);
};

TEST_F(SetwavePlayerManagerTest, trackSection_publishedWithArtworkFetchedOncePerSetwave) {
    saveSetwave("/dj/show/");
    queue->insertAsCurrentItem(entry("/dj/show/"));
    media->makeItemReady(3600);
    ASSERT_TRUE(waitUntil([&] {
        return published<double>(platform::NowPlayingInfoPropertyPlaybackRate) == 1.0 &&
               published<std::shared_ptr<platform::MediaItemArtwork>>(platform::MediaItemPropertyArtwork).has_value();
    }));
    EXPECT_EQ(published<std::string>(platform::MediaItemPropertyAlbumTitle), "Night Set");
    EXPECT_EQ(published<std::int64_t>(platform::MediaItemPropertyPlaybackDuration), 3600);
    EXPECT_EQ(images->requests, 1);
    // Later builds read new record objects of the same setwave: no refetch.
    local->pause();
    ASSERT_TRUE(waitUntil([&] { return published<double>(platform::NowPlayingInfoPropertyPlaybackRate) == 0.1; }));
    EXPECT_EQ(images->requests, 1);
    EXPECT_TRUE(published<std::shared_ptr<platform::MediaItemArtwork>>(platform::MediaItemPropertyArtwork));
}

TEST_F(SetwavePlayerManagerTest, failedSetwaveFetch_keepsPlayingAndPublishesEntryFields) {
    server.route("GET", "/dj/missing/", jsonRoute({{"error", "gone"}}, 404));
    queue->insertAsCurrentItem(entry("/dj/missing/"));
    media->makeItemReady(120);
    ASSERT_TRUE(waitUntil([&] { return published<std::string>(platform::MediaItemPropertyTitle).has_value(); }));
    EXPECT_EQ(published<std::string>(platform::MediaItemPropertyTitle), "Entry Title");
    EXPECT_EQ(published<std::string>(platform::MediaItemPropertyArtist), "Entry Uploader");
    EXPECT_FALSE(published<std::shared_ptr<platform::MediaItemArtwork>>(platform::MediaItemPropertyArtwork));
    EXPECT_EQ(queue->list.size(), 1u);
    EXPECT_EQ(local->state(), AudioState::Playing);
}

// Every entry the desktop is shown belongs to one setwave: on a move to the
// next, no publication names the new setwave with the last one's section
// or position.
TEST_F(SetwavePlayerManagerTest, moveToNextEntry_everyPublicationIsOfOneSetwave) {
    saveSetwave("/dj/first/", {{"Low Water", 0}, {"High Tide", 1200}}, "First Set");
    saveSetwave("/dj/second/", {{"Settling", 0}, {"Rising", 100}}, "Second Set");
    queue->insertAsCurrentItem(entry("/dj/first/"));
    queue->list.push_back(entry("/dj/second/"));
    queue->listDidChange(true);
    media->makeItemReady(3600);
    media->setCurrentTime(3000);
    ASSERT_TRUE(waitUntil([&] { return published<std::string>(platform::MediaItemPropertyTitle) == "HIGH TIDE"; }));

    struct Seen {
        std::string title, album;
        std::int64_t elapsed;
        bool artwork;
    };
    std::vector<Seen> seen;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        platform::NowPlayingInfoCenter::DidChangeNotification, &platform::NowPlayingInfoCenter::defaultCenter(),
        [&](const platform::Notification&) {
            seen.push_back({published<std::string>(platform::MediaItemPropertyTitle).value_or(""),
                            published<std::string>(platform::MediaItemPropertyAlbumTitle).value_or(""),
                            published<std::int64_t>(platform::NowPlayingInfoPropertyElapsedPlaybackTime).value_or(-1),
                            published<std::shared_ptr<platform::MediaItemArtwork>>(platform::MediaItemPropertyArtwork)
                                .has_value()});
        });
    ASSERT_TRUE(player->gotoNextSetwave());
    media->makeItemReady(200);
    media->setCurrentTime(0);
    ASSERT_TRUE(waitUntil([&] {
        return published<std::string>(platform::MediaItemPropertyAlbumTitle) == "Second Set" &&
               published<double>(platform::NowPlayingInfoPropertyPlaybackRate) == 1.0;
    }));
    settle();
    ASSERT_FALSE(seen.empty());
    for (const auto& s : seen) {
        SCOPED_TRACE(s.album + " / " + s.title + " at " + std::to_string(s.elapsed));
        if (s.album == "First Set")
            continue;
        EXPECT_EQ(s.album, "Second Set");
        EXPECT_EQ(s.title, "SETTLING");
        EXPECT_LT(s.elapsed, 200);
        // The picture came at once (this fetcher answers on the spot), and
        // no later publication goes without it.
        EXPECT_TRUE(s.artwork);
    }
}

// Next and Previous are offered where the player moves; after the queue is
// gone (log-out clears it) nothing is published.
TEST_F(SetwavePlayerManagerTest, queueEnds_movesOfferedByThePlayersRule_andNoEntryOnceTheQueueIsGone) {
    auto& commands = platform::RemoteControlCenter::shared();
    commands.reset();
    saveSetwave("/dj/first/");
    saveSetwave("/dj/second/");
    queue->insertAsCurrentItem(entry("/dj/first/"));
    queue->list.push_back(entry("/dj/second/"));
    queue->listDidChange(true);
    media->makeItemReady(3600);
    ASSERT_TRUE(waitUntil([&] { return published<std::string>(platform::MediaItemPropertyTitle).has_value(); }));
    EXPECT_FALSE(commands.isCommandEnabled(platform::RemoteControlEventSubtype::PreviousTrack));
    EXPECT_TRUE(commands.isCommandEnabled(platform::RemoteControlEventSubtype::NextTrack));

    ASSERT_TRUE(player->gotoNextSetwave());
    media->makeItemReady(3600);
    ASSERT_TRUE(waitUntil([&] {
        return commands.isCommandEnabled(platform::RemoteControlEventSubtype::PreviousTrack) &&
               !commands.isCommandEnabled(platform::RemoteControlEventSubtype::NextTrack);
    }));

    player->clear();
    ASSERT_TRUE(waitUntil([&] { return !platform::NowPlayingInfoCenter::defaultCenter().nowPlayingInfo(); }));
    settle();
    EXPECT_FALSE(platform::NowPlayingInfoCenter::defaultCenter().nowPlayingInfo());
    EXPECT_FALSE(commands.isCommandEnabled(platform::RemoteControlEventSubtype::PreviousTrack));
    EXPECT_FALSE(commands.isCommandEnabled(platform::RemoteControlEventSubtype::NextTrack));
    commands.reset();
}

TEST_F(SetwavePlayerManagerTest, interruptions) {
    using Type = platform::AudioSessionInterruptionType;
    auto& session = platform::AudioSession::sharedInstance();
    struct Case {
        const char* name;
        bool playing;
        std::optional<platform::AudioSessionInterruptionOption> endOption;
        AudioState after;
    } cases[] = {
        {"playing, resume suggested", true, platform::AudioSessionInterruptionOption::ShouldResume,
         AudioState::PreparingToPlay},
        {"playing, no suggestion", true, std::nullopt, AudioState::PreparingToPause},
        {"paused, resume suggested", false, platform::AudioSessionInterruptionOption::ShouldResume,
         AudioState::PreparingToPause},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        local->load(StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/a.wav")), "1", "/k/", 0, {},
                    c.playing);
        session.postInterruption(Type::Began);
        EXPECT_EQ(manager->playingBeforeInterruption, c.playing);
        EXPECT_EQ(local->state(), AudioState::PreparingToPause);
        session.postInterruption(Type::Ended, c.endOption);
        EXPECT_EQ(local->state(), c.after);
    }
}

} // namespace
} // namespace quoravel::test

namespace quoravel::test {
namespace {

// A queued setwave's artwork is fetched ahead for a 60-point row, in the
// pixels of the screen it will be drawn on.
TEST_F(SetwavePlayerManagerTest, queuedSetwave_preloadsItsArtworkAtTheMainScreensScale) {
    struct Restore {
        ~Restore() { platform::ui::Screen::resetMain(); }
    } restore;
    for (double scale : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(scale);
        platform::ui::Screen::main().scale = scale;
        const std::string key = "/dj/queued-at-" + std::to_string(static_cast<int>(scale)) + "/";
        saveSetwave(key);
        images->urls.clear();
        player->queueSetwave(entry(key));
        const auto record = cache->cachedSetwave(key);
        ASSERT_TRUE(record && record->setwave);
        const auto expected =
            record->setwave->pictures().urlForSize(Pictures::sizeForWidth(static_cast<int>(60 * scale)));
        ASSERT_TRUE(expected);
        // The manager fetches the now-playing picture (640) of its own.
        std::erase_if(images->urls, [](const std::string& url) { return url.ends_with("/640.jpg"); });
        EXPECT_EQ(images->urls, std::vector<std::string>{expected->absoluteString()});
    }
}

} // namespace
} // namespace quoravel::test
