#include "EngineSteps.h"
#include "PlayedItem.h"
#include "TestDelegates.h"

#include "devsupport/Ffmpeg.h"
#include "devsupport/LoopbackCertificates.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/MediaItem.h"
#include "platform/media/MpvMediaPlayer.h"
#include "support/GeneratedAudio.h"
#include "support/LoopbackServer.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;
using platform::MediaAsset;
using platform::MediaItem;
using platform::MediaItemStatus;
using platform::MpvMediaPlayer;
using platform::NotificationCenter;

constexpr double ToneSeconds = 3.0;

class MpvMediaPlayerTest : public RealRunLoopFixture {
protected:
    MpvMediaPlayerTest() : wav_(GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = ToneSeconds})) {
        EXPECT_TRUE(GeneratedAudio::writeFile(dir_ / "tone.wav", wav_));
        server_ = std::make_unique<LoopbackServer>();
        server_->route("GET", "/tone.wav", LoopbackRoute{.body = wav_, .contentType = "audio/wav"});
        server_->route("GET", "/page.html",
                       LoopbackRoute{.body = "<html><body>Not audio at all.</body></html>", .contentType = "text/html"});
        server_->route("GET", "/hang", LoopbackRoute{.fault = LoopbackRoute::Fault::NeverAnswer});
    }

    // Serves every file of `folder` under `prefix`.
    void serveFolder(const std::string& prefix, const std::filesystem::path& folder) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream file(entry.path(), std::ios::binary);
            std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            server_->route("GET", prefix + entry.path().filename().string(), LoopbackRoute{.body = std::move(body)});
        }
    }

    std::shared_ptr<MpvMediaPlayer> makePlayer(platform::Duration loadTimeout = 15s,
                                               platform::Duration readTimeout = 15s) {
        MpvMediaPlayer::Options options;
        options.audioOutput = "null";
        options.loadTimeout = loadTimeout;
        options.streamReadTimeout = readTimeout;
        auto player = MpvMediaPlayer::create(options);
        EXPECT_EQ(player->status(), platform::MediaPlayerStatus::ReadyToPlay);
        return player;
    }

    bool waitForStatus(const std::shared_ptr<MediaItem>& item, MediaItemStatus status,
                       platform::Duration deadline = 15s) {
        return waitUntil([&] { return item->status() == status; }, deadline);
    }

    // Seeks and waits for the completion; returns what it said.
    std::optional<bool> seekAndWait(platform::MediaPlayer& player, double seconds) {
        std::optional<bool> finished;
        player.seek(seconds, [&](bool done) { finished = done; });
        waitUntil([&] { return finished.has_value(); });
        return finished;
    }

    TempDirectory dir_;
    std::string wav_;
    std::unique_ptr<LoopbackServer> server_;
};

// ---- Real playback, one run per kind of source ----

enum class Source { HttpWav, HttpHls, LocalFile, CustomScheme };

struct PlaybackCase {
    const char* name;
    Source source;
};

class MpvPlaybackTest : public MpvMediaPlayerTest, public ::testing::WithParamInterface<PlaybackCase> {};

TEST_P(MpvPlaybackTest, source_playsSeeksPausesAndEnds) {
    const Source source = GetParam().source;
    std::shared_ptr<MediaItem> item;
    auto delegate = std::make_shared<ByteServingDelegate>(dir_ / "tone.wav");
    switch (source) {
    case Source::HttpWav:
        item = MediaItem::withURL(server_->url("/tone.wav"));
        break;
    case Source::HttpHls: {
        if (!GeneratedAudio::ffmpegAvailable())
            GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
        auto playlist = GeneratedAudio::hlsFromWav(dir_ / "tone.wav", dir_ / "hls");
        ASSERT_TRUE(playlist) << playlist.error().text();
        serveFolder("/hls/", dir_ / "hls");
        item = MediaItem::withURL(server_->url("/hls/index.m3u8"));
        break;
    }
    case Source::LocalFile:
        item = MediaItem::withURL("file://" + (dir_ / "tone.wav").string());
        break;
    case Source::CustomScheme: {
        auto asset = MediaAsset::withURL("streaming://127.0.0.1/tone.wav");
        asset->resourceLoader().setDelegate(delegate);
        item = MediaItem::withAsset(asset);
        break;
    }
    }

    auto player = makePlayer();
    int endings = 0;
    auto endObserver = NotificationCenter::defaultCenter().addObserver(
        MediaItem::DidPlayToEndTimeNotification, item.get(), [&](const platform::Notification&) { ++endings; });

    player->setRate(1);
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitForStatus(item, MediaItemStatus::ReadyToPlay)) << (item->error() ? item->error()->text() : "");
    ASSERT_TRUE(item->duration().has_value());
    EXPECT_NEAR(*item->duration(), ToneSeconds, 0.15);

    // The clock runs while playing.
    ASSERT_TRUE(waitUntil([&] { return player->currentTime().value_or(0) > 0.2; }));

    // Paused, a seek completes at its target and the clock stays there.
    player->setRate(0);
    EXPECT_EQ(seekAndWait(*player, 2.0), std::optional<bool>(true));
    ASSERT_TRUE(player->currentTime().has_value());
    EXPECT_NEAR(*player->currentTime(), 2.0, 0.3);
    EXPECT_EQ(endings, 0);

    // Resumed, it plays on from there to its end, once, and stops there.
    player->setRate(1);
    ASSERT_TRUE(waitUntil([&] { return endings > 0; }));
    EXPECT_EQ(endings, 1);
    EXPECT_EQ(player->rate(), 0);
    EXPECT_NEAR(player->currentTime().value_or(0), ToneSeconds, 0.3);

    if (source == Source::CustomScheme) {
        ASSERT_FALSE(delegate->received.empty());
        // The engine first asks what the resource is, then only for bytes.
        EXPECT_NE(delegate->received.front()->contentInformationRequest(), nullptr);
        for (std::size_t i = 1; i < delegate->received.size(); ++i)
            EXPECT_EQ(delegate->received[i]->contentInformationRequest(), nullptr);
        for (const auto& request : delegate->received) {
            auto* data = request->dataRequest();
            if (!request->isCancelled()) {
                EXPECT_EQ(data->currentOffset(),
                          std::min<std::int64_t>(wav_.size(), data->requestedOffset() + data->requestedLength()));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, MpvPlaybackTest,
                         ::testing::Values(PlaybackCase{"HttpWav", Source::HttpWav},
                                           PlaybackCase{"HttpHls", Source::HttpHls},
                                           PlaybackCase{"LocalFile", Source::LocalFile},
                                           PlaybackCase{"CustomScheme", Source::CustomScheme}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Items that cannot play ----

struct FailureCase {
    const char* name;
    std::string (*url)(const LoopbackServer&);
    long code;
    int loadTimeoutSeconds = 15;
};

class MpvFailureTest : public MpvMediaPlayerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MpvFailureTest, badItem_failsWithReadableError) {
    auto player = makePlayer(std::chrono::seconds(GetParam().loadTimeoutSeconds));
    auto item = MediaItem::withURL(GetParam().url(*server_));
    int changes = 0;
    auto observer = NotificationCenter::defaultCenter().addObserver(
        MediaItem::StatusDidChangeNotification, item.get(), [&](const platform::Notification&) { ++changes; });
    player->setRate(1);
    player->replaceCurrentItem(item);
    // Failing never happens on the caller's stack.
    EXPECT_EQ(item->status(), MediaItemStatus::Unknown);
    ASSERT_TRUE(waitForStatus(item, MediaItemStatus::Failed));
    ASSERT_TRUE(item->error().has_value());
    EXPECT_EQ(item->error()->domain, MediaItem::ErrorDomain);
    EXPECT_EQ(item->error()->code, GetParam().code);
    EXPECT_FALSE(item->error()->description.empty());
    // A failure with a reason of its own is not put down to a redirect.
    EXPECT_EQ(item->error()->description.find("redirect"), std::string::npos) << item->error()->text();
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(item->duration().has_value());

    // The player is still usable afterwards (a local file: the time-out may
    // be short).
    auto good = MediaItem::withURL("file://" + (dir_ / "tone.wav").string());
    player->replaceCurrentItem(good);
    EXPECT_TRUE(waitForStatus(good, MediaItemStatus::ReadyToPlay)) << (good->error() ? good->error()->text() : "");
}

INSTANTIATE_TEST_SUITE_P(
    Items, MpvFailureTest,
    ::testing::Values(
        FailureCase{"NotFound", [](const LoopbackServer& s) { return s.url("/missing.wav"); }, MediaItem::LoadingFailed},
        FailureCase{"NotAudio", [](const LoopbackServer& s) { return s.url("/page.html"); }, MediaItem::LoadingFailed},
        FailureCase{"ConnectionRefused",
                    [](const LoopbackServer&) { return "http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/a.wav"; },
                    MediaItem::LoadingFailed},
        FailureCase{"NeverAnswers", [](const LoopbackServer& s) { return s.url("/hang"); }, MediaItem::TimedOut, 5},
        FailureCase{"EngineOnlyScheme", [](const LoopbackServer&) { return std::string("edl://tone.wav"); },
                    MediaItem::UnsupportedURL},
        FailureCase{"CustomSchemeWithoutAsset",
                    [](const LoopbackServer&) { return std::string("streaming://host/tone.wav"); },
                    MediaItem::UnsupportedURL}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The clock across items ----

// The next item's clock starts at its own start: the last item's time is
// never read as the new one's (the now-playing entry would publish it).
TEST_F(MpvMediaPlayerTest, replacedItem_clockNeverReadsTheLastItemsTime) {
    auto player = makePlayer();
    auto first = MediaItem::withURL("file://" + (dir_ / "tone.wav").string());
    player->replaceCurrentItem(first);
    ASSERT_TRUE(waitForStatus(first, MediaItemStatus::ReadyToPlay));
    ASSERT_EQ(seekAndWait(*player, 2.5), std::optional<bool>(true));
    ASSERT_NEAR(player->currentTime().value_or(0), 2.5, 0.3);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto next = MediaItem::withURL("file://" + (dir_ / "tone.wav").string());
        player->replaceCurrentItem(next);
        double latest = 0;
        ASSERT_TRUE(waitUntil([&] {
            latest = std::max(latest, player->currentTime().value_or(0));
            return next->status() == MediaItemStatus::ReadyToPlay;
        }));
        EXPECT_LT(latest, 1.0);
        EXPECT_LT(player->currentTime().value_or(0), 1.0);
        ASSERT_EQ(seekAndWait(*player, 2.5), std::optional<bool>(true));
    }
}

// ---- The next item after one played to its end ----

// Paths on which the player loads the next item with no stop before it.
enum class Unstopped { LocalFile, CustomScheme };

struct NextItemCase {
    const char* name;
    Unstopped path;
    // The listener paused before the next item came.
    bool paused;
};

void PrintTo(const NextItemCase& c, std::ostream* out) { *out << c.name; }

class MpvNextItemTest : public MpvMediaPlayerTest, public ::testing::WithParamInterface<NextItemCase> {};

// An item played to its end holds the engine there, paused, and the engine
// told to play on at that end pauses itself again. Whenever it does so
// before the next item reaches it, the next item still starts as the
// listener left the player: playing, unless they paused.
TEST_P(MpvNextItemTest, afterOnePlayedToItsEnd_startsAsTheListenerLeftThePlayer) {
    const auto& c = GetParam();
    auto delegate = std::make_shared<ByteServingDelegate>(dir_ / "tone.wav");
    const auto itemNumbered = [&](int n) {
        if (c.path == Unstopped::LocalFile)
            return MediaItem::withURL("file://" + (dir_ / "tone.wav").string());
        auto asset = MediaAsset::withURL("streaming://127.0.0.1/tone-" + std::to_string(n) + ".wav");
        asset->resourceLoader().setDelegate(delegate);
        return MediaItem::withAsset(asset);
    };
    auto player = makePlayer();
    auto first = itemNumbered(1);
    bool firstEnded = false;
    auto firstEnd = NotificationCenter::defaultCenter().addObserver(
        MediaItem::DidPlayToEndTimeNotification, first.get(), [&](const platform::Notification&) { firstEnded = true; });
    player->setRate(1);
    player->replaceCurrentItem(first);
    ASSERT_TRUE(waitForStatus(first, MediaItemStatus::ReadyToPlay)) << (first->error() ? first->error()->text() : "");
    ASSERT_EQ(seekAndWait(*player, ToneSeconds - 0.3), std::optional<bool>(true));
    ASSERT_TRUE(waitUntil([&] { return firstEnded; }));

    auto next = itemNumbered(2);
    bool nextEnded = false;
    auto nextEnd = NotificationCenter::defaultCenter().addObserver(
        MediaItem::DidPlayToEndTimeNotification, next.get(), [&](const platform::Notification&) { nextEnded = true; });
    player->setRate(c.paused ? 0 : 1);
    engineSteps::holdNextLoadUntilEnginePausesItself();
    player->replaceCurrentItem(next);
    ASSERT_TRUE(waitForStatus(next, MediaItemStatus::ReadyToPlay)) << (next->error() ? next->error()->text() : "");
    EXPECT_EQ(engineSteps::loadsAfterTheEnginePausedItself(), 1) << "the load reached no paused engine";
    if (c.paused) {
        loop().runUntil([] { return false; }, 1s);
        EXPECT_LT(player->currentTime().value_or(0), 0.1) << "it played though the listener paused";
        player->setRate(1);
    }
    EXPECT_TRUE(waitUntil([&] { return nextEnded; }, 15s))
        << "it never played: the clock stayed at " << player->currentTime().value_or(-1);
}

INSTANTIATE_TEST_SUITE_P(Paths, MpvNextItemTest,
                         ::testing::Values(NextItemCase{"LocalFile", Unstopped::LocalFile, false},
                                           NextItemCase{"LocalFileListenerPaused", Unstopped::LocalFile, true},
                                           NextItemCase{"CustomScheme", Unstopped::CustomScheme, false},
                                           NextItemCase{"CustomSchemeListenerPaused", Unstopped::CustomScheme, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Where the engine may fetch from ----

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An HTTPS server that serves the tone as MP3 and as HLS, and a plain HTTP
// server beside it that must never be asked for anything.
class MpvSourceRulesTest : public MpvMediaPlayerTest {
protected:
    void SetUp() override {
        if (!GeneratedAudio::ffmpegAvailable())
            GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
        auto mp3 = devsupport::Ffmpeg::run(
            {"-i", (dir_ / "tone.wav").string(), "-c:a", "libmp3lame", "-b:a", "64k", (dir_ / "tone.mp3").string()});
        ASSERT_TRUE(mp3) << mp3.error();
        auto playlist = GeneratedAudio::hlsFromWav(dir_ / "tone.wav", dir_ / "hls");
        ASSERT_TRUE(playlist) << playlist.error().text();
        playlistText_ = read(*playlist);
        for (const auto& entry : std::filesystem::directory_iterator(dir_ / "hls"))
            if (entry.path().extension() == ".ts")
                segments_.push_back(entry.path().filename().string());
        std::sort(segments_.begin(), segments_.end());
        ASSERT_FALSE(segments_.empty());

        tls_ = std::make_unique<LoopbackServer>(TestCertificates::shared().localhostIdentity());
        tls_->route("GET", "/tone.mp3", LoopbackRoute{.body = read(dir_ / "tone.mp3"), .contentType = "audio/mpeg"});
        plain_.route("GET", "/tone.mp3", LoopbackRoute{.body = read(dir_ / "tone.mp3"), .contentType = "audio/mpeg"});
        tls_->route("GET", "/to-plain-mp3",
                    LoopbackRoute{.status = 302, .headers = {{"Location", plain_.url("/tone.mp3")}}});
        tls_->route("GET", "/to-tls-mp3",
                    LoopbackRoute{.status = 302, .headers = {{"Location", tls_->url("/tone.mp3")}}});
        for (const auto& segment : segments_) {
            const std::string bytes = read(dir_ / "hls" / segment);
            tls_->route("GET", "/hls/" + segment, LoopbackRoute{.body = bytes, .contentType = "video/mp2t"});
            plain_.route("GET", "/hls/" + segment, LoopbackRoute{.body = bytes, .contentType = "video/mp2t"});
            tls_->route("GET", "/hls/to-plain/" + segment,
                        LoopbackRoute{.status = 302, .headers = {{"Location", plain_.url("/hls/" + segment)}}});
            tls_->route("GET", "/hls/redirected/" + segment,
                        LoopbackRoute{.status = 302, .headers = {{"Location", plain_.url("/hls/" + segment)}}});
        }
        servePlaylist("index.m3u8", playlistText_);
        // One variant: the playlist made for a case.
        servePlaylist("master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000\ncase.m3u8\n");
    }

    static std::string read(const std::filesystem::path& file) { return readFile(file); }

    void servePlaylist(const std::string& name, const std::string& text) {
        tls_->route("GET", "/hls/" + name, LoopbackRoute{.body = text, .contentType = "application/vnd.apple.mpegurl"});
    }

    // The playlist with each segment's line made by `entry` from its name.
    std::string playlistWith(const std::function<std::string(const std::string&)>& entry) const {
        std::string text = playlistText_;
        for (const auto& segment : segments_) {
            // The entry as it stands, even where it starts with a digit or
            // holds a "$".
            const std::string written = std::regex_replace(entry(segment), std::regex("\\$"), "$$$$");
            text = std::regex_replace(text, std::regex("(^|\n)" + segment + "(\r?\n|$)"), "$01" + written + "$02");
        }
        return text;
    }

    std::shared_ptr<MpvMediaPlayer> makeSecurePlayer() {
        MpvMediaPlayer::Options options;
        options.audioOutput = "null";
        options.untimed = true;
        options.loadTimeout = 15s;
        options.tlsCaFile = TestCertificates::shared().authorityCertificate().string();
        auto player = MpvMediaPlayer::create(options);
        EXPECT_EQ(player->status(), platform::MediaPlayerStatus::ReadyToPlay);
        return player;
    }

    struct Outcome {
        std::shared_ptr<MediaItem> item;
        bool ended = false;
    };
    // Plays `path` from the HTTPS origin on a new player until the item
    // ends or fails, and `linger` longer for anything the engine still does.
    Outcome playFromOrigin(const std::string& path, std::chrono::milliseconds linger = 0ms) {
        auto player = makeSecurePlayer();
        Outcome outcome{.item = MediaItem::withURL(tls_->url(path))};
        auto end = NotificationCenter::defaultCenter().addObserver(
            MediaItem::DidPlayToEndTimeNotification, outcome.item.get(),
            [&](const platform::Notification&) { outcome.ended = true; });
        player->setRate(1);
        player->replaceCurrentItem(outcome.item);
        EXPECT_TRUE(waitUntil([&] { return outcome.ended || outcome.item->status() == MediaItemStatus::Failed; }))
            << "status " << static_cast<int>(outcome.item->status());
        if (linger > 0ms)
            loop().runUntil([] { return false; }, linger);
        return outcome;
    }

    SecureSourcesOnly secure_;
    std::unique_ptr<LoopbackServer> tls_;
    LoopbackServer plain_;
    std::string playlistText_;
    std::vector<std::string> segments_;
};

// A redirect to https is followed too, by the HTTP session (FFmpeg itself
// follows none).
TEST_F(MpvSourceRulesTest, httpsMp3AndHls_playToTheirEnd) {
    EXPECT_EQ(MpvMediaPlayer::allowedNetworkProtocols(), "https,tls,tcp,crypto");
    for (const char* path : {"/tone.mp3", "/hls/index.m3u8", "/to-tls-mp3"}) {
        SCOPED_TRACE(path);
        const auto [item, ended] = playFromOrigin(path);
        EXPECT_TRUE(ended) << (item->error() ? item->error()->text() : "");
        EXPECT_NEAR(item->duration().value_or(0), ToneSeconds, 0.2);
    }
    EXPECT_EQ(plain_.requestCount(), 0u);
}

struct RefusedSourceCase {
    const char* name;
    // The item's path on the HTTPS server; a playlist made for the case
    // when its entries are given.
    const char* path;
    std::string (*entry)(const std::string& segment, const LoopbackServer& plain, const std::filesystem::path& hls);
    // A refusal names the protocol; a redirect is simply not followed. 0:
    // FFmpeg's own rules may refuse first.
    long code = MediaItem::UnsupportedURL;
};

class MpvRefusedSourceTest : public MpvSourceRulesTest, public ::testing::WithParamInterface<RefusedSourceCase> {};

TEST_P(MpvRefusedSourceTest, itemFails_andNothingIsFetchedOutsideTls) {
    const auto& c = GetParam();
    if (c.entry)
        servePlaylist("case.m3u8", playlistWith([&](const std::string& segment) {
                          return c.entry(segment, plain_, dir_ / "hls");
                      }));
    const auto [item, ended] = playFromOrigin(c.path);
    ASSERT_EQ(item->status(), MediaItemStatus::Failed) << "played: the engine fetched what it was led to";
    EXPECT_FALSE(ended);
    ASSERT_TRUE(item->error());
    EXPECT_EQ(item->error()->domain, MediaItem::ErrorDomain);
    if (c.code != 0) {
        EXPECT_EQ(item->error()->code, c.code) << item->error()->text();
    }
    if (c.code == MediaItem::UnsupportedURL) {
        const auto& words = item->error()->description;
        EXPECT_TRUE(words.find("not on whitelist") != std::string::npos ||
                    words.find("plain HTTP, which is not played") != std::string::npos ||
                    words.find("of a protocol the program does not fetch (\"file\")") != std::string::npos)
            << item->error()->text();
        // A playlist's entry is named: the listener's error says which.
        if (c.entry) {
            EXPECT_TRUE(std::regex_search(words, std::regex("segment [0-9]+ of the playlist")))
                << item->error()->text();
        }
    }
    EXPECT_EQ(plain_.requestCount(), 0u) << "a byte came over plain HTTP";
    // A refused segment is asked for once, when the engine reaches it, and
    // never again.
    std::map<std::string, int> asked;
    for (const auto& request : tls_->requests()) {
        if (request.path.starts_with("/hls/to-plain/")) {
            EXPECT_EQ(++asked[request.path], 1) << request.path << " was asked for again";
        }
    }
    // The HTTPS server was asked: the refusal came after the first fetch.
    EXPECT_TRUE(tls_->lastRequest(c.path).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, MpvRefusedSourceTest,
    ::testing::Values(
        RefusedSourceCase{"RedirectToPlainHttp", "/to-plain-mp3", nullptr},
        RefusedSourceCase{"PlaylistOfPlainHttpSegments", "/hls/case.m3u8",
                          [](const std::string& segment, const LoopbackServer& plain, const std::filesystem::path&) {
                              return plain.url("/hls/" + segment);
                          }},
        // Its first segment plays; the end that follows is no end of the item.
        RefusedSourceCase{"PlaylistWhoseLaterSegmentsArePlainHttp", "/hls/case.m3u8",
                          [](const std::string& segment, const LoopbackServer& plain, const std::filesystem::path&) {
                              return segment == "segment000.ts" ? segment : plain.url("/hls/" + segment);
                          }},
        RefusedSourceCase{"PlaylistWhoseSegmentsRedirectToPlainHttp", "/hls/case.m3u8",
                          [](const std::string& segment, const LoopbackServer&, const std::filesystem::path&) {
                              return "to-plain/" + segment;
                          }},
        // Its first segment plays; the engine skips the others, saying
        // nothing of why.
        RefusedSourceCase{"PlaylistWhoseLaterSegmentsRedirectToPlainHttp", "/hls/case.m3u8",
                          [](const std::string& segment, const LoopbackServer&, const std::filesystem::path&) {
                              return segment == "segment000.ts" ? segment : "to-plain/" + segment;
                          }},
        // Told only once the engine has given up on every segment.
        RefusedSourceCase{"VariantWhoseSegmentsRedirectToPlainHttp", "/hls/master.m3u8",
                          [](const std::string& segment, const LoopbackServer&, const std::filesystem::path&) {
                              return "redirected/" + segment;
                          }},
        RefusedSourceCase{"PlaylistOfFileSegments", "/hls/case.m3u8",
                          [](const std::string& segment, const LoopbackServer&, const std::filesystem::path& hls) {
                              return "file://" + (hls / segment).string();
                          }},
        RefusedSourceCase{"PlaylistOfDataSegments", "/hls/case.m3u8",
                          [](const std::string& segment, const LoopbackServer&, const std::filesystem::path& hls) {
                              // One transport-stream packet: a playlist line holds no more.
                              return "data:video/mp2t;base64," +
                                     platform::Base64::encode(readFile(hls / segment).substr(0, 188));
                          },
                          0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Playlists written to lead the engine elsewhere ----

// A port on 127.0.0.2 that listens and never answers: a connection made to
// it waits in its queue, where the test finds it.
class UnansweredPort {
public:
    UnansweredPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(0x7f000002);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(fd_, 64), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    ~UnansweredPort() { ::close(fd_); }
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    std::string url(std::string_view path) const {
        return "http://127.0.0.2:" + std::to_string(port_) + std::string(path);
    }
    // Connections made to it so far.
    std::size_t connections() {
        for (int connection; (connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ::close(connection);
            ++connections_;
        }
        return connections_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::size_t connections_ = 0;
};

struct HostilePlaylistCase {
    const char* name;
    // The case's playlist from the origin's own, given where plain HTTP
    // ("http://127.0.0.1:<port>") and another host ("http://127.0.0.2:<port>")
    // are.
    std::string (*text)(const std::string& playlist, const std::string& plain, const std::string& other);
    // Played to its end (what leads elsewhere is not written for the
    // engine); else the item fails, the program refusing the address.
    bool plays;
};

void PrintTo(const HostilePlaylistCase& c, std::ostream* out) { *out << c.name; }

// `lines` put before the playlist's first segment.
std::string beforeFirstSegment(const std::string& playlist, const std::string& lines) {
    const auto at = playlist.find("#EXTINF:");
    return playlist.substr(0, at) + lines + playlist.substr(at);
}

// The first EXTINF's line end replaced by `with`.
std::string firstExtinfEndedBy(const std::string& playlist, const std::string& with) {
    const auto end = playlist.find('\n', playlist.find("#EXTINF:"));
    return playlist.substr(0, end) + with + playlist.substr(end + 1);
}

class MpvHostilePlaylistTest : public MpvSourceRulesTest, public ::testing::WithParamInterface<HostilePlaylistCase> {};

// However a playlist's text is written, the engine fetches nothing but what
// the program relays: neither the plain-HTTP origin nor the other host is
// ever reached, and the item plays or fails as the program read the text.
TEST_P(MpvHostilePlaylistTest, engineReachesNothingElse) {
    const auto& c = GetParam();
    UnansweredPort other;
    servePlaylist("case.m3u8", c.text(playlistText_, plain_.url(""), other.url("")));
    const auto [item, ended] = playFromOrigin("/hls/case.m3u8", 300ms);
    EXPECT_EQ(plain_.requestCount(), 0u) << "the engine fetched over plain HTTP";
    EXPECT_EQ(other.connections(), 0u) << "the engine connected to another host";
    if (c.plays) {
        EXPECT_TRUE(ended) << (item->error() ? item->error()->text() : "");
        EXPECT_NEAR(item->duration().value_or(0), ToneSeconds, 0.2);
    } else {
        EXPECT_FALSE(ended);
        ASSERT_EQ(item->status(), MediaItemStatus::Failed);
        EXPECT_EQ(item->error()->code, MediaItem::UnsupportedURL) << item->error()->text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Playlists, MpvHostilePlaylistTest,
    ::testing::Values(
        HostilePlaylistCase{"CarriageReturnEndsTheExtinfLine",
                            [](const std::string& p, const std::string& plain, const std::string&) {
                                return firstExtinfEndedBy(p, "\r" + plain + "/hls/segment000.ts\n");
                            },
                            false},
        HostilePlaylistCase{"CarriageReturnEndsTheExtinfTitle",
                            [](const std::string& p, const std::string&, const std::string& other) {
                                return firstExtinfEndedBy(p, "title\r" + other + "/hls/segment000.ts\n");
                            },
                            false},
        HostilePlaylistCase{"NulEndsTheExtinfLine",
                            [](const std::string& p, const std::string& plain, const std::string&) {
                                return firstExtinfEndedBy(p, std::string(1, '\0') + plain + "/hls/segment000.ts\n");
                            },
                            false},
        HostilePlaylistCase{"CarriageReturnEndsATagBeforeAKey",
                            [](const std::string& p, const std::string& plain, const std::string&) {
                                return beforeFirstSegment(p, "#EXT-X-PROGRAM-DATE-TIME:2024-01-01T00:00:00Z\r"
                                                             "#EXT-X-KEY:METHOD=AES-128,URI=\"" +
                                                                 plain + "/key\"\n");
                            },
                            false},
        HostilePlaylistCase{"UnquotedSectionAddress",
                            [](const std::string& p, const std::string&, const std::string& other) {
                                return beforeFirstSegment(p, "#EXT-X-MAP:URI=" + other + "/init.mp4\n");
                            },
                            false},
        HostilePlaylistCase{"UnquotedKeyAddress",
                            [](const std::string& p, const std::string& plain, const std::string&) {
                                return beforeFirstSegment(p, "#EXT-X-KEY:METHOD=AES-128,URI=" + plain + "/key\n");
                            },
                            false},
        HostilePlaylistCase{"SecondKeyAddress",
                            [](const std::string& p, const std::string&, const std::string& other) {
                                return beforeFirstSegment(p, "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",URI=\"" +
                                                                 other + "/key\"\n");
                            },
                            false},
        HostilePlaylistCase{"RenditionInAMediaPlaylist",
                            [](const std::string& p, const std::string&, const std::string& other) {
                                return beforeFirstSegment(p, "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"a\","
                                                             "DEFAULT=YES,AUTOSELECT=YES,URI=\"" +
                                                                 other + "/alt.m3u8\"\n");
                            },
                            true},
        HostilePlaylistCase{"TagsThatAreNotRelayed",
                            [](const std::string& p, const std::string& plain, const std::string& other) {
                                return beforeFirstSegment(
                                    p, "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"" + plain + "/i.m3u8\"\n" +
                                           "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"" + other + "/k\"\n" +
                                           "#EXT-X-SESSION-DATA:DATA-ID=\"x\",URI=\"" + plain + "/d.json\"\n" +
                                           "#EXT-X-PRELOAD-HINT:TYPE=PART,URI=\"" + other + "/p.ts\"\n" +
                                           "#ext-x-key:METHOD=AES-128,URI=\"" + plain + "/k\"\n");
                            },
                            true},
        HostilePlaylistCase{"AddressLinesWithoutExtinf",
                            [](const std::string& p, const std::string& plain, const std::string& other) {
                                return beforeFirstSegment(p, plain + "/hls/segment000.ts\n" + other + "/a.ts\n");
                            },
                            true}),
    [](const auto& info) { return std::string(info.param.name); });

// Segment lines as players read them: a character an address can't carry
// (a space, non-ASCII text, a "%" that starts no escape) is sent
// percent-encoded, and an escape already there is sent as it stands.
TEST_F(MpvSourceRulesTest, segmentNamesAPlayerEncodes_playToTheEnd) {
    struct Case {
        const char* name;
        // Before each segment's own name in the playlist, and in what the
        // origin is asked for.
        const char* written;
        const char* decoded;
        const char* sent;
    } cases[] = {
        {"a raw space", "seg ", "seg ", "seg%20"},
        {"raw UTF-8", "s\xC3\xA9" "ance_", "s\xC3\xA9" "ance_", "s%C3%A9ance_"},
        {"an escape", "seg%20", "seg ", "seg%20"},
        {"a bare percent sign", "100%_", "100%_", "100%25_"},
        {"a quote and a bar", "\"a|b\"_", "\"a|b\"_", "%22a%7Cb%22_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& segment : segments_)
            tls_->route("GET", "/hls/" + std::string(c.decoded) + segment,
                        LoopbackRoute{.body = read(dir_ / "hls" / segment), .contentType = "video/mp2t"});
        servePlaylist("case.m3u8", playlistWith([&](const std::string& segment) { return c.written + segment; }));
        const auto [item, ended] = playFromOrigin("/hls/case.m3u8");
        EXPECT_TRUE(ended) << (item->error() ? item->error()->text() : "");
        EXPECT_NEAR(item->duration().value_or(0), ToneSeconds, 0.2);
        std::set<std::string> sent;
        for (const auto& request : tls_->requests())
            sent.insert(request.target);
        for (const auto& segment : segments_)
            EXPECT_TRUE(sent.count("/hls/" + std::string(c.sent) + segment)) << segment << " was not asked for as "
                                                                              << c.sent << segment;
    }
    EXPECT_EQ(plain_.requestCount(), 0u);
}

// ---- Segments served from elsewhere ----

// A 25 s tone as HLS in 1 s segments on an HTTPS origin, each segment of
// which a case may answer from elsewhere: a redirect to a second HTTPS
// server (another origin, as a CDN's signed address), to one whose
// certificate nobody trusts, or to plain HTTP; or a 404; or its bytes cut
// off half-way when the engine fetches it.
class MpvSegmentsElsewhereTest : public MpvMediaPlayerTest {
public:
    enum class Way {
        Served,
        ToAnotherOrigin,
        ToSingleUseAddress,
        ToUntrustedOrigin,
        ToPlainHttp,
        Missing,
        CutShort,
        CutShortOnce
    };

protected:
    static constexpr double PlaylistSeconds = 25;

    void SetUp() override {
        if (!GeneratedAudio::ffmpegAvailable())
            GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
        ASSERT_TRUE(GeneratedAudio::writeFile(
            dir_ / "long.wav", GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = PlaylistSeconds})));
        auto playlist = GeneratedAudio::hlsFromWav(dir_ / "long.wav", dir_ / "long", 1.0);
        ASSERT_TRUE(playlist) << playlist.error().text();
        playlistText_ = readFile(*playlist);
        for (const auto& entry : std::filesystem::directory_iterator(dir_ / "long"))
            if (entry.path().extension() == ".ts")
                segments_.push_back(entry.path().filename().string());
        std::sort(segments_.begin(), segments_.end());
        ASSERT_GE(segments_.size(), 20u);
        auto untrusted = devsupport::LoopbackCertificates::make(dir_ / "untrusted", {});
        ASSERT_TRUE(untrusted) << untrusted.error();
        origin_ = std::make_unique<LoopbackServer>(TestCertificates::shared().localhostIdentity());
        cdn_ = std::make_unique<LoopbackServer>(TestCertificates::shared().localhostIdentity());
        stranger_ = std::make_unique<LoopbackServer>(TlsIdentity{untrusted->chain, untrusted->privateKey});
        for (const auto& segment : segments_) {
            const LoopbackRoute bytes{.body = readFile(dir_ / "long" / segment), .contentType = "video/mp2t"};
            cdn_->route("GET", "/cdn/" + segment, bytes);
            // A signed address the CDN answers once.
            cdn_->route("GET", "/once/" + segment, [bytes, used = usedSignatures_](const RecordedRequest& request) {
                std::lock_guard lock(used->mutex);
                if (!used->signatures.insert(request.path + "?" + request.query).second)
                    return LoopbackRoute{.status = 403, .body = "this address was used"};
                return bytes;
            });
            stranger_->route("GET", "/cdn/" + segment, bytes);
            plain_.route("GET", "/hls/" + segment, bytes);
        }
    }

    // The origin's playlist, its segment `i` answered the way `way(i)` says.
    void serve(const std::function<Way(std::size_t)>& way) {
        origin_->route("GET", "/hls/index.m3u8",
                       LoopbackRoute{.body = playlistText_, .contentType = "application/vnd.apple.mpegurl"});
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            const std::string& segment = segments_[i];
            const std::string bytes = readFile(dir_ / "long" / segment);
            const auto to = [](const std::string& url) {
                return LoopbackRoute{.status = 302, .headers = {{"Location", url}}};
            };
            switch (way(i)) {
            case Way::Served:
                origin_->route("GET", "/hls/" + segment, LoopbackRoute{.body = bytes, .contentType = "video/mp2t"});
                break;
            case Way::ToAnotherOrigin:
                origin_->route("GET", "/hls/" + segment, to(cdn_->url("/cdn/" + segment) + "?expires=1&signature=ab"));
                break;
            case Way::ToSingleUseAddress:
                origin_->route("GET", "/hls/" + segment,
                               [location = cdn_->url("/once/" + segment),
                                signature = std::make_shared<std::atomic<int>>(0)](const RecordedRequest&) {
                                   return LoopbackRoute{
                                       .status = 302,
                                       .headers = {{"Location", location + "?signature=" + std::to_string(++*signature)}}};
                               });
                break;
            case Way::ToUntrustedOrigin:
                origin_->route("GET", "/hls/" + segment, to(stranger_->url("/cdn/" + segment)));
                break;
            case Way::ToPlainHttp:
                origin_->route("GET", "/hls/" + segment, to(plain_.url("/hls/" + segment)));
                break;
            case Way::Missing:
                origin_->route("GET", "/hls/" + segment, LoopbackRoute{.status = 404, .body = "no such segment"});
                break;
            case Way::CutShort:
                // Every reply breaks off early, the rest asked for again
                // too.
                origin_->route("GET", "/hls/" + segment,
                               LoopbackRoute{.body = bytes,
                                             .contentType = "video/mp2t",
                                             .fault = LoopbackRoute::Fault::ResetMidBody,
                                             .faultAfter = bytes.size() / 4});
                break;
            case Way::CutShortOnce:
                // The first reply breaks off half-way; the rest comes when
                // asked for again.
                origin_->route("GET", "/hls/" + segment,
                               [bytes, cut = std::make_shared<std::atomic<bool>>(false)](const RecordedRequest&) {
                                   LoopbackRoute route{.body = bytes, .contentType = "video/mp2t"};
                                   if (!cut->exchange(true)) {
                                       route.fault = LoopbackRoute::Fault::ResetMidBody;
                                       route.faultAfter = bytes.size() / 2;
                                   }
                                   return route;
                               });
                break;
            }
        }
    }

    using Played = PlayedItem;
    // Plays the origin's playlist as the program would (untimed, so 25 s
    // take a moment) until it ends or fails.
    Played play() {
        MpvMediaPlayer::Options options;
        options.audioOutput = "null";
        options.untimed = true;
        options.loadTimeout = 15s;
        options.tlsCaFile = TestCertificates::shared().authorityCertificate().string();
        return playUntilSettled(*this, MpvMediaPlayer::create(options), origin_->url("/hls/index.m3u8"));
    }

    // Requests made of `server` under `prefix`.
    static std::size_t engineRequests(const LoopbackServer& server, const std::string& prefix) {
        std::size_t count = 0;
        for (const auto& request : server.requests())
            if (request.path.starts_with(prefix))
                ++count;
        return count;
    }

    struct UsedSignatures {
        std::mutex mutex;
        std::set<std::string> signatures;
    };

    SecureSourcesOnly secure_;
    std::shared_ptr<UsedSignatures> usedSignatures_ = std::make_shared<UsedSignatures>();
    std::string playlistText_;
    std::vector<std::string> segments_;
    std::unique_ptr<LoopbackServer> origin_;
    std::unique_ptr<LoopbackServer> cdn_;
    std::unique_ptr<LoopbackServer> stranger_;
    LoopbackServer plain_;
};

// Redirected to another https origin, segments play where they lead, as a
// phone's player plays them: to the end, for the whole length.
TEST_F(MpvSegmentsElsewhereTest, segmentsRedirectedToAnotherOrigin_playToTheEnd) {
    struct Case {
        const char* name;
        std::function<Way(std::size_t)> way;
        std::size_t redirected;
        const char* cdnPrefix = "/cdn/";
    } cases[] = {
        {"the middle ones", [](std::size_t i) { return i >= 5 && i < 20 ? Way::ToAnotherOrigin : Way::Served; }, 15},
        {"every one", [](std::size_t) { return Way::ToAnotherOrigin; }, segments_.size()},
        // Each redirect mints an address the CDN answers once: it is
        // followed only when its segment is read.
        {"every one, to an address good once", [](std::size_t) { return Way::ToSingleUseAddress; },
         segments_.size(), "/once/"},
        // A transfer that breaks off is asked again for the rest.
        {"the middle ones, each cut short once", [](std::size_t i) { return i >= 5 && i < 8 ? Way::CutShortOnce : Way::ToAnotherOrigin; },
         segments_.size() - 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.way);
        const auto fetchedBefore = engineRequests(*cdn_, c.cdnPrefix);
        const auto played = play();
        EXPECT_TRUE(played.ended) << (played.item->error() ? played.item->error()->text() : "");
        EXPECT_NEAR(played.item->duration().value_or(0), PlaylistSeconds, 0.5);
        EXPECT_GT(played.furthest, 20.0);
        // The engine fetched each redirected segment from where it leads.
        EXPECT_GE(engineRequests(*cdn_, c.cdnPrefix) - fetchedBefore, c.redirected);
        EXPECT_EQ(plain_.requestCount(), 0u);
    }
}

struct BrokenSegmentCase {
    const char* name;
    MpvSegmentsElsewhereTest::Way way;
    long code;
    // In the item's error.
    const char* words;
    // The item was ready (its first segments played) before.
    bool playedUpToIt;
};

class MpvBrokenSegmentTest : public MpvSegmentsElsewhereTest,
                             public ::testing::WithParamInterface<BrokenSegmentCase> {};

// A segment half-way that can't be played fails the item, saying why; it
// never passes for played to its end (the listen would count).
TEST_P(MpvBrokenSegmentTest, itemFailsNamingWhy_neverEnds) {
    const auto& c = GetParam();
    constexpr std::size_t Broken = 12;
    serve([&](std::size_t i) { return i == Broken ? c.way : Way::Served; });
    const auto played = play();
    EXPECT_FALSE(played.ended);
    ASSERT_EQ(played.item->status(), MediaItemStatus::Failed) << "played to " << played.furthest;
    ASSERT_TRUE(played.item->error());
    EXPECT_EQ(played.item->error()->code, c.code) << played.item->error()->text();
    EXPECT_NE(played.item->error()->description.find(c.words), std::string::npos) << played.item->error()->text();
    // Found when the engine reaches it, which its read-ahead does while
    // earlier segments play.
    EXPECT_NE(played.item->error()->description.find("segment " + std::to_string(Broken) + " of the playlist"),
              std::string::npos)
        << played.item->error()->text();
    if (c.playedUpToIt) {
        EXPECT_TRUE(played.wasReady);
    }
    EXPECT_TRUE(failedBy(played, Broken + 0.5)) << "it played on past the broken segment";
    EXPECT_EQ(plain_.requestCount(), 0u) << "a byte came over plain HTTP";
}

INSTANTIATE_TEST_SUITE_P(
    Segments, MpvBrokenSegmentTest,
    ::testing::Values(
        BrokenSegmentCase{"RedirectsToPlainHttp", MpvSegmentsElsewhereTest::Way::ToPlainHttp,
                          MediaItem::UnsupportedURL, "redirects to plain HTTP", true},
        BrokenSegmentCase{"Missing", MpvSegmentsElsewhereTest::Way::Missing, MediaItem::StreamFailed, "404", true},
        BrokenSegmentCase{"RedirectsToUntrustedOrigin", MpvSegmentsElsewhereTest::Way::ToUntrustedOrigin,
                          MediaItem::StreamFailed, "certificate", true},
        BrokenSegmentCase{"CutShort", MpvSegmentsElsewhereTest::Way::CutShort, MediaItem::StreamFailed,
                          "stopped arriving", true}),
    [](const auto& info) { return std::string(info.param.name); });

// An EXTINF the engine reads but no strict reading does ("-1", "+10",
// "10s") still places each segment in time: one that can't be had fails the
// item, named, by the item's end at the latest; the item never passes for
// played to its end.
TEST_F(MpvSegmentsElsewhereTest, unusualExtinf_missingSegmentFailsTheItem_neverEnds) {
    constexpr std::size_t Broken = 12;
    const std::string original = playlistText_;
    for (const char* extinf : {"-1", "+10", "10s"}) {
        SCOPED_TRACE(extinf);
        playlistText_ = std::regex_replace(original, std::regex("#EXTINF:[^,\n]*,"), std::string("#EXTINF:") + extinf + ",");
        ASSERT_NE(playlistText_, original);
        serve([&](std::size_t i) { return i == Broken ? Way::Missing : Way::Served; });
        const auto played = play();
        EXPECT_FALSE(played.ended);
        ASSERT_EQ(played.item->status(), MediaItemStatus::Failed) << "played to " << played.furthest;
        ASSERT_TRUE(played.item->error());
        EXPECT_EQ(played.item->error()->code, MediaItem::StreamFailed) << played.item->error()->text();
        EXPECT_NE(played.item->error()->description.find("segment " + std::to_string(Broken) + " of the playlist"),
                  std::string::npos)
            << played.item->error()->text();
        EXPECT_TRUE(played.wasReady);
    }
}

// ---- A long playlist behind a CDN ----

// Twenty minutes in 1,200 one-second segments, each of which redirects from
// its HTTPS origin to a second HTTPS origin: nothing of it is asked for
// before the engine gets to it, and a seek far into it lands where asked.
TEST_F(MpvMediaPlayerTest, longRedirectedPlaylist_startsWithoutAskingAhead_andSeeksWhereAsked) {
    if (!GeneratedAudio::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    SecureSourcesOnly secure;
    auto made = GeneratedAudio::oneSecondSegments(dir_ / "long", 1200);
    ASSERT_TRUE(made) << made.error().text();
    std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    LoopbackServer origin(TestCertificates::shared().localhostIdentity());
    LoopbackServer cdn(TestCertificates::shared().localhostIdentity());
    const std::size_t segments = made->size();
    for (const auto& [name, seconds] : *made) {
        playlist += "#EXTINF:" + std::to_string(seconds) + ",\n" + name + "\n";
        origin.route("GET", "/hls/" + name,
                     LoopbackRoute{.status = 302, .headers = {{"Location", cdn.url("/cdn/" + name) + "?sig=1"}}});
        cdn.route("GET", "/cdn/" + name,
                  LoopbackRoute{.body = readFile(dir_ / "long" / name), .contentType = "video/mp2t"});
    }
    playlist += "#EXT-X-ENDLIST\n";
    origin.route("GET", "/hls/index.m3u8", LoopbackRoute{.body = playlist, .contentType = "application/vnd.apple.mpegurl"});
    ASSERT_GE(segments, 1199u);

    MpvMediaPlayer::Options options;
    options.audioOutput = "null";
    options.loadTimeout = 30s;
    options.tlsCaFile = TestCertificates::shared().authorityCertificate().string();
    auto player = MpvMediaPlayer::create(options);
    auto item = MediaItem::withURL(origin.url("/hls/index.m3u8"));
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitForStatus(item, MediaItemStatus::ReadyToPlay, 60s))
        << (item->error() ? item->error()->text() : "");
    EXPECT_NEAR(item->duration().value_or(0), 1200, 2);
    // The playlist, then the segments in the engine's order from the first:
    // none was looked at ahead of it.
    const auto asked = origin.requests();
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0].path, "/hls/index.m3u8");
    EXPECT_EQ(asked[1].path, "/hls/segment0000.ts");
    EXPECT_LT(asked.size(), segments) << "every segment was asked for before the first sound";

    ASSERT_EQ(seekAndWait(*player, 900.0), std::optional<bool>(true));
    player->setRate(1);
    std::optional<double> first;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto now = player->currentTime();
            if (now && !first)
                first = now;
            return now && *now > 900.5;
        },
        60s))
        << (item->error() ? item->error()->text() : "");
    EXPECT_NEAR(first.value_or(0), 900.0, 1.5);
    EXPECT_NE(item->status(), MediaItemStatus::Failed);
    // The segment that holds 900 s was read where it led.
    EXPECT_TRUE(origin.lastRequest("/hls/segment0900.ts").has_value() ||
                origin.lastRequest("/hls/segment0899.ts").has_value());
    EXPECT_TRUE(cdn.lastRequest("/cdn/segment0900.ts").has_value() ||
                cdn.lastRequest("/cdn/segment0899.ts").has_value());
}

// ---- Seeks ----

// A seek into a streamed playlist's segment that is not buffered yet, made as
// the program makes it: paused, then played from there, or while playing.
struct LandingCase {
    const char* name;
    bool pausedWhileSeeking;
    double target;
};

class MpvSeekLandingTest : public MpvMediaPlayerTest, public ::testing::WithParamInterface<LandingCase> {};

TEST_P(MpvSeekLandingTest, seekIntoLongSegments_soundAndClockGoOnFromTheTarget) {
    if (!GeneratedAudio::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    const auto wav = GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = 120});
    ASSERT_TRUE(GeneratedAudio::writeFile(dir_ / "long.wav", wav));
    auto playlist = GeneratedAudio::hlsFromWav(dir_ / "long.wav", dir_ / "long", 10.0);
    ASSERT_TRUE(playlist) << playlist.error().text();
    serveFolder("/long/", dir_ / "long");
    auto player = makePlayer();
    auto item = MediaItem::withURL(server_->url("/long/index.m3u8"));
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitForStatus(item, MediaItemStatus::ReadyToPlay)) << (item->error() ? item->error()->text() : "");
    const double target = GetParam().target;
    player->setRate(GetParam().pausedWhileSeeking ? 0 : 1);
    ASSERT_EQ(seekAndWait(*player, target), std::optional<bool>(true));
    player->setRate(1);
    // Every reading from then on, until the clock has run well past the
    // target: none goes back before it (to the segment's start).
    double lowest = target, highest = 0;
    const bool ranOn = waitUntil(
        [&] {
            const double now = player->currentTime().value_or(-1);
            lowest = std::min(lowest, now);
            highest = std::max(highest, now);
            return now >= target + 1.5;
        },
        60s);
    EXPECT_TRUE(ranOn) << "the clock read " << highest;
    EXPECT_GE(lowest, target - 0.1);
}

INSTANTIATE_TEST_SUITE_P(Ways, MpvSeekLandingTest,
                         ::testing::Values(LandingCase{"PausedMidSegment", true, 55},
                                           LandingCase{"PlayingMidSegment", false, 47},
                                           LandingCase{"PlayingNearTheEnd", false, 113}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MpvMediaPlayerTest, seek_supersededOrItemReplaced_completesUnfinished) {
    auto player = makePlayer();
    auto item = MediaItem::withURL(server_->url("/tone.wav"));
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitForStatus(item, MediaItemStatus::ReadyToPlay));

    std::vector<std::pair<int, bool>> completions;
    player->seek(1.0, [&](bool finished) { completions.emplace_back(1, finished); });
    player->seek(2.0, [&](bool finished) { completions.emplace_back(2, finished); });
    EXPECT_TRUE(completions.empty()) << "completions never run on the caller's stack";
    ASSERT_TRUE(waitUntil([&] { return completions.size() == 2; }));
    EXPECT_EQ(completions[0], std::make_pair(1, false));
    EXPECT_EQ(completions[1], std::make_pair(2, true));

    std::optional<bool> third;
    player->seek(0.5, [&](bool finished) { third = finished; });
    player->replaceCurrentItem(nullptr);
    ASSERT_TRUE(waitUntil([&] { return third.has_value(); }));
    EXPECT_FALSE(*third);
    EXPECT_FALSE(player->currentTime().has_value());
}

TEST_F(MpvMediaPlayerTest, seek_beforeItemIsReady_completesUnfinished) {
    auto player = makePlayer(3s);
    auto item = MediaItem::withURL(server_->url("/hang"));
    player->replaceCurrentItem(item);
    EXPECT_EQ(seekAndWait(*player, 1.0), std::optional<bool>(false));
}

// ---- Custom-scheme streams ----

TEST_F(MpvMediaPlayerTest, customScheme_itemReplacedMidStream_cancelsHeldRequest) {
    auto player = makePlayer();
    auto delegate = std::make_shared<ByteServingDelegate>(wav_);
    delegate->answered = 1; // content information only; every later read waits
    auto asset = MediaAsset::withURL("streaming://127.0.0.1/held.wav");
    asset->resourceLoader().setDelegate(delegate);
    auto held = MediaItem::withAsset(asset);
    player->setRate(1);
    player->replaceCurrentItem(held);
    ASSERT_TRUE(waitUntil([&] { return !delegate->held.empty(); }));
    auto waiting = delegate->held.front();
    EXPECT_EQ(held->status(), MediaItemStatus::Unknown);

    auto next = MediaItem::withURL(server_->url("/tone.wav"));
    player->replaceCurrentItem(next);
    ASSERT_TRUE(waitUntil([&] { return delegate->wasCancelled(waiting); }));
    EXPECT_TRUE(waiting->isCancelled());
    EXPECT_TRUE(waitForStatus(next, MediaItemStatus::ReadyToPlay));

    // Answers to a cancelled request go nowhere.
    delegate->answer(*waiting);
    EXPECT_FALSE(waiting->isFinished());
}

TEST_F(MpvMediaPlayerTest, customScheme_playerDestroyedWhileReadWaits_tearsDownAndCancels) {
    auto player = makePlayer();
    auto delegate = std::make_shared<ByteServingDelegate>(wav_);
    delegate->answered = 1;
    auto asset = MediaAsset::withURL("streaming://127.0.0.1/held.wav");
    asset->resourceLoader().setDelegate(delegate);
    player->replaceCurrentItem(MediaItem::withAsset(asset));
    ASSERT_TRUE(waitUntil([&] { return !delegate->held.empty(); }));
    auto waiting = delegate->held.front();

    // The engine's reader waits for this loop; destroying here must not
    // wait for that reader.
    player.reset();
    EXPECT_TRUE(waitUntil([&] { return delegate->wasCancelled(waiting); }));
}

TEST_F(MpvMediaPlayerTest, customScheme_delegateNeverAnswers_failsAtLoadTimeout) {
    auto player = makePlayer(3s, 30s);
    auto delegate = std::make_shared<ByteServingDelegate>(wav_);
    delegate->answered = 0;
    auto asset = MediaAsset::withURL("streaming://127.0.0.1/silent.wav");
    asset->resourceLoader().setDelegate(delegate);
    auto item = MediaItem::withAsset(asset);
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitForStatus(item, MediaItemStatus::Failed, 15s));
    EXPECT_EQ(item->error()->code, MediaItem::TimedOut);
    // On a loaded machine the engine may not have asked before the time-out;
    // a request it did make is held, and must be cancelled.
    ASSERT_LE(delegate->received.size(), 1u);
    if (!delegate->received.empty()) {
        EXPECT_TRUE(waitUntil([&] { return delegate->wasCancelled(delegate->received.front()); }));
    }
}

// Serves an asset's bytes up to `cutAt`; a request reaching past it gets the
// bytes before it, then what `after` says.
class CutOffDelegate : public platform::AssetResourceLoaderDelegate {
public:
    enum class After { Stalls, Fails, EndsShort };
    CutOffDelegate(std::string bytes, std::size_t cutAt, After after)
        : bytes_(std::move(bytes)), cutAt_(cutAt), after_(after) {}

    bool shouldWaitForLoadingOfRequestedResource(
        platform::AssetResourceLoader&, const std::shared_ptr<platform::ResourceLoadingRequest>& request) override {
        if (auto* info = request->contentInformationRequest()) {
            info->contentType = "audio/wav";
            info->contentLength = static_cast<std::int64_t>(bytes_.size());
            info->byteRangeAccessSupported = true;
        }
        auto* data = request->dataRequest();
        const auto offset = static_cast<std::size_t>(data->requestedOffset());
        const auto end = std::min(bytes_.size(), offset + static_cast<std::size_t>(data->requestedLength()));
        if (offset < std::min(end, cutAt_))
            data->respondWithData(std::string_view(bytes_).substr(offset, std::min(end, cutAt_) - offset));
        if (end <= cutAt_) {
            request->finishLoading();
            return true;
        }
        switch (after_) {
        case After::Stalls:
            held_.push_back(request);
            break;
        case After::Fails:
            request->finishLoading(platform::Error("Test", 9, "the disk went away"));
            break;
        case After::EndsShort:
            request->finishLoading();
            break;
        }
        return true;
    }
    void didCancelLoadingRequest(platform::AssetResourceLoader&,
                                 const std::shared_ptr<platform::ResourceLoadingRequest>&) override {}

private:
    std::string bytes_;
    std::size_t cutAt_;
    After after_;
    std::vector<std::shared_ptr<platform::ResourceLoadingRequest>> held_;
};

// The engine takes a read that fails for the end of its stream; the item
// fails instead of passing for played to its end.
TEST_F(MpvMediaPlayerTest, customScheme_streamFailsMidItem_itemFailsAndNeverEnds) {
    struct Case {
        const char* name;
        CutOffDelegate::After after;
        long streamCode; // in the description's words
        const char* words;
    } cases[] = {
        {"delegate stalls past the read time-out", CutOffDelegate::After::Stalls,
         platform::AssetResourceLoader::TimedOut, "arrived within"},
        {"delegate fails the request", CutOffDelegate::After::Fails, 9, "the disk went away"},
        {"delegate finishes short of the length", CutOffDelegate::After::EndsShort,
         platform::AssetResourceLoader::CutShort, "ended at byte"},
    };
    for (const auto& c : cases) {
        MpvMediaPlayer::Options options;
        options.audioOutput = "null";
        options.untimed = true;
        options.loadTimeout = 15s;
        // Long enough for the first answers on a loaded machine under a sanitizer.
        options.streamReadTimeout = 6s;
        auto player = MpvMediaPlayer::create(options);
        auto delegate = std::make_shared<CutOffDelegate>(wav_, wav_.size() / 2, c.after);
        auto asset = MediaAsset::withURL("streaming://127.0.0.1/cut.wav");
        asset->resourceLoader().setDelegate(delegate);
        auto item = MediaItem::withAsset(asset);
        int endings = 0;
        bool wasReady = false;
        auto endObserver = NotificationCenter::defaultCenter().addObserver(
            MediaItem::DidPlayToEndTimeNotification, item.get(), [&](const platform::Notification&) { ++endings; });
        auto statusObserver = NotificationCenter::defaultCenter().addObserver(
            MediaItem::StatusDidChangeNotification, item.get(), [&](const platform::Notification&) {
                wasReady = wasReady || item->status() == MediaItemStatus::ReadyToPlay;
            });
        player->setRate(1);
        player->replaceCurrentItem(item);
        ASSERT_TRUE(waitForStatus(item, MediaItemStatus::Failed))
            << c.name << ": status " << static_cast<int>(item->status()) << ", " << endings << " endings, was ready "
            << wasReady << ", played to " << player->currentTime().value_or(-1);
        EXPECT_TRUE(wasReady) << c.name << ": it played its first half";
        ASSERT_TRUE(item->error().has_value()) << c.name;
        EXPECT_EQ(item->error()->domain, MediaItem::ErrorDomain) << c.name;
        EXPECT_EQ(item->error()->code, MediaItem::StreamFailed) << c.name;
        EXPECT_NE(item->error()->description.find(c.words), std::string::npos)
            << c.name << ": " << item->error()->description;
        // Nothing reports an end afterwards either.
        loop().runUntil([] { return false; }, 300ms);
        EXPECT_EQ(endings, 0) << c.name;
        EXPECT_EQ(item->status(), MediaItemStatus::Failed) << c.name;
    }
}

// Untimed, the null output takes the audio as fast as it decodes. The tone
// is long and the clock starts once the item is ready, so neither a slow
// engine start nor a loaded machine can pass for real-time pacing, or the
// other way round.
TEST_F(MpvMediaPlayerTest, untimedNullOutput_playsFasterThanRealTime) {
    constexpr double LongToneSeconds = 60.0;
    ASSERT_TRUE(GeneratedAudio::writeFile(
        dir_ / "long.wav",
        GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = LongToneSeconds, .sampleRate = 8000})));
    MpvMediaPlayer::Options options;
    options.audioOutput = "null";
    options.untimed = true;
    auto player = MpvMediaPlayer::create(options);
    auto item = MediaItem::withURL((dir_ / "long.wav").string());
    int endings = 0;
    auto endObserver = NotificationCenter::defaultCenter().addObserver(
        MediaItem::DidPlayToEndTimeNotification, item.get(), [&](const platform::Notification&) { ++endings; });
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitForStatus(item, MediaItemStatus::ReadyToPlay)) << (item->error() ? item->error()->text() : "");
    player->setRate(1);
    auto started = std::chrono::steady_clock::now();
    // A quarter of the tone's length: real-time pacing could not get there.
    ASSERT_TRUE(waitUntil([&] { return endings == 1; }, std::chrono::duration_cast<platform::Duration>(
                                                            std::chrono::duration<double>(LongToneSeconds / 4))))
        << "played to " << player->currentTime().value_or(0) << " s";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::duration<double>(LongToneSeconds / 4));
}

// The engine says it reached the end only once. A short item played as it
// loads can get there before the item is ready (the engine plays on its own
// threads while the main loop is held up); it still ends, once.
TEST_F(MpvMediaPlayerTest, endReachedBeforeReady_itemStillEnds) {
    ASSERT_TRUE(GeneratedAudio::writeFile(dir_ / "short.wav",
                                          GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = 0.05})));
    MpvMediaPlayer::Options options;
    options.audioOutput = "null";
    options.untimed = true;
    auto player = MpvMediaPlayer::create(options);
    auto item = MediaItem::withURL((dir_ / "short.wav").string());
    int endings = 0;
    auto endObserver = NotificationCenter::defaultCenter().addObserver(
        MediaItem::DidPlayToEndTimeNotification, item.get(), [&](const platform::Notification&) { ++endings; });
    player->setRate(1);
    player->replaceCurrentItem(item);
    // Nothing the engine says is read meanwhile: its load, its start and its
    // end all wait for the same turn. (On a slow machine the end may come
    // after the item is ready; the test then shows nothing, and still passes.)
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(waitUntil([&] { return endings > 0; }))
        << "status " << static_cast<int>(item->status()) << ", played to " << player->currentTime().value_or(-1);
    EXPECT_EQ(item->status(), MediaItemStatus::ReadyToPlay);
    loop().runUntil([] { return false; }, 300ms);
    EXPECT_EQ(endings, 1);
}

struct RefusalCase {
    const char* name;
    bool hasDelegate;
    bool declines;
};

class MpvRefusalTest : public MpvMediaPlayerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(MpvRefusalTest, customScheme_nobodyServes_itemFails) {
    auto player = makePlayer();
    auto delegate = std::make_shared<ByteServingDelegate>(wav_);
    delegate->declines = GetParam().declines;
    auto asset = MediaAsset::withURL("streaming://127.0.0.1/refused.wav");
    if (GetParam().hasDelegate)
        asset->resourceLoader().setDelegate(delegate);
    auto item = MediaItem::withAsset(asset);
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitForStatus(item, MediaItemStatus::Failed));
    EXPECT_EQ(item->error()->code, MediaItem::LoadingFailed);
}

INSTANTIATE_TEST_SUITE_P(Delegates, MpvRefusalTest,
                         ::testing::Values(RefusalCase{"NoDelegate", false, false},
                                           RefusalCase{"DelegateDeclines", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Asset values ----

TEST_F(MpvMediaPlayerTest, assetDuration_loadsThroughDelegate) {
    auto delegate = std::make_shared<ByteServingDelegate>(wav_);
    auto asset = MediaAsset::withURL("streaming://127.0.0.1/tone.wav");
    asset->resourceLoader().setDelegate(delegate);
    int completions = 0;
    asset->loadValuesAsynchronously({MediaAsset::DurationKey}, [&] { ++completions; });
    EXPECT_EQ(asset->statusOfValue(MediaAsset::DurationKey), platform::AssetValueStatus::Loading);
    asset->loadValuesAsynchronously({MediaAsset::DurationKey}, [&] { ++completions; });
    ASSERT_TRUE(waitUntil([&] { return completions == 2; }));
    EXPECT_EQ(asset->statusOfValue(MediaAsset::DurationKey), platform::AssetValueStatus::Loaded);
    ASSERT_TRUE(asset->duration().has_value());
    EXPECT_NEAR(*asset->duration(), ToneSeconds, 0.15);
    EXPECT_NE(delegate->received.front()->contentInformationRequest(), nullptr);

    // Loaded values answer on a later turn without loading again.
    const auto requests = delegate->received.size();
    asset->loadValuesAsynchronously({MediaAsset::DurationKey}, [&] { ++completions; });
    EXPECT_EQ(completions, 2);
    ASSERT_TRUE(waitUntil([&] { return completions == 3; }));
    EXPECT_EQ(delegate->received.size(), requests);
}

TEST_F(MpvMediaPlayerTest, assetDuration_unservedAsset_fails) {
    auto asset = MediaAsset::withURL("streaming://127.0.0.1/nobody.wav");
    bool done = false;
    asset->loadValuesAsynchronously({MediaAsset::DurationKey}, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(asset->statusOfValue(MediaAsset::DurationKey), platform::AssetValueStatus::Failed);
    EXPECT_TRUE(asset->loadError().has_value());
    EXPECT_FALSE(asset->duration().has_value());
}

} // namespace
} // namespace quoravel::test
