// What the engine meets on paths the program does not read for it: a
// playlist it is left (a master it reads itself, one too long for the
// program to read) whose segment or key can't be had, and an address the
// program found no playlist at that gives the engine one. Each fails the
// item, named; none passes for played to its end. What is left to the
// engine by design still plays.

#include "EngineSteps.h"
#include "ToneShow.h"
#include "PlayedItem.h"
#include "TestDelegates.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaItem.h"
#include "platform/media/MpvMediaPlayer.h"
#include "platform/net/UserAgent.h"
#include "support/GeneratedAudio.h"
#include "support/LoopbackServer.h"
#include "support/NginxServer.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>
#include <mpv/client.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;
using platform::MediaItem;
using platform::MediaItemStatus;
using platform::MpvMediaPlayer;

constexpr int ShowSeconds = 12;
// The program reads a longer playlist no further (StreamSourceResolver).
constexpr std::size_t ProgramsPlaylistLimit = 16 * 1024 * 1024;

// `bytes` encrypted as an HLS segment under AES-128: CBC, PKCS#7 padding.
std::string encrypted(const std::string& bytes, const std::string& key, const std::string& iv) {
    std::string out(bytes.size() + 16, '\0');
    auto* context = EVP_CIPHER_CTX_new();
    int length = 0;
    int tail = 0;
    const bool done =
        context &&
        EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
        EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &length,
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) == 1 &&
        EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + length, &tail) == 1;
    EVP_CIPHER_CTX_free(context);
    EXPECT_TRUE(done);
    out.resize(static_cast<std::size_t>(length + tail));
    return out;
}

std::string hex(const std::string& bytes) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// Comment lines that take a playlist past what the program reads: the
// engine reads it and skips them.
std::string paddingPastTheProgramsLimit() {
    const std::string line = "# " + std::string(1021, 'x') + "\n";
    std::string padding;
    padding.reserve(ProgramsPlaylistLimit + 64 * 1024);
    while (padding.size() <= ProgramsPlaylistLimit)
        padding += line;
    return padding;
}

// A twelve-second tone in one-second segments on nginx over HTTPS, played
// as the program plays it (untimed, so it takes moments).
class MpvEngineFailuresTest : public RealRunLoopFixture {
protected:
    void SetUp() override {
        if (!GeneratedAudio::ffmpegAvailable())
            GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
        if (auto reason = NginxServer::unavailableReason())
            GTEST_SKIP() << "nginx can't run here: " << *reason;
        auto show = ToneShow::make(dir_ / "show", ShowSeconds);
        ASSERT_TRUE(show) << show.error().text();
        show_ = std::move(*show);
        ASSERT_GE(show_.segments.size(), static_cast<std::size_t>(ShowSeconds - 1));
        nginx_ = std::make_unique<NginxServer>();
    }

    // The show's segments as "<prefix><name>", but for segment `missing`.
    void putSegments(const std::string& prefix, std::optional<std::size_t> missing = std::nullopt) {
        for (std::size_t i = 0; i < show_.segments.size(); ++i)
            if (i != missing)
                nginx_->put(prefix + show_.segments[i].name, show_.segments[i].bytes);
    }
    // A playlist of the segments put as "<prefix><name>".
    std::string playlistOf(const std::string& prefix,
                           const std::function<std::string(std::size_t)>& before = {}) const {
        return show_.playlist([&](std::size_t i) { return prefix + show_.segments[i].name; }, before);
    }

    using Played = PlayedItem;
    // Plays `url` on a new player until it ends or fails; untimed, so a
    // show takes a moment. The program knows no place in time of what the
    // engine reads for itself, and fails the item when the engine says it
    // went without a part: untimed, the engine may have decoded on past it
    // by the time its word is read, so where that matters it plays in real
    // time.
    Played play(const std::string& url, bool untimed = true, std::chrono::seconds within = 60s,
                std::optional<double> seekTo = std::nullopt) {
        MpvMediaPlayer::Options options;
        options.audioOutput = "null";
        options.untimed = untimed;
        options.loadTimeout = loadTimeout_;
        options.tlsCaPem = readFile(TestCertificates::shared().authorityCertificate());
        return playUntilSettled(*this, MpvMediaPlayer::create(options), url, within, seekTo);
    }

    // Requests the engine made of nginx itself: FFmpeg speaks HTTP/1.1,
    // the program's session (and so the relay) HTTP/2.
    std::size_t enginesOwnRequests() const {
        const std::string log = nginx_->accessLog();
        std::size_t count = 0;
        for (auto at = log.find("HTTP/1.1"); at != std::string::npos; at = log.find("HTTP/1.1", at + 1))
            ++count;
        return count;
    }

    // The load time-out counts the time the program's loop is held.
    std::chrono::seconds loadTimeout_ = 15s;
    SecureSourcesOnly secure_;
    TempDirectory dir_;
    ToneShow show_;
    std::unique_ptr<NginxServer> nginx_;
};

// ---- A master left to the engine ----

struct MasterCase {
    const char* name;
    // The master: its variants and renditions, given the playing variant's
    // playlist ("variant.m3u8").
    const char* master;
};

void PrintTo(const MasterCase& c, std::ostream* out) { *out << c.name; }

class MpvEngineMasterTest : public MpvEngineFailuresTest, public ::testing::WithParamInterface<MasterCase> {};

// The engine plays a variant that is not the first playlist it reads (the
// first could not be read, or a rendition comes first); the variant's
// segment 3 can't be had. The item fails, the segment named as for a
// playlist the program reads; it never passes for played to its end.
TEST_P(MpvEngineMasterTest, variantsSegmentMissing_failsTheItemNamingIt) {
    constexpr std::size_t Missing = 3;
    putSegments("v-", Missing);
    nginx_->put("variant.m3u8", playlistOf("v-"));
    putSegments("r-");
    nginx_->put("rendition.m3u8", playlistOf("r-"));
    nginx_->put("master.m3u8", GetParam().master);
    const auto played = play(nginx_->url("/master.m3u8"), /*untimed=*/false);
    EXPECT_FALSE(played.ended);
    ASSERT_EQ(played.item->status(), MediaItemStatus::Failed) << "played to " << played.furthest;
    EXPECT_EQ(played.item->error()->code, MediaItem::StreamFailed) << played.error();
    EXPECT_NE(played.error().find("segment 3 of the playlist could not be played"), std::string::npos)
        << played.error();
    EXPECT_NE(played.error().find("404"), std::string::npos) << played.error();
    // Only why the segment failed: not what was said of another playlist.
    EXPECT_EQ(played.error().find("missing.m3u8"), std::string::npos) << played.error();
    EXPECT_TRUE(failedBy(played, Missing + 1.5)) << "it played on past the missing segment";
    EXPECT_GT(enginesOwnRequests(), 0u) << "the master was not left to the engine";
}

INSTANTIATE_TEST_SUITE_P(
    Masters, MpvEngineMasterTest,
    ::testing::Values(
        // The program asks for the top variant, gets 404 and leaves the
        // master to the engine, which plays the other.
        MasterCase{"TopVariantMissing", "#EXTM3U\n"
                                        "#EXT-X-STREAM-INF:BANDWIDTH=200000\nmissing.m3u8\n"
                                        "#EXT-X-STREAM-INF:BANDWIDTH=100000\nvariant.m3u8\n"},
        // A rendition listed first (a commentary no variant goes with; the
        // engine plays the variant's own sound).
        MasterCase{"RenditionBeforeTheVariant",
                   "#EXTM3U\n"
                   "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"commentary\",NAME=\"commentary\",DEFAULT=NO,"
                   "AUTOSELECT=NO,URI=\"rendition.m3u8\"\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=100000\nvariant.m3u8\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A key that can't be had ----

// Who reads the playlist: the program (which serves it to the engine,
// every entry through its relay), or the engine itself (too long for the
// program).
enum class Reader { Program, Engine };

struct KeyCase {
    const char* name;
    // The key's address, given nginx's.
    std::string (*uri)(const NginxServer& origin);
    // The first segment under it; the segments before are under a key that
    // is served.
    std::size_t from;
    long code;
    const char* words;
    // In the error too, where given.
    const char* why = nullptr;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class MpvEngineKeyTest : public MpvEngineFailuresTest,
                         public ::testing::WithParamInterface<std::tuple<KeyCase, Reader>> {};

// The segments under a key that can't be had are read as noise and skipped
// by the engine; the item fails instead, the same whoever reads the
// playlist.
TEST_P(MpvEngineKeyTest, keyThatCannotBeHad_failsTheItem_neverEnds) {
    const auto& [c, reader] = GetParam();
    const std::string served = patternBytes(16, 1);
    const std::string unserved = patternBytes(16, 2);
    const std::string iv = patternBytes(16, 3);
    nginx_->put("key.bin", served);
    nginx_->put("short.bin", unserved.substr(0, 8));
    for (std::size_t i = 0; i < show_.segments.size(); ++i)
        nginx_->put("k-" + show_.segments[i].name, encrypted(show_.segments[i].bytes, i < c.from ? served : unserved, iv));
    const std::string ivText = ",IV=0x" + hex(iv) + "\n";
    std::string playlist = playlistOf("k-", [&](std::size_t i) {
        std::string lines;
        if (i == 0 && reader == Reader::Engine)
            lines += paddingPastTheProgramsLimit();
        if (i == 0 && c.from > 0)
            lines += "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"" + ivText;
        if (i == c.from)
            lines += "#EXT-X-KEY:METHOD=AES-128,URI=\"" + c.uri(*nginx_) + "\"" + ivText;
        return lines;
    });
    ASSERT_EQ(playlist.size() > ProgramsPlaylistLimit, reader == Reader::Engine);
    nginx_->put("keyed.m3u8", playlist);
    playlist.clear();

    // The program's relay holds a key's failure until playback reaches the
    // segments under it; the engine's own, when it reads the key.
    const auto played = play(nginx_->url("/keyed.m3u8"), /*untimed=*/reader == Reader::Program);
    EXPECT_FALSE(played.ended);
    ASSERT_EQ(played.item->status(), MediaItemStatus::Failed) << "played to " << played.furthest;
    EXPECT_EQ(played.item->error()->code, c.code) << played.error();
    EXPECT_NE(played.error().find(c.words), std::string::npos) << played.error();
    if (c.why) {
        EXPECT_NE(played.error().find(c.why), std::string::npos) << played.error();
    }
    EXPECT_TRUE(failedBy(played, c.from + (reader == Reader::Program ? 0.5 : 1.5))) << "it played on past the key";
    EXPECT_EQ(enginesOwnRequests() > 0, reader == Reader::Engine) << nginx_->accessLog().substr(0, 2000);
}

std::string keyCaseName(const ::testing::TestParamInfo<std::tuple<KeyCase, Reader>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == Reader::Program ? "_ProgramReads" : "_EngineReads");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MpvEngineKeyTest,
    ::testing::Combine(
        ::testing::Values(
            KeyCase{"Missing", [](const NginxServer&) -> std::string { return "missing.bin"; }, 4,
                    MediaItem::StreamFailed, "a key of the playlist could not be played", "404"},
            KeyCase{"FirstMissing", [](const NginxServer&) -> std::string { return "missing.bin"; }, 0,
                    MediaItem::StreamFailed, "a key of the playlist could not be played", "404"},
            // A scheme FFmpeg's HLS reader opens no key over.
            KeyCase{"OfAnotherProtocol", [](const NginxServer&) -> std::string { return "skd://key"; }, 4,
                    MediaItem::UnsupportedURL,
                    "a key of the playlist is of a protocol the program does not fetch (\"skd\")"},
            // Refused before it is asked for.
            KeyCase{"OnPlainHttp",
                    [](const NginxServer&) {
                        return "http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/key.bin";
                    },
                    4, MediaItem::UnsupportedURL, "which is not played"}),
        ::testing::Values(Reader::Program, Reader::Engine)),
    keyCaseName);

// Shorter than a key, from an origin that answers 200: the engine would
// decrypt with what it had, and the segments under it pass for silence.
INSTANTIATE_TEST_SUITE_P(
    ShortKeys, MpvEngineKeyTest,
    ::testing::Combine(::testing::Values(KeyCase{"Short",
                                                 [](const NginxServer&) -> std::string { return "short.bin"; }, 4,
                                                 MediaItem::StreamFailed,
                                                 "a key of the playlist could not be played (fewer than a key's"}),
                       ::testing::Values(Reader::Program, Reader::Engine)),
    keyCaseName);

// ---- A playlist where the program found none ----

enum class Disguise {
    // The engine's requests (FFmpeg asks for a stream's titles; the
    // session does not) get the playlist; the program's, a WAV file.
    ByWhoAsks,
    // The first request gets the WAV file, every later one the playlist.
    ByWhenAsked,
    // The program's request gets 404.
    NotFoundForTheProgram,
};

class MpvDisguisedPlaylistTest : public MpvEngineFailuresTest, public ::testing::WithParamInterface<Disguise> {};

// The program hands the engine an address as a media file; the engine finds
// a playlist there and would fetch and play its segments itself, none of
// them read by the program. It plays nothing of it: the item fails, saying
// why.
TEST_P(MpvDisguisedPlaylistTest, engineFindsAPlaylist_itemFailsUnplayed) {
    putSegments("d-");
    const std::string playlist = show_.playlist([&](std::size_t i) { return nginx_->url("/d-" + show_.segments[i].name); });
    const std::string wav = GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = 2});
    LoopbackServer origin(TestCertificates::shared().localhostIdentity());
    origin.route("GET", "/show", [&, disguise = GetParam(), asked = std::make_shared<std::atomic<int>>(0)](
                                     const RecordedRequest& request) {
        const bool first = ++*asked == 1;
        const bool engine = request.hasHeader("Icy-MetaData");
        const LoopbackRoute media{.body = wav, .contentType = "audio/wav"};
        const LoopbackRoute hls{.body = playlist, .contentType = "application/vnd.apple.mpegurl"};
        switch (disguise) {
        case Disguise::ByWhoAsks:
            return engine ? hls : media;
        case Disguise::ByWhenAsked:
            return first ? media : hls;
        case Disguise::NotFoundForTheProgram:
            return engine ? hls : LoopbackRoute{.status = 404, .body = "not here"};
        }
        return media;
    });
    const auto played = play(origin.url("/show"));
    EXPECT_FALSE(played.ended);
    ASSERT_EQ(played.item->status(), MediaItemStatus::Failed) << "played to " << played.furthest;
    EXPECT_EQ(played.item->error()->code, MediaItem::LoadingFailed) << played.error();
    EXPECT_NE(played.error().find("the media turned out to be a playlist the program did not read"),
              std::string::npos)
        << played.error();
    EXPECT_FALSE(played.wasReady);
    EXPECT_EQ(played.furthest, 0.0);
    // The engine did open it.
    EXPECT_GE(origin.requestCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Disguises, MpvDisguisedPlaylistTest,
                         ::testing::Values(Disguise::ByWhoAsks, Disguise::ByWhenAsked, Disguise::NotFoundForTheProgram),
                         [](const auto& info) {
                             switch (info.param) {
                             case Disguise::ByWhoAsks:
                                 return std::string("ByWhoAsks");
                             case Disguise::ByWhenAsked:
                                 return std::string("ByWhenAsked");
                             case Disguise::NotFoundForTheProgram:
                                 return std::string("NotFoundForTheProgram");
                             }
                             return std::string();
                         });

// The engine waits in a file it opened until the program has judged what it
// opened. When the question can't even be asked, the file goes on at once
// and plays; the engine is never left waiting there, with every later item
// behind it.
TEST_F(MpvEngineFailuresTest, openedFileUnjudgeable_goesOnAtOnce_andLaterItemsPlay) {
    nginx_->put("tone.wav", GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = 2}));
    MpvMediaPlayer::Options options;
    options.audioOutput = "null";
    options.untimed = true;
    options.loadTimeout = 15s;
    options.tlsCaPem = readFile(TestCertificates::shared().authorityCertificate());
    auto player = MpvMediaPlayer::create(options);
    engineSteps::failFormatAsks(1);
    const auto first = playUntilSettled(*this, player, nginx_->url("/tone.wav"));
    EXPECT_EQ(engineSteps::formatAsksFailed(), 1) << "the program asked nothing of what the engine opened";
    engineSteps::failFormatAsks(0);
    EXPECT_TRUE(first.ended) << first.error();
    const auto second = playUntilSettled(*this, player, nginx_->url("/tone.wav"));
    EXPECT_TRUE(second.ended) << second.error();
}

// ---- What is left to the engine by design ----

// A master none of whose variants the program reads in its place (one with
// alternative renditions, one whose top variant can't be had) and a
// playlist too long for the program to read are the engine's to read; they
// play to their end.
TEST_F(MpvEngineFailuresTest, playlistsLeftToTheEngine_playToTheirEnd) {
    putSegments("p-");
    nginx_->put("variant.m3u8", playlistOf("p-"));
    nginx_->put("alternative.m3u8", playlistOf("p-"));
    nginx_->put("top-missing.m3u8", "#EXTM3U\n"
                                    "#EXT-X-STREAM-INF:BANDWIDTH=200000\nmissing.m3u8\n"
                                    "#EXT-X-STREAM-INF:BANDWIDTH=100000\nvariant.m3u8\n");
    nginx_->put("renditions.m3u8",
                "#EXTM3U\n"
                "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"main\",DEFAULT=YES,AUTOSELECT=YES,URI=\"alternative.m3u8\"\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=100000,AUDIO=\"a\"\nvariant.m3u8\n");
    nginx_->put("long.m3u8", playlistOf("p-", [](std::size_t i) { return i == 0 ? paddingPastTheProgramsLimit() : ""; }));
    for (const char* path : {"/top-missing.m3u8", "/renditions.m3u8", "/long.m3u8"}) {
        SCOPED_TRACE(path);
        const auto before = enginesOwnRequests();
        const auto played = play(nginx_->url(path));
        EXPECT_TRUE(played.ended) << played.error();
        EXPECT_GT(played.furthest, ShowSeconds - 2.0);
        EXPECT_GT(enginesOwnRequests(), before) << "it was not left to the engine";
    }
}

// A live playlist (no end list) is read again and again by the engine: it
// plays on, never taken for a playlist the program did not read.
TEST_F(MpvEngineFailuresTest, livePlaylist_isLeftToTheEngine_andPlays) {
    putSegments("l-");
    std::string live = playlistOf("l-");
    live.erase(live.find("#EXT-X-PLAYLIST-TYPE:VOD\n"), std::string_view("#EXT-X-PLAYLIST-TYPE:VOD\n").size());
    live.erase(live.find("#EXT-X-ENDLIST\n"));
    nginx_->put("live.m3u8", live);
    MpvMediaPlayer::Options options;
    options.audioOutput = "null";
    options.loadTimeout = 15s;
    options.tlsCaPem = readFile(TestCertificates::shared().authorityCertificate());
    auto player = MpvMediaPlayer::create(options);
    auto item = MediaItem::withURL(nginx_->url("/live.m3u8"));
    player->setRate(1);
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitUntil(
        [&] { return item->status() == MediaItemStatus::Failed || player->currentTime().value_or(0) > 1.0; }, 60s));
    EXPECT_NE(item->status(), MediaItemStatus::Failed) << (item->error() ? item->error()->text() : "");
    EXPECT_GT(enginesOwnRequests(), 0u);
    player->replaceCurrentItem(nullptr);
}

// ---- A master's playlists the engine does not play ----

struct RenditionCase {
    const char* name;
    // The master, given "english.m3u8", "french.m3u8" and "variant.m3u8".
    const char* master;
    // Which of "english-", "french-" and "variant-" lacks which segment.
    const char* lacking;
    std::size_t missing;
    // Where it fails: in the words of the error; none when it plays to its end.
    const char* failure = nullptr;
};

void PrintTo(const RenditionCase& c, std::ostream* out) { *out << c.name; }

class MpvEngineRenditionTest : public MpvEngineFailuresTest, public ::testing::WithParamInterface<RenditionCase> {};

// A master `played` with a segment missing from one of its playlists: to its
// end (past `endsAfter`) when there is no `failure`, else failed with words
// naming it and why.
void expectJudged(const PlayedItem& played, const char* failure, double endsAfter) {
    if (!failure) {
        EXPECT_TRUE(played.ended) << played.error();
        EXPECT_NE(played.item->status(), MediaItemStatus::Failed) << played.error();
        EXPECT_GT(played.furthest, endsAfter);
        return;
    }
    EXPECT_FALSE(played.ended);
    ASSERT_EQ(played.item->status(), MediaItemStatus::Failed);
    EXPECT_EQ(played.item->error()->code, MediaItem::StreamFailed) << played.error();
    EXPECT_NE(played.error().find(failure), std::string::npos) << played.error();
    EXPECT_NE(played.error().find("404"), std::string::npos) << played.error();
}

// FFmpeg opens the first segment of each of a master's playlists before the
// engine chooses what it plays, then stops reading the others. A segment
// missing from one it stopped reading is no part of the show: the item
// plays to its end, as a bare player plays it. One missing from the
// playlist it plays still fails the item, named.
TEST_P(MpvEngineRenditionTest, segmentMissing_failsOnlyInThePlaylistThatPlays) {
    const auto& c = GetParam();
    for (const std::string prefix : {"english-", "french-", "variant-"})
        putSegments(prefix, prefix == c.lacking ? std::optional<std::size_t>(c.missing) : std::nullopt);
    nginx_->put("english.m3u8", playlistOf("english-"));
    nginx_->put("french.m3u8", playlistOf("french-"));
    nginx_->put("variant.m3u8", playlistOf("variant-"));
    nginx_->put("master.m3u8", c.master);
    const auto played = play(nginx_->url("/master.m3u8"));
    EXPECT_GT(enginesOwnRequests(), 0u) << "the master was not left to the engine";
    expectJudged(played, c.failure, ShowSeconds - 2.0);
}

constexpr const char* Languages =
    "#EXTM3U\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",LANGUAGE=\"en\",NAME=\"English\",DEFAULT=YES,AUTOSELECT=YES,"
    "URI=\"english.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",LANGUAGE=\"fr\",NAME=\"French\",DEFAULT=NO,AUTOSELECT=NO,"
    "URI=\"french.m3u8\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=100000,AUDIO=\"audio\"\nvariant.m3u8\n";

// A commentary no variant goes with, listed before the variant.
constexpr const char* Commentary =
    "#EXTM3U\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"commentary\",NAME=\"commentary\",DEFAULT=NO,"
    "AUTOSELECT=NO,URI=\"french.m3u8\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=100000\nvariant.m3u8\n";

INSTANTIATE_TEST_SUITE_P(
    Renditions, MpvEngineRenditionTest,
    ::testing::Values(
        // A second language no one chose.
        RenditionCase{"UnusedLanguageLostItsFirst", Languages, "french-", 0},
        RenditionCase{"UnusedLanguageLostItsSecond", Languages, "french-", 1},
        // The variant's own sound, which the chosen language plays in place of.
        RenditionCase{"UnusedVariantSoundLostItsFirst", Languages, "variant-", 0},
        RenditionCase{"UnusedCommentaryLostItsFirst", Commentary, "french-", 0},
        // The language that plays.
        RenditionCase{"ChosenLanguageLacksALaterOne", Languages, "english-", 3,
                      "segment 3 of the playlist could not be played"},
        RenditionCase{"ChosenLanguageLostItsFirst", Languages, "english-", 0,
                      "segment 0 of the playlist could not be played"}),
    [](const auto& info) { return std::string(info.param.name); });

// The item ends before the words that dropped the unused language were
// handed over (their reader held up on a loaded machine): they are read
// before its end is judged, and it played to its end.
TEST_F(MpvEngineFailuresTest, dropReadOnlyAfterTheEnd_stillLetsTheItemEnd) {
    for (const std::string prefix : {"english-", "french-", "variant-"})
        putSegments(prefix, prefix == "french-" ? std::optional<std::size_t>(0) : std::nullopt);
    nginx_->put("english.m3u8", playlistOf("english-"));
    nginx_->put("french.m3u8", playlistOf("french-"));
    nginx_->put("variant.m3u8", playlistOf("variant-"));
    nginx_->put("master.m3u8", Languages);
    engineSteps::holdWordsUntilAskedForAll();
    const auto played = play(nginx_->url("/master.m3u8"));
    EXPECT_EQ(engineSteps::wordsHeldUntilAskedForAll(), 1);
    expectJudged(played, nullptr, ShowSeconds - 2.0);
}

// Words the engine said as it opened the master are lost, its parse's, as
// when they come faster than they are read: which playlists it dropped is
// said after them, and the commentary no variant goes with, which lost its
// first segment, still fails nothing.
TEST_F(MpvEngineFailuresTest, wordsOfTheOpenLost_beforeItsDrops_judgeNothing) {
    for (const std::string prefix : {"french-", "variant-"})
        putSegments(prefix, prefix == "french-" ? std::optional<std::size_t>(0) : std::nullopt);
    nginx_->put("french.m3u8", playlistOf("french-"));
    nginx_->put("variant.m3u8", playlistOf("variant-"));
    nginx_->put("master.m3u8", Commentary);
    engineSteps::loseTheFirstWordsOfTheNextOpen(10000);
    const auto played = play(nginx_->url("/master.m3u8"));
    EXPECT_GT(engineSteps::wordsLost(), 0);
    expectJudged(played, nullptr, ShowSeconds - 2.0);
}

// The language it plays is one segment, lost: the engine never asks for
// another, nor drops the playlist, and the failure held in it fails the
// item when it ends, named, rather than as an item with nothing in it.
TEST_F(MpvEngineFailuresTest, chosenLanguageOfOneSegment_lostIt_failsNamingItAtTheEnd) {
    putSegments("variant-");
    putSegments("french-");
    nginx_->put("english.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                                "#EXTINF:1.0,\ngone-english.ts\n#EXT-X-ENDLIST\n");
    nginx_->put("french.m3u8", playlistOf("french-"));
    nginx_->put("variant.m3u8", playlistOf("variant-"));
    nginx_->put("master.m3u8", Languages);
    const auto played = play(nginx_->url("/master.m3u8"));
    expectJudged(played, "segment 0 of the playlist could not be played", 0);
}

// ---- A master of a long show ----

// `Seconds` in 4-second segments, in three playlists (two languages and
// the variant's own sound), with a program date-time line before every
// segment, as many packagers write them. FFmpeg says a word for each such
// line its parse skips: thousands while it opens the master, and as many
// again at each reload of a live one.
template <int Seconds>
class MasterOfALongShow : public MpvEngineFailuresTest {
protected:
    static constexpr int ShowLength = Seconds;

    static void SetUpTestSuite() {
        if (!GeneratedAudio::ffmpegAvailable())
            return;
        longShowDir_ = new TempDirectory;
        auto made = ToneShow::make(longShowDir_->path() / "long", Seconds, 4);
        if (made)
            longShow_ = new ToneShow(std::move(*made));
    }
    static void TearDownTestSuite() {
        delete longShow_;
        longShow_ = nullptr;
        delete longShowDir_;
        longShowDir_ = nullptr;
    }

    void SetUp() override {
        MpvEngineFailuresTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_NE(longShow_, nullptr) << "the long show could not be made";
        ASSERT_GE(longShow_->segments.size(), static_cast<std::size_t>(Seconds / 4));
        for (const auto& segment : longShow_->segments)
            nginx_->put("long-" + segment.name, segment.bytes);
    }

    // The show's playlist; its segment `missing`, if any, names a file
    // that is not there. With `moreTags`, five more lines the engine skips
    // before each segment, as a packager marking adverts and bit rates
    // writes them.
    static std::string longPlaylist(std::optional<std::size_t> missing, bool live = false, bool moreTags = false) {
        double at = 0;
        std::string text = longShow_->playlist(
            [&](std::size_t i) { return (i == missing ? "gone-" : "long-") + longShow_->segments[i].name; },
            [&](std::size_t i) {
                const auto whole = static_cast<long>(at);
                const auto millis = static_cast<long>((at - static_cast<double>(whole)) * 1000);
                at += longShow_->segments[i].seconds;
                char line[80];
                std::snprintf(line, sizeof line, "#EXT-X-PROGRAM-DATE-TIME:2026-12-18T%02ld:%02ld:%02ld.%03ldZ\n",
                              whole / 3600, whole / 60 % 60, whole % 60, millis);
                if (!moreTags)
                    return std::string(line);
                return std::string(line) + "#EXT-X-BITRATE:32\n#EXT-X-DATERANGE:ID=\"s" + std::to_string(i) +
                       "\",START-DATE=\"2026-12-18T00:00:00Z\"\n#EXT-X-CUE-OUT-CONT:ElapsedTime=" +
                       std::to_string(whole) + ",Duration=3600\n#EXT-OATCLS-SCTE35:/DAlAAAAAAAAAP/wFAUAAAABf+/+\n"
                       "#EXT-X-QUORAVEL-MARK:" +
                       std::to_string(i) + "\n";
            });
        if (live) {
            text.erase(text.find("#EXT-X-PLAYLIST-TYPE:VOD\n"), std::string_view("#EXT-X-PLAYLIST-TYPE:VOD\n").size());
            text.erase(text.find("#EXT-X-ENDLIST\n"));
        }
        return text;
    }

    // The master of two languages, `lacking` ("english.m3u8", the one it
    // plays, or "french.m3u8") without its segment `missing`.
    void putLanguages(const std::string& lacking, std::size_t missing) {
        for (const std::string playlist : {"english.m3u8", "french.m3u8", "variant.m3u8"})
            nginx_->put(playlist, longPlaylist(playlist == lacking ? std::optional<std::size_t>(missing) : std::nullopt));
        nginx_->put("master.m3u8", Languages);
    }

    struct HeardInRealTime {
        std::shared_ptr<MediaItem> item;
        // The clock when its failure was told.
        std::optional<double> failedAt;
        std::string error() const { return item->error() ? item->error()->text() : std::string("no error"); }
    };
    // Plays `url` in real time, as a listener hears it, until the item
    // fails or the clock passes `seconds` (read afresh each time).
    HeardInRealTime hearInRealTime(const std::string& url, double seconds) {
        return hearInRealTime(url, [seconds] { return seconds; });
    }
    HeardInRealTime hearInRealTime(const std::string& url, const std::function<double()>& seconds) {
        MpvMediaPlayer::Options options;
        options.audioOutput = "null";
        options.tlsCaPem = readFile(TestCertificates::shared().authorityCertificate());
        options.loadTimeout = loadTimeout_;
        auto player = MpvMediaPlayer::create(options);
        HeardInRealTime heard{MediaItem::withURL(url)};
        auto status = platform::NotificationCenter::defaultCenter().addObserver(
            MediaItem::StatusDidChangeNotification, heard.item.get(), [&](const platform::Notification&) {
                if (heard.item->status() == MediaItemStatus::Failed)
                    heard.failedAt = player->currentTime();
            });
        player->setRate(1);
        player->replaceCurrentItem(heard.item);
        EXPECT_TRUE(waitUntil(
            [&] {
                return heard.item->status() == MediaItemStatus::Failed ||
                       player->currentTime().value_or(0) > seconds();
            },
            180s));
        player->replaceCurrentItem(nullptr);
        return heard;
    }

    static inline TempDirectory* longShowDir_ = nullptr;
    static inline ToneShow* longShow_ = nullptr;
};

constexpr int LongShowSeconds = 3600;
class MpvLongMasterTest : public MasterOfALongShow<LongShowSeconds> {};

struct LongMasterCase {
    const char* name;
    const char* master;
    // Which of "english.m3u8", "french.m3u8" and "variant.m3u8" lacks which
    // segment.
    const char* lacking;
    std::size_t missing;
    // Where it fails: in the words of the error; none when it plays to its end.
    const char* failure = nullptr;
    // Where the listener goes as soon as it plays; none: it plays the
    // whole hour (every segment over a connection of its own).
    std::optional<double> seekTo = std::nullopt;
    // Six lines the engine skips before each segment rather than one:
    // more than 10,000 in the master's playlists together.
    bool moreTags = false;
};

void PrintTo(const LongMasterCase& c, std::ostream* out) { *out << c.name; }

class MpvLongMasterCaseTest : public MpvLongMasterTest, public ::testing::WithParamInterface<LongMasterCase> {};

// An hour-long master is judged as a short one is: a segment lost from a
// playlist the engine does not play fails nothing, one lost from the
// playlist it plays fails the item, named, however many lines the engine
// skipped in reading them.
TEST_P(MpvLongMasterCaseTest, segmentMissing_failsOnlyInThePlaylistThatPlays) {
    const auto& c = GetParam();
    for (const std::string playlist : {"english.m3u8", "french.m3u8", "variant.m3u8"})
        nginx_->put(playlist, longPlaylist(playlist == c.lacking ? std::optional<std::size_t>(c.missing) : std::nullopt,
                                           /*live=*/false, c.moreTags));
    nginx_->put("master.m3u8", c.master);
    // The program's loop reads nothing while the engine opens the master,
    // as on a loaded machine.
    engineSteps::holdLoopThroughNextOpen();
    const auto played = play(nginx_->url("/master.m3u8"), /*untimed=*/true, 300s, c.seekTo);
    EXPECT_EQ(engineSteps::opensTheLoopWaitedThrough(), 1);
    EXPECT_GT(enginesOwnRequests(), 0u) << "the master was not left to the engine";
    expectJudged(played, c.failure, LongShowSeconds - 10.0);
}

INSTANTIATE_TEST_SUITE_P(
    LongMasters, MpvLongMasterCaseTest,
    ::testing::Values(
        LongMasterCase{"UnusedLanguageLostItsFirst", Languages, "french.m3u8", 0},
        LongMasterCase{"UnusedCommentaryLostItsFirst", Commentary, "french.m3u8", 0, nullptr, LongShowSeconds - 30.0},
        LongMasterCase{"UnusedCommentaryLostItsFirstAmidManyTags", Commentary, "french.m3u8", 0, nullptr,
                       LongShowSeconds - 30.0, /*moreTags=*/true},
        LongMasterCase{"ChosenLanguageLostItsFirstAmidManyTags", Languages, "english.m3u8", 0,
                       "segment 0 of the playlist could not be played", std::nullopt, /*moreTags=*/true},
        LongMasterCase{"ChosenLanguageLostItsFirst", Languages, "english.m3u8", 0,
                       "segment 0 of the playlist could not be played"},
        // Heard up to from a little before it.
        LongMasterCase{"ChosenLanguageLacksAMiddleOne", Languages, "english.m3u8", 450,
                       "segment 450 of the playlist could not be played", 450 * 4 - 30.0}),
    [](const auto& info) { return std::string(info.param.name); });

// A live master is read again and again, every playlist of it whole: its
// unused language, which lost the segment the engine would have started
// it at, fails nothing while the show plays on through its reloads.
TEST_F(MpvLongMasterTest, liveMaster_unusedLanguageLostItsStart_playsOnThroughReloads) {
    // The engine starts a live playlist three segments before its end.
    const std::size_t start = longShow_->segments.size() - 3;
    nginx_->put("english.m3u8", longPlaylist(std::nullopt, /*live=*/true));
    nginx_->put("french.m3u8", longPlaylist(start, /*live=*/true));
    nginx_->put("variant.m3u8", longPlaylist(std::nullopt, /*live=*/true));
    nginx_->put("master.m3u8", Languages);
    MpvMediaPlayer::Options options;
    options.audioOutput = "null";
    options.loadTimeout = 15s;
    options.tlsCaPem = readFile(TestCertificates::shared().authorityCertificate());
    auto player = MpvMediaPlayer::create(options);
    auto item = MediaItem::withURL(nginx_->url("/master.m3u8"));
    player->setRate(1);
    engineSteps::holdLoopThroughNextOpen();
    player->replaceCurrentItem(item);
    const auto readsOfEnglish = [&] {
        const std::string log = nginx_->accessLog();
        std::size_t count = 0;
        for (auto at = log.find("/english.m3u8"); at != std::string::npos; at = log.find("/english.m3u8", at + 1))
            ++count;
        return count;
    };
    // Played on until the playlist it plays was read twice more.
    EXPECT_TRUE(waitUntil(
        [&] { return item->status() == MediaItemStatus::Failed || readsOfEnglish() >= 3; }, 60s));
    EXPECT_NE(item->status(), MediaItemStatus::Failed) << (item->error() ? item->error()->text() : "");
    EXPECT_EQ(engineSteps::opensTheLoopWaitedThrough(), 1);
    EXPECT_GT(player->currentTime().value_or(0), 0.0);
    EXPECT_NE(nginx_->accessLog().find("/gone-"), std::string::npos) << "the lost segment was never asked for";
    player->replaceCurrentItem(nullptr);
}

// The language it plays lost its first segment: the engine asks for its
// next one as soon as it has chosen, and the item fails then, before the
// listener has heard the show play on without it (not at the show's end).
TEST_F(MpvLongMasterTest, chosenLanguageLostItsFirst_failsOnceAskedForAgain_notAtTheEnd) {
    putLanguages("english.m3u8", 0);
    const auto heard = hearInRealTime(nginx_->url("/master.m3u8"), 20.0);
    ASSERT_EQ(heard.item->status(), MediaItemStatus::Failed) << "it played on without its first segment";
    EXPECT_NE(heard.error().find("segment 0 of the playlist could not be played"), std::string::npos) << heard.error();
    EXPECT_LE(heard.failedAt.value_or(0), 10.0);
}

// Words of the choice lost (the engine said them faster than they were
// read): which playlist it dropped can no longer be told, and the failure
// held in one is told at once rather than passing for played or waiting
// for the show's end.
TEST_F(MpvLongMasterTest, wordsOfTheChoiceLost_failWithWhatIsHeld_atOnce) {
    putLanguages("french.m3u8", 0);
    engineSteps::loseWordsThroughTheNextDrop();
    const auto heard = hearInRealTime(nginx_->url("/master.m3u8"), 20.0);
    EXPECT_GT(engineSteps::wordsLost(), 0);
    ASSERT_EQ(heard.item->status(), MediaItemStatus::Failed) << "it played on, the lost words unheeded";
    EXPECT_NE(heard.error().find("segment 0 of the playlist could not be played"), std::string::npos) << heard.error();
    EXPECT_LE(heard.failedAt.value_or(0), 10.0);
}

// ---- A master of a three-hour show, the loop held as it chooses ----

// The program's loop held for 15 s right after the engine opened the
// master, as a loaded machine or a long turn of the interface holds it,
// and on until the engine has said more words than the channel of its
// playlist words keeps (as fast as it reads ahead: on a loaded machine the
// hold ends first). Meanwhile the engine chooses, drops the unused
// language and reads ahead. What it said of its playlists still decides
// the item.
constexpr int ThreeHours = 3 * 3600;
constexpr int LoopHeldSeconds = 15;
constexpr int MoreWordsThanTheChannelKeeps = 12000;
constexpr int LoopHeldAtMostSeconds = 45;
class MpvThreeHourMasterTest : public MasterOfALongShow<ThreeHours> {
protected:
    void SetUp() override {
        MasterOfALongShow::SetUp();
        // The hold counts as loading time.
        loadTimeout_ = 120s;
    }
    static void holdLoopAsItChooses() {
        engineSteps::holdLoopAfterNextPreloadedHook(LoopHeldSeconds, MoreWordsThanTheChannelKeeps,
                                                    LoopHeldAtMostSeconds);
    }
};

TEST_F(MpvThreeHourMasterTest, loopHeldAsItChooses_unusedLanguageLostItsFirst_playsToItsEnd) {
    putLanguages("french.m3u8", 0);
    holdLoopAsItChooses();
    const auto played = play(nginx_->url("/master.m3u8"), /*untimed=*/true, 600s);
    EXPECT_EQ(engineSteps::preloadedHooksTheLoopWasHeldAfter(), 1);
    expectJudged(played, nullptr, ThreeHours - 10.0);
}

TEST_F(MpvThreeHourMasterTest, loopHeldAsItChooses_unusedLanguageLostItsFirst_playsOnInRealTime) {
    putLanguages("french.m3u8", 0);
    holdLoopAsItChooses();
    // The engine played on while the loop was held: heard until five
    // seconds past where the loop went on.
    const auto heard = hearInRealTime(nginx_->url("/master.m3u8"),
                                      [] { return engineSteps::secondsTheLoopWasHeld() + 5.0; });
    EXPECT_EQ(engineSteps::preloadedHooksTheLoopWasHeldAfter(), 1);
    EXPECT_NE(heard.item->status(), MediaItemStatus::Failed) << heard.error();
}

TEST_F(MpvThreeHourMasterTest, loopHeldAsItChooses_chosenLanguageLostItsFirst_failsNamingIt) {
    putLanguages("english.m3u8", 0);
    holdLoopAsItChooses();
    const auto played = play(nginx_->url("/master.m3u8"), /*untimed=*/true, 600s);
    EXPECT_EQ(engineSteps::preloadedHooksTheLoopWasHeldAfter(), 1);
    expectJudged(played, "segment 0 of the playlist could not be played", 0);
}

// ---- An origin that answers only a named agent ----

// Many origins and web firewalls refuse a request that names no agent.
// Every form of show still plays to its end against one, and the origin
// sees the program and its engine name themselves alike.
TEST_F(MpvEngineFailuresTest, originRefusingUnnamedAgents_playsEveryForm_seeingOneAgent) {
    nginx_ = std::make_unique<NginxServer>(NginxServer::Front::direct, NginxServer::Files::asTheyAre,
                                           NginxServer::Agents::namedOnly);
    putSegments("s-");
    nginx_->put("plain.m3u8", playlistOf("s-"));
    const std::string key = patternBytes(16, 1);
    const std::string iv = patternBytes(16, 3);
    nginx_->put("key.bin", key);
    for (std::size_t i = 0; i < show_.segments.size(); ++i)
        nginx_->put("k-" + show_.segments[i].name, encrypted(show_.segments[i].bytes, key, iv));
    nginx_->put("keyed.m3u8", playlistOf("k-", [&](std::size_t i) {
                    return i == 0 ? "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x" + hex(iv) + "\n" : std::string();
                }));
    nginx_->put("variants.m3u8", "#EXTM3U\n"
                                 "#EXT-X-STREAM-INF:BANDWIDTH=200000\nplain.m3u8\n"
                                 "#EXT-X-STREAM-INF:BANDWIDTH=100000\nkeyed.m3u8\n");
    // Left to the engine, which reads it and its playlists itself.
    nginx_->put("renditions.m3u8",
                "#EXTM3U\n"
                "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"main\",DEFAULT=YES,AUTOSELECT=YES,URI=\"keyed.m3u8\"\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=100000,AUDIO=\"a\"\nplain.m3u8\n");
    nginx_->put("tone.wav", GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = 3}));
    for (const char* path : {"/plain.m3u8", "/keyed.m3u8", "/variants.m3u8", "/renditions.m3u8", "/tone.wav"}) {
        SCOPED_TRACE(path);
        const auto played = play(nginx_->url(path));
        EXPECT_TRUE(played.ended) << played.error();
        EXPECT_NE(played.item->status(), MediaItemStatus::Failed) << played.error();
    }
    const std::string log = nginx_->accessLog();
    const std::string agent = "agent=[" + platform::programUserAgent() + "]";
    EXPECT_NE(platform::programUserAgent().find("Quoravel/"), std::string::npos) << platform::programUserAgent();
    std::size_t lines = 0;
    std::istringstream reader(log);
    for (std::string line; std::getline(reader, line); ++lines) {
        EXPECT_NE(line.find(agent), std::string::npos) << line;
        EXPECT_FALSE(line.starts_with("403 ")) << line;
    }
    EXPECT_GT(lines, 3 * show_.segments.size()) << log;
    EXPECT_GT(enginesOwnRequests(), 0u) << "the engine asked for nothing itself";
}

} // namespace
} // namespace quoravel::test
