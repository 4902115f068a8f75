/*
 * Tests the player control and add-to-queue handlers on the real chain of player, queue and
 * fetcher, with a scripted media backend underneath. A message goes to a handler, which changes
 * the queue and starts or steers the player; the tests then read the queue entry, the state of the
 * local player and the item the backend received. "info" messages take the opposite way and report
 * the player to the page, fetching the setwave's record when the player does not know the length
 * yet. Tables cover malformed messages, refused keys, odd start times and stream URLs that must
 * not reach the backend.
 */
#include "PlaybackBridgeFixture.h"

#include "bridge/AddToQueueHandler.h"
#include "bridge/PlayerControlHandler.h"
#include "bridge/UIHelper.h"
#include "client/AppProperties.h"
#include "logging/Log.h"
#include "platform/services/CrashReporter.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "views/FeedbackView.h"

#include <gtest/gtest.h>

#include <limits>

using nlohmann::json;

namespace quoravel::test {
namespace {

using bridge::UIHelper;

// The hours are not cut to two digits or wrapped into days: 360000 seconds are 100 hours and read
// "100:00:00". The pairs 35999 and 36000 step across the change from a padded hour to two digits
// of its own.
TEST(UIHelperClockText, timeStringFromSeconds_table) {
    const std::pair<long long, const char*> cases[] = {
        {0, "00:00:00"}, {65, "00:01:05"}, {3599, "00:59:59"}, {35999, "09:59:59"}, {36000, "10:00:00"},
        {360000, "100:00:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(UIHelper::timeStringFromSeconds(seconds), text) << seconds;
}

// A blank becomes %20 and a full stop %2E. An escape already present stays as it is, so "%20" does
// not turn into "%2520", and UTF-8 letters pass through byte for byte.
TEST(UIHelperKey, encodedKey_escapesBlanksAndStops_keepsSlashesHyphensUnderscoresLettersAndEscapes) {
    EXPECT_EQ(UIHelper::encodedKey("/dj one/set.v2/"), "/dj%20one/set%2Ev2/");
    EXPECT_EQ(UIHelper::encodedKey("/dj-one/night_set/"), "/dj-one/night_set/");
    EXPECT_EQ(UIHelper::encodedKey("/bj\xC3\xB6rk/%20x/"), "/bj\xC3\xB6rk/%20x/");
}

// Adds the handler under test and two helpers that build and read its messages. The handler is
// created after the members of the base fixture, from which it takes the player and the REST
// client.
class PlaybackHandlersTest : public PlaybackBridgeFixture {
protected:
    // The player info as "info" answers it, waiting for a fetch if need be.
    json info() {
        json answer;
        bool answered = false;
        // The callback may run before handle returns or only after a fetch, so a flag marks its
        // arrival and the wait covers both.
        handler->handle({{"type", "info"}}, [&](json value) {
            answer = std::move(value);
            answered = true;
        });
        EXPECT_TRUE(waitUntil([&] { return answered; }));
        return answer;
    }
    // A complete play message for /dj/long/, whose keys can be overridden or extended by the
    // caller. Its id is text, as play requires.
    json play(json extra = json::object()) {
        json data = {{"type", "play"},
                     {"stream_info", streamInfoJson("http://127.0.0.1/night.wav")},
                     {"id", "77"},
                     {"url", "/dj/long/"}};
        data.update(extra);
        return data;
    }

    std::shared_ptr<bridge::PlayerControlHandler> handler =
        std::make_shared<bridge::PlayerControlHandler>(player, rest);
};

// No wait on purpose: the answer must be there when handle returns, because an empty queue has
// nothing to fetch.
TEST_F(PlaybackHandlersTest, info_emptyQueue_answersDefaultsBeforeReturning) {
    json answer;
    handler->handle({{"type", "info"}}, [&](json value) { answer = std::move(value); });
    EXPECT_EQ(answer, json({{"url", ""}, {"position", 0}, {"audio_length", 0}, {"play_state", "paused"}, {"shown", false}}));
}

TEST_F(PlaybackHandlersTest, play_insertsAfterCurrentMovesToItAndPlays_andInfoFollowsThePlayer) {
    // Set to true first, so the false found after playing must have been written by the message,
    // which does not carry the flag.
    AppProperties::setApplySoundExchangeRestrictions(true);
    // Gives the queue a current entry, so that "right after the current one" can be told from "at
    // the start".
    queue->insertAsCurrentItem(SetwaveListItem::make(StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/a.wav")),
                                                     "1", "/dj/first/"));
    handler->handle(play({{"play_seconds", 95}}), {});

    auto current = player->currentSetwaveListItem();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->setwaveId, "77");
    EXPECT_EQ(current->setwaveKey, "/dj/long/");
    EXPECT_EQ(current->progress, 95);
    EXPECT_EQ(current->seekRestriction(), SeekRestriction::None);
    EXPECT_TRUE(current->situation.empty());
    EXPECT_EQ(player->historyItemsCount(), 1) << "the new entry goes right after the one that was current";
    EXPECT_FALSE(AppProperties::applySoundExchangeRestrictions()) << "an absent flag is stored as false";
    ASSERT_TRUE(media->currentItem());
    // The page sent the URL scrambled; the backend must receive the plain one.
    EXPECT_EQ(media->currentItem()->url(), "http://127.0.0.1/night.wav");

    // Still loading: the length comes from the setwave record (fetched, then cached).
    EXPECT_EQ(info(), json({{"url", "/dj/long/"}, {"position", 95}, {"audio_length", 5400}, {"play_state", "buffering"}, {"shown", true}}));
    // From the cache: answered at once, before the loop turns, where a
    // fetch answers only once its reply has come. (The kept record is older
    // than the test's clock by its file's time, so a refresh may go out
    // behind the answer: what the service is asked says nothing here.)
    bool answeredAtOnce = false;
    handler->handle({{"type", "info"}}, [&](json value) {
        answeredAtOnce = true;
        EXPECT_EQ(value["audio_length"], 5400);
    });
    EXPECT_TRUE(answeredAtOnce) << "the second answer comes from the cache";

    // From here the player knows the length itself, so "info" must report 3600 and no longer the
    // 5400 of the record.
    media->makeItemReady(3600);
    media->completeSeek();
    // Moves the backend's clock away from the start position of 95; the loop time that follows
    // lets the player take the new position in.
    media->setCurrentTime(754);
    advanceSeconds(0.5);
    EXPECT_EQ(info(), json({{"url", "/dj/long/"}, {"position", 754}, {"audio_length", 3600}, {"play_state", "playing"}, {"shown", true}}));

    handler->handle({{"type", "pause"}}, {});
    EXPECT_EQ(local->state(), AudioState::Paused);
    // Rewinding while paused must not start playback.
    handler->handle({{"type", "rewind"}}, {});
    EXPECT_EQ(local->state(), AudioState::Paused);
    handler->handle({{"type", "resume"}}, {});
    EXPECT_NE(local->state(), AudioState::Paused);
}

// Each case plays on top of the one before, so the checks look at the current entry. The
// restricted case stands before the last one, which shows that a flag once stored as true is set
// back to false.
TEST_F(PlaybackHandlersTest, play_situationPrefRefAndRestriction_table) {
    struct Case {
        const char* name;
        json extra;
        json situation;
        SeekRestriction restriction;
        bool restricted;
    };
    // A "situation" makes "p_ref" disappear, while a "p_ref" on its own is wrapped in an object
    // under its own name. In the last case the values have the wrong type: the number 3 counts as
    // no restriction and "yes" counts as false, and the message still plays.
    const Case cases[] = {
        {"situation wins over p_ref", {{"situation", {{"page", "feed"}}}, {"p_ref", "x"}}, {{"page", "feed"}}, SeekRestriction::None, false},
        {"p_ref alone", {{"p_ref", {{"row", 3}}}}, {{"p_ref", {{"row", 3}}}}, SeekRestriction::None, false},
        {"five-minute seeks", {{"seek_restriction", "5_minute_seeks"}, {"soundexchange_restrictions_apply", true}}, json::object(), SeekRestriction::FiveMinuteSeeks, true},
        {"a number is None", {{"seek_restriction", 3}, {"soundexchange_restrictions_apply", "yes"}}, json::object(), SeekRestriction::None, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handler->handle(play(c.extra), {});
        auto current = player->currentSetwaveListItem();
        ASSERT_TRUE(current);
        EXPECT_EQ(json(current->situation), c.situation);
        EXPECT_EQ(current->seekRestriction(), c.restriction);
        EXPECT_EQ(AppProperties::applySoundExchangeRestrictions(), c.restricted);
    }
}

// Refusal must come before anything is stored. The flag shows it: each of these messages lacks the
// key, so one that was let through would have turned true into false.
TEST_F(PlaybackHandlersTest, play_malformedOrRefusedKey_isIgnoredAndStoresNothing) {
    AppProperties::setApplySoundExchangeRestrictions(true);
    // A numeric id is refused here, although add-to-queue accepts one. An unknown restriction text
    // refuses the message too, unlike a restriction that is not text at all.
    const json bad[] = {
        json("play"),
        {{"type", 1}},
        {{"type", "play"}, {"id", "1"}, {"url", "/dj/long/"}},
        play({{"id", 77}}),
        play({{"url", json::array()}}),
        play({{"seek_restriction", "sometimes"}}),
        // Keys that would leave the service's paths, also when escaped.
        play({{"url", "//evil.example/steal/"}}),
        play({{"url", "%2F%2Fevil.example/"}}),
        play({{"url", "https://evil.example/x/"}}),
        play({{"url", "/dj/..\\..\\x/"}}),
        play({{"url", "dj/long/"}}),
    };
    for (const auto& data : bad) {
        handler->handle(data, {});
        EXPECT_FALSE(player->currentSetwaveListItem()) << data.dump();
    }
    EXPECT_TRUE(AppProperties::applySoundExchangeRestrictions());
    EXPECT_EQ(media->currentItem(), nullptr);
}

// An unusable start does not refuse the message; it plays from zero. Fractions are not rounded
// (12.5 gives 0, not 12), text is not converted, and the smallest long long checks that a huge
// negative value cannot wrap round.
TEST_F(PlaybackHandlersTest, play_startBeforeTheBeginningOrNotWhole_startsAtZero_table) {
    const std::pair<json, long long> cases[] = {
        {95, 95}, {0, 0}, {-5, 0}, {std::numeric_limits<long long>::min(), 0}, {-0.5, 0}, {12.5, 0}, {"30", 0},
    };
    for (const auto& [seconds, start] : cases) {
        SCOPED_TRACE(seconds.dump());
        handler->handle(play({{"play_seconds", seconds}}), {});
        auto current = player->currentSetwaveListItem();
        ASSERT_TRUE(current);
        EXPECT_EQ(current->progress, start);
        // What the page reads back before the engine is ready.
        EXPECT_EQ(local->progress(), start);
    }
}

// The program's own rule for stream URLs, for as long as a test runs (the
// test programs otherwise allow their loopback plain-HTTP audio).
struct ProgramStreamSources {
    // The old rule is saved by the member initialiser, which runs before the body replaces it.
    ProgramStreamSources() : saved(platform::MediaItem::streamSources()) {
        platform::MediaItem::setStreamSourcesForTesting(platform::MediaItem::StreamSources::SecureOnly);
    }
    // Restoring in the destructor also covers a test that an assertion ends early.
    ~ProgramStreamSources() { platform::MediaItem::setStreamSourcesForTesting(saved); }
    platform::MediaItem::StreamSources saved;
};

// Only https, in whatever case it is written, and the streaming scheme may reach the backend. A
// refused stream still becomes the current queue entry; it is the playback that fails.
TEST_F(PlaybackHandlersTest, play_streamUrlOtherThanHttpsOrStreaming_failsWithoutReachingTheEngine) {
    ProgramStreamSources program;
    struct Case {
        const char* url;
        bool plays;
    };
    // The upper-case scheme must be accepted and handed on unchanged. The last URL is https but
    // names no host, so it is refused.
    const Case cases[] = {
        {"https://cdn.example/night.m3u8", true},
        {"HTTPS://cdn.example/night.wav", true},
        {"streaming://cdn.example/night.wav", true},
        {"http://cdn.example/night.wav", false},
        {"http://127.0.0.1/night.wav", false},
        {"file:///etc/passwd", false},
        {"file://localhost/etc/passwd", false},
        {"/etc/passwd", false},
        {"ftp://cdn.example/night.wav", false},
        {"data:audio/wav;base64,UklGRg==", false},
        {"https:///night.wav", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Cases share one backend, so items handed over earlier are counted and left out of the
        // check below.
        std::size_t handed = media->replacedItems().size();
        handler->handle(play({{"stream_info", streamInfoJson(c.url)}}), {});
        ASSERT_TRUE(player->currentSetwaveListItem());
        const auto& item = local->audioPlayer()->currentPlayerItem();
        if (c.plays) {
            ASSERT_TRUE(media->currentItem());
            EXPECT_EQ(media->currentItem()->url(), c.url);
            // The backend never reports the item as ready here, so an accepted stream stays in
            // preparation.
            EXPECT_EQ(local->state(), AudioState::PreparingToPlay);
            continue;
        }
        // The engine was told to stop, never given the URL.
        for (std::size_t i = handed; i < media->replacedItems().size(); ++i)
            EXPECT_EQ(media->replacedItems()[i], nullptr);
        EXPECT_EQ(media->currentItem(), nullptr);
        EXPECT_EQ(local->state(), AudioState::Empty);
        if (item) { // a URL the stream info could not even read leaves no item
            EXPECT_EQ(item->status(), platform::MediaItemStatus::Failed);
            ASSERT_TRUE(item->error());
            // The error code shows that the URL rule refused the item, not a failed attempt to
            // load it.
            EXPECT_EQ(item->error()->code, platform::MediaItem::UnsupportedURL);
        }
    }
}

// The queue is empty, a case that is otherwise answered before handle returns. The missing answer
// can therefore be checked at once and is due to the client being gone.
TEST_F(PlaybackHandlersTest, info_afterPageRestClientWentAway_answersNothing) {
    auto pageRest = std::make_shared<RestClient>();
    // Uses a client of its own, so releasing it does not disturb the one the fixture shares with
    // the fetcher.
    bridge::PlayerControlHandler pageHandler(player, pageRest);
    pageRest.reset();
    bool answered = false;
    pageHandler.handle({{"type", "info"}}, [&](json) { answered = true; });
    EXPECT_FALSE(answered);
}

// Not a made-up second: a page shows no length, as it does when nothing plays.
TEST_F(PlaybackHandlersTest, info_recordThatCannotBeFetched_givesThePlayersOwnUnknownLength) {
    // The fixture's service answers 404 for this key, so the request for the record fails and no
    // length can be learned from it.
    queue->insertAsCurrentItem(SetwaveListItem::make(StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/m.wav")),
                                                     "5", "/dj/missing/"));
    const auto answer = info();
    EXPECT_EQ(answer["audio_length"], 0);
    EXPECT_EQ(answer["url"], "/dj/missing/");
    EXPECT_EQ(answer["shown"], true);
}

// The request must not keep the player alive or answer for one that no longer exists.
TEST_F(PlaybackHandlersTest, info_whilePlayerGoesAwayDuringFetch_answersNothing) {
    queue->insertAsCurrentItem(SetwaveListItem::make(StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/m.wav")),
                                                     "5", "/dj/long/"));
    bool answered = false;
    bridge::UIHelper::requestPlayerInfoAsync(player, [&](json) { answered = true; });
    // The handler was built with the player, so both references are released to let it go while
    // the fetch is under way.
    handler.reset();
    player.reset();
    // The condition is never met, so the loop turns for the full half second and a reply to the
    // fetch has time to arrive.
    loop().runUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_FALSE(answered);
}

// Adds a visible window for the toast and an empty breadcrumb list, since the tests count the
// lines a queued entry logs.
class AddToQueueTest : public PlaybackHandlersTest {
protected:
    AddToQueueTest() {
        platform::CrashReporter::shared().reset();
        window->makeKeyAndVisible();
    }
    ~AddToQueueTest() override { platform::ui::Application::resetShared(); }
    // A complete message apart from the id, which is optional here. Unlike play, it has to carry a
    // situation.
    json entry(json extra = json::object()) {
        json data = {{"stream_info", streamInfoJson("http://127.0.0.1/q.wav")},
                     {"url", "/dj/long/"},
                     {"situation", {{"page", "list"}}}};
        data.update(extra);
        return data;
    }
    std::size_t breadcrumbs(const std::string& text) {
        std::size_t n = 0;
        // A comparison counts as 0 or 1, so the sum is the number of matching lines.
        for (const auto& line : platform::CrashReporter::shared().breadcrumbs())
            n += line.find(text) != std::string::npos;
        return n;
    }
    std::shared_ptr<platform::ui::Window> window = platform::ui::Window::create({0, 0, 375, 667});
    bridge::AddToQueueHandler addToQueue{player};
};

// Queueing appends behind the current entry and leaves playback where it is. The numeric id 123 is
// stored as the text "123".
TEST_F(AddToQueueTest, entry_goesToTheEnd_withIdStartAndOneBreadcrumbAndToast) {
    queue->insertAsCurrentItem(SetwaveListItem::make(StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/a.wav")),
                                                     "1", "/dj/first/"));
    addToQueue.handle(entry({{"id", 123}, {"start_seconds", 600}, {"seek_restriction", "forwards_only"}}), {});
    ASSERT_EQ(player->queueItemsCount(), 2) << "the current entry and the new one";
    auto queued = player->setwaveListItemAtOffset(1);
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->setwaveId, "123");
    EXPECT_EQ(queued->progress, 600);
    EXPECT_EQ(queued->seekRestriction(), SeekRestriction::ForwardsOnly);
    EXPECT_EQ(json(queued->situation), json({{"page", "list"}}));
    EXPECT_EQ(player->currentSetwaveListItem()->setwaveId, "1") << "queueing does not move";
    EXPECT_EQ(breadcrumbs("Queue Setwave: /dj/long/"), 1u);
    auto toast = views::FeedbackView::currentFeedbackView();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->titleLabel()->accessibilityIdentifier(), "feedback_added_to_queue");
    EXPECT_EQ(toast->titleLabel()->text(), "Added To Queue");

    // An id that is neither text nor a number does not refuse the entry; it is queued with an
    // empty id.
    addToQueue.handle(entry({{"id", true}}), {});
    EXPECT_EQ(player->setwaveListItemAtOffset(2)->setwaveId, "");
}

TEST_F(AddToQueueTest, startBeforeTheBeginning_queuedToStartAtZero) {
    for (const json& seconds : {json(-600), json(std::numeric_limits<long long>::min()), json(-1.5)}) {
        SCOPED_TRACE(seconds.dump());
        addToQueue.handle(entry({{"start_seconds", seconds}}), {});
        // Each round adds one more entry, so the newest is at count minus one: offset 0 after the
        // first message, 2 after the third.
        auto queued = player->setwaveListItemAtOffset(player->queueItemsCount() - 1);
        ASSERT_TRUE(queued);
        EXPECT_EQ(queued->progress, 0);
    }
}

// A refused message must leave no trace in the queue, the breadcrumbs or on screen.
TEST_F(AddToQueueTest, withoutSituationOrWithARefusedKey_queuesNothingNoBreadcrumbNoToast) {
    views::FeedbackView::killCurrentFeedbackView();
    // Remembers what is current after the removal, so the final check asks for "unchanged" and
    // does not depend on what an earlier test left on screen.
    auto before = views::FeedbackView::currentFeedbackView();
    json noSituation = entry();
    noSituation.erase("situation");
    // After the missing situation come a refused key, an unknown restriction text, and stream info
    // sent as bare text instead of its JSON object.
    for (const auto& data : {noSituation, entry({{"url", "//evil.example/"}}), entry({{"seek_restriction", "x"}}),
                             entry({{"stream_info", "scrambled"}})}) {
        addToQueue.handle(data, {});
        EXPECT_EQ(player->queueItemsCount(), 0) << data.dump();
    }
    EXPECT_FALSE(player->currentSetwaveListItem());
    EXPECT_EQ(breadcrumbs("Queue Setwave"), 0u);
    EXPECT_EQ(views::FeedbackView::currentFeedbackView(), before);
}

} // namespace
} // namespace quoravel::test
