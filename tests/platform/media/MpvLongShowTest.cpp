// A listener of long shows: the next setwave loaded while the last one still
// reads ahead, a missing segment far ahead heard up to, segments of every
// name, and the engine's words kept to the item they are about.

#include "ToneShow.h"
#include "TestDelegates.h"

#include "devsupport/Ffmpeg.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaItem.h"
#include "platform/media/MpvMediaPlayer.h"
#include "support/ConnectionChurn.h"
#include "support/GeneratedAudio.h"
#include "support/LoopbackServer.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtimes count what their allocators hand out.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>
#include <sstream>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;
using platform::MediaItem;
using platform::MediaItemStatus;
using platform::MpvMediaPlayer;

// The inodes of this process's TCP sockets connected to `port` on
// loopback: the HTTP session's kept-alive connections to an origin, which
// its pool bounds.
std::set<std::string> socketsTo(int port) {
    std::set<std::string> inodes;
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (remote.size() > 5 && remote.substr(remote.size() - 5) == wanted)
            inodes.insert(inode);
    }
    return inodes;
}

// Open files other than kept-alive connections to `port`.
std::size_t openFilesBesidesConnectionsTo(int port) {
    const auto kept = socketsTo(port);
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:[", 0) == 0 && kept.count(target.substr(8, target.size() - 9)))
            continue;
        ++count;
    }
    return count;
}

// The loopback ports this process listens on.
std::set<int> portsListenedOn() {
    std::set<std::string> own;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:[", 0) == 0)
            own.insert(target.substr(8, target.size() - 9));
    }
    std::set<int> ports;
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // "0A" is LISTEN.
        if (state == "0A" && own.count(inode) && local.starts_with("0100007F:"))
            ports.insert(std::stoi(local.substr(9), nullptr, 16));
    }
    return ports;
}

// What each open file is, for a message.
std::string openFiles() {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        text += " " + entry.path().filename().string() + "->" + std::filesystem::read_symlink(entry.path(), error).string();
    }
    return text;
}

std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// A five-minute show on an HTTPS origin whose every segment redirects to a
// CDN (a second HTTPS origin) that answers each after `cdnDelay`, so that a
// playing item's read-ahead is always under way.
class MpvLongShowTest : public RealRunLoopFixture {
protected:
    static constexpr int ShowSeconds = 300;

    void SetUp() override {
        if (!GeneratedAudio::ffmpegAvailable())
            GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
        auto made = ToneShow::make(dir_ / "show", ShowSeconds);
        ASSERT_TRUE(made) << made.error().text();
        show_ = std::move(*made);
        ASSERT_GE(show_.segments.size(), static_cast<std::size_t>(ShowSeconds - 1));
        serve("/show/", [](std::size_t) { return Answer::Served; });
        // The next setwave: another show, and the same as MP3.
        origin_.route("GET", "/next/index.m3u8",
                      LoopbackRoute{.body = show_.playlist([](std::size_t i) { return "n" + std::to_string(i) + ".ts"; }),
                                    .contentType = "application/vnd.apple.mpegurl"});
        for (std::size_t i = 0; i < show_.segments.size(); ++i)
            origin_.route("GET", "/next/n" + std::to_string(i) + ".ts",
                          LoopbackRoute{.body = show_.segments[i].bytes, .contentType = "video/mp2t"});
        auto mp3 = devsupport::Ffmpeg::run({"-f", "lavfi", "-i", "sine=frequency=660:duration=20", "-c:a", "libmp3lame",
                                            "-b:a", "64k", (dir_ / "next.mp3").string()});
        ASSERT_TRUE(mp3) << mp3.error();
        origin_.route("GET", "/next.mp3", LoopbackRoute{.body = readFile(dir_ / "next.mp3"), .contentType = "audio/mpeg"});
    }

    enum class Answer { Served, Missing, FailsOnce };

    // The show under `prefix`, segment `i` answered as `answer(i)` says;
    // its playlist names the `count` segments from `first` (all: the whole
    // show).
    void serve(const std::string& prefix, const std::function<Answer(std::size_t)>& answer, std::size_t first = 0,
               std::size_t count = SIZE_MAX) {
        count = std::min(count, show_.segments.size() - first);
        ToneShow part;
        part.segments.assign(show_.segments.begin() + static_cast<std::ptrdiff_t>(first),
                             show_.segments.begin() + static_cast<std::ptrdiff_t>(first + count));
        origin_.route("GET", prefix + "index.m3u8",
                      LoopbackRoute{.body = part.playlist([&](std::size_t i) { return part.segments[i].name; }),
                                    .contentType = "application/vnd.apple.mpegurl"});
        for (std::size_t i = first; i < first + count; ++i) {
            const auto& segment = show_.segments[i];
            origin_.route("GET", prefix + segment.name,
                          LoopbackRoute{.status = 302, .headers = {{"Location", cdn_.url(prefix + segment.name) + "?sig=1"}}});
            const LoopbackRoute bytes{.body = segment.bytes, .contentType = "video/mp2t", .delay = cdnDelay_};
            switch (answer(i)) {
            case Answer::Served:
                cdn_.route("GET", prefix + segment.name, bytes);
                break;
            case Answer::Missing:
                cdn_.route("GET", prefix + segment.name, LoopbackRoute{.status = 404, .body = "gone"});
                break;
            case Answer::FailsOnce:
                cdn_.route("GET", prefix + segment.name, [bytes, asked = std::make_shared<std::atomic<int>>(0)](const RecordedRequest&) {
                    return ++*asked == 1 ? LoopbackRoute{.status = 503, .body = "busy"} : bytes;
                });
                break;
            }
        }
    }

    // Untimed, it plays as fast as it decodes, so a long show takes moments.
    std::shared_ptr<MpvMediaPlayer> makePlayer(bool untimed = false,
                                               std::chrono::seconds loadTimeout = std::chrono::seconds(30)) {
        MpvMediaPlayer::Options options;
        options.audioOutput = "null";
        options.untimed = untimed;
        options.loadTimeout = loadTimeout;
        options.tlsCaPem = readFile(TestCertificates::shared().authorityCertificate());
        return MpvMediaPlayer::create(options);
    }

    // The highest segment of the show under `prefix` the CDN was asked for.
    long furthestAsked(const std::string& prefix) const {
        long furthest = -1;
        for (const auto& request : cdn_.requests())
            if (request.path.starts_with(prefix + "segment"))
                furthest = std::max(furthest, std::stol(request.path.substr(prefix.size() + 7, 4)));
        return furthest;
    }

    // Runs the loop until `over` holds, as long as `progress` keeps
    // growing: fails only once it has not grown for `stall`. Work paced by
    // the processor (an untimed show) takes what it takes on a slow
    // machine; only a stop is a failure.
    bool waitWhileAdvancing(const std::function<bool()>& over, const std::function<double()>& progress,
                            platform::Duration stall) {
        double last = progress();
        auto since = std::chrono::steady_clock::now();
        while (!loop().runUntil(over, 1s)) {
            if (const double now = progress(); now > last) {
                last = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > scaledDeadline(stall)) {
                ADD_FAILURE() << "no progress for " << std::chrono::duration_cast<std::chrono::seconds>(stall).count()
                              << " s (scaled for the sanitizer), or the test's time ran out; at " << last;
                return false;
            }
        }
        return true;
    }

    std::string errorText(const std::shared_ptr<MediaItem>& item) const {
        return item->error() ? item->error()->text() : std::string("no error");
    }

    TempDirectory dir_;
    ToneShow show_;
    std::chrono::milliseconds cdnDelay_{60};
    LoopbackServer origin_{TestCertificates::shared().localhostIdentity()};
    LoopbackServer cdn_{TestCertificates::shared().localhostIdentity()};
};

// The listener goes to the next setwave while the one playing still reads
// ahead (next, skip, a pick from the queue): whatever the engine still says
// of the last one's segments, cut off by the change, the next one plays.
TEST_F(MpvLongShowTest, nextItemWhileTheLastReadsAhead_plays) {
    SecureSourcesOnly secure;
    auto player = makePlayer();
    player->setRate(1);
    struct Next {
        const char* name;
        std::string url;
    } nexts[] = {
        {"another show", origin_.url("/next/index.m3u8")},
        {"the same show again", origin_.url("/show/index.m3u8")},
        {"an MP3", origin_.url("/next.mp3")},
    };
    for (const auto& next : nexts) {
        SCOPED_TRACE(next.name);
        auto first = MediaItem::withURL(origin_.url("/show/index.m3u8"));
        player->replaceCurrentItem(first);
        const auto askedBefore = cdn_.requestCount();
        // A few seconds in, with segments still being fetched ahead of it.
        ASSERT_TRUE(waitUntil([&] {
            return player->currentTime().value_or(0) > 2.0 || first->status() == MediaItemStatus::Failed;
        }, 60s)) << errorText(first);
        ASSERT_NE(first->status(), MediaItemStatus::Failed) << errorText(first);
        ASSERT_TRUE(waitUntil([&] { return cdn_.requestCount() > askedBefore + 8; }, 60s));
        ASSERT_LT(furthestAsked("/show/"), ShowSeconds - 10) << "the whole show was read before the change";

        auto item = MediaItem::withURL(next.url);
        bool failed = false;
        auto watch = platform::NotificationCenter::defaultCenter().addObserver(
            MediaItem::StatusDidChangeNotification, item.get(),
            [&](const platform::Notification&) { failed = failed || item->status() == MediaItemStatus::Failed; });
        player->replaceCurrentItem(item);
        ASSERT_TRUE(waitUntil([&] {
            return failed || (item->status() == MediaItemStatus::ReadyToPlay && player->currentTime().value_or(0) > 1.0);
        }, 60s)) << errorText(item);
        EXPECT_FALSE(failed) << errorText(item);
        // And it goes on playing.
        loop().runUntil([] { return false; }, 500ms);
        EXPECT_NE(item->status(), MediaItemStatus::Failed) << errorText(item);
    }
    player->replaceCurrentItem(nullptr);
}

// A segment far ahead that can't be had is found by the read-ahead long
// before it plays: everything before it is heard, and the item fails only
// when playback reaches it, naming it.
TEST_F(MpvLongShowTest, missingSegmentFarAhead_isHeardUpTo_thenFailsTheItem) {
    SecureSourcesOnly secure;
    constexpr std::size_t Missing = 60;
    serve("/gap/", [](std::size_t i) { return i == Missing ? Answer::Missing : Answer::Served; });
    cdnDelay_ = 0ms;
    auto player = makePlayer();
    player->setRate(1);
    auto item = MediaItem::withURL(origin_.url("/gap/index.m3u8"));
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitUntil([&] { return cdn_.lastRequest("/gap/segment0060.ts").has_value(); }, 60s))
        << "the read-ahead never reached the missing segment; " << errorText(item);
    // Read ahead past it, the engine has said it could not have it.
    ASSERT_TRUE(waitUntil([&] { return furthestAsked("/gap/") > static_cast<long>(Missing) + 3; }, 60s));
    loop().runUntil([] { return false; }, 300ms);
    EXPECT_NE(item->status(), MediaItemStatus::Failed) << errorText(item);
    EXPECT_LT(player->currentTime().value_or(0), 30.0);

    // Played on up to it: it fails there, not before.
    std::optional<bool> landed;
    player->seek(Missing - 3.0, [&](bool finished) { landed = finished; });
    ASSERT_TRUE(waitUntil([&] { return landed.has_value(); }));
    double furthest = 0;
    ASSERT_TRUE(waitUntil([&] {
        if (item->status() != MediaItemStatus::Failed)
            furthest = std::max(furthest, player->currentTime().value_or(0));
        return item->status() == MediaItemStatus::Failed;
    }, 60s)) << "played to " << furthest;
    EXPECT_GT(furthest, Missing - 1.0);
    EXPECT_LT(furthest, Missing + 1.5);
    EXPECT_EQ(item->error()->code, MediaItem::StreamFailed);
    EXPECT_NE(item->error()->description.find("segment 60 of the playlist"), std::string::npos) << errorText(item);
    EXPECT_NE(item->error()->description.find("404"), std::string::npos) << errorText(item);
}

// A segment that fails once (a busy CDN) is asked again and plays; the item
// plays to its end. A hundred seconds of the show, five of them busy.
TEST_F(MpvLongShowTest, segmentThatFailsOnce_isAskedAgain_andTheShowPlaysOn) {
    SecureSourcesOnly secure;
    serve("/busy/", [](std::size_t i) { return i % 20 == 3 ? Answer::FailsOnce : Answer::Served; }, 0, 100);
    cdnDelay_ = 0ms;
    auto player = makePlayer(/*untimed=*/true);
    player->setRate(1);
    auto item = MediaItem::withURL(origin_.url("/busy/index.m3u8"));
    bool ended = false;
    auto end = platform::NotificationCenter::defaultCenter().addObserver(
        MediaItem::DidPlayToEndTimeNotification, item.get(), [&](const platform::Notification&) { ended = true; });
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitUntil([&] { return ended || item->status() == MediaItemStatus::Failed; }, 120s));
    EXPECT_TRUE(ended) << errorText(item);
}

// Another local process opens connections to the segment relay's port as
// fast as it can, says nothing on them and keeps its newest 200 open, the
// whole time a show plays from a slow CDN: every segment is fetched, in
// order, and the show plays to its end, while the relay's thread spends on
// the churn no more than a small multiple of what the churn itself costs.
// The engine's connections were closed, their requests unread, as the
// longest waiting, and the item failed at the first segment lost so.
// One show beside one churn: the churn takes a processor of its own, and
// several side by side in the test runner's shards would take the machine's.
TEST_F(MpvLongShowTest, connectionsChurnedToTheRelay_neverKeepASegmentOut) {
    SecureSourcesOnly secure;
    const std::size_t first = 0;
    const std::size_t count = show_.segments.size();
    serve("/churn/", [](std::size_t) { return Answer::Served; });
    auto player = makePlayer(/*untimed=*/true);
    player->setRate(1);
    const auto portsBefore = portsListenedOn();
    auto item = MediaItem::withURL(origin_.url("/churn/index.m3u8"));
    bool ended = false;
    auto end = platform::NotificationCenter::defaultCenter().addObserver(
        MediaItem::DidPlayToEndTimeNotification, item.get(), [&](const platform::Notification&) { ended = true; });
    player->replaceCurrentItem(item);
    // The relay listens once the playlist is served.
    std::vector<int> relayPorts;
    ASSERT_TRUE(waitUntil([&] {
        relayPorts.clear();
        for (int port : portsListenedOn())
            if (!portsBefore.contains(port))
                relayPorts.push_back(port);
        return !relayPorts.empty() || item->status() == MediaItemStatus::Failed;
    }, 60s)) << errorText(item);
    ASSERT_EQ(relayPorts.size(), 1u);
    const long relayThread = threadNamed("segment-relay");
    ASSERT_GT(relayThread, 0);
    const auto relayBefore = threadCpuTime(relayThread);
    ConnectionChurn churn(relayPorts[0], 200);
    // Untimed beside the churn, the show goes as fast as the processors
    // let it: on a loaded machine several times as long as on a quiet one.
    const bool over = waitWhileAdvancing([&] { return ended || item->status() == MediaItemStatus::Failed; },
                                         [&] { return player->currentTime().value_or(0); }, 30s);
    const auto relayCpu = threadCpuTime(relayThread) - relayBefore;
    churn.stop();
    ASSERT_TRUE(over);
    EXPECT_TRUE(ended) << errorText(item);
    EXPECT_NE(item->status(), MediaItemStatus::Failed) << errorText(item);
    std::vector<long> order;
    for (const auto& request : cdn_.requests())
        if (request.path.starts_with("/churn/segment")) {
            const long number = std::stol(request.path.substr(14, 4));
            if (order.empty() || order.back() != number)
                order.push_back(number);
        }
    std::vector<long> expected(count);
    std::iota(expected.begin(), expected.end(), static_cast<long>(first));
    EXPECT_EQ(order, expected);
    const auto milliseconds = [](auto duration) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    };
    std::printf("churn: %zu connections opened; CPU of the churning thread %lld ms, of the relay's %lld ms\n",
                churn.opened(), static_cast<long long>(milliseconds(churn.cpuTime())),
                static_cast<long long>(milliseconds(relayCpu)));
    EXPECT_GT(churn.opened(), 2000u) << "the churn hardly ran";
    // Accepting a connection, and closing it when its peer does or to make
    // room, costs about what opening and closing it does.
    EXPECT_LT(relayCpu, 3 * churn.cpuTime() + 1s);
    player->replaceCurrentItem(nullptr);
}

// Segments named with any character a playlist's URI may carry, escaped or
// not, of any length, with a query: each plays, as they did when the engine
// fetched them itself.
TEST_F(MpvLongShowTest, segmentsOfEveryName_play) {
    SecureSourcesOnly secure;
    const std::string longName(300, 'x');
    struct Case {
        const char* name;
        // The playlist's URI of segment i, and the path the origin gets.
        std::function<std::string(std::size_t)> uri;
        std::function<std::string(std::size_t)> path;
    } cases[] = {
        {"a tilde", [](std::size_t i) { return "seg~" + std::to_string(i) + ".ts"; },
         [](std::size_t i) { return "seg~" + std::to_string(i) + ".ts"; }},
        {"an escaped space", [](std::size_t i) { return "seg%20" + std::to_string(i) + ".ts"; },
         [](std::size_t i) { return "seg " + std::to_string(i) + ".ts"; }},
        {"a long name", [&](std::size_t i) { return longName + std::to_string(i) + ".ts"; },
         [&](std::size_t i) { return longName + std::to_string(i) + ".ts"; }},
        {"a query with dots", [](std::size_t i) { return "seg" + std::to_string(i) + ".ts?sig=a.b&x=~1"; },
         [](std::size_t i) { return "seg" + std::to_string(i) + ".ts"; }},
        {"escaped UTF-8 and capitals", [](std::size_t i) { return "%C3%A9t%C3%A9" + std::to_string(i) + ".TS"; },
         [](std::size_t i) { return "\xC3\xA9t\xC3\xA9" + std::to_string(i) + ".TS"; }},
    };
    auto player = makePlayer(/*untimed=*/true);
    constexpr std::size_t Segments = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
        for (std::size_t i = 0; i < Segments; ++i) {
            text += "#EXTINF:" + std::to_string(show_.segments[i].seconds) + ",\n" + c.uri(i) + "\n";
            origin_.route("GET", "/names/" + c.path(i),
                          LoopbackRoute{.body = show_.segments[i].bytes, .contentType = "video/mp2t"});
        }
        origin_.route("GET", "/names/index.m3u8",
                      LoopbackRoute{.body = text + "#EXT-X-ENDLIST\n", .contentType = "application/vnd.apple.mpegurl"});
        auto item = MediaItem::withURL(origin_.url("/names/index.m3u8"));
        bool ended = false;
        auto end = platform::NotificationCenter::defaultCenter().addObserver(
            MediaItem::DidPlayToEndTimeNotification, item.get(), [&](const platform::Notification&) { ended = true; });
        player->replaceCurrentItem(item);
        // The engine pauses at the last item's end.
        player->setRate(1);
        ASSERT_TRUE(waitUntil([&] { return ended || item->status() == MediaItemStatus::Failed; }, 60s));
        EXPECT_TRUE(ended) << errorText(item);
        EXPECT_NEAR(item->duration().value_or(0), 4.0, 0.5);
    }
}

// What the engine says of a segment quotes the address it read it from; the
// item's error names the segment instead, never the relay's address.
TEST_F(MpvLongShowTest, engineWordsQuotingARelayAddress_nameTheSegmentInstead) {
    SecureSourcesOnly secure;
    // No extension: the engine refuses the segment by its address.
    origin_.route("GET", "/bare/segment", LoopbackRoute{.body = show_.segments[0].bytes, .contentType = "video/mp2t"});
    origin_.route("GET", "/bare/index.m3u8",
                  LoopbackRoute{.body = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\nsegment\n#EXT-X-ENDLIST\n",
                                .contentType = "application/vnd.apple.mpegurl"});
    auto player = makePlayer();
    auto item = MediaItem::withURL(origin_.url("/bare/index.m3u8"));
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitUntil([&] { return item->status() == MediaItemStatus::Failed; }, 60s));
    const std::string text = errorText(item);
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("segment 0 of the playlist"), std::string::npos) << text;
}

// FFmpeg reaches the relay past `http_proxy` only where `no_proxy` names its
// address as FFmpeg reads the list.
TEST(MpvNoProxyTest, relayAddressCoveredOnlyAsFfmpegReadsTheList) {
    struct Case {
        const char* list;
        bool covered;
    } cases[] = {
        {"", false},
        {"127.0.0.10", false},
        {"127.0.0.1", true},
        {"example.com,127.0.0.1", true},
        {" example.com , 127.0.0.1 ", true},
        {"127.0.0.1:8080", false},
        {"*", true},
        {"0.0.1", true}, // a suffix after a dot, as FFmpeg takes a domain
        {"27.0.0.1", false},
        {"localhost", false},
        {"127.0.0.100,127.0.0.10", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(MpvMediaPlayer::noProxyCovers(c.list, "127.0.0.1"), c.covered);
    }
}

// Bytes the program holds on its heap now (the sanitizers' allocators
// count them; else glibc's).
std::size_t heapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A playlist of a hundred thousand segments, played again and again,
// leaves the program with the memory, threads and open files it had: each
// item's parts go with it.
TEST_F(MpvLongShowTest, hugePlaylistPlayedAgainAndAgain_leavesNothingBehind) {
    SecureSourcesOnly secure;
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (std::size_t i = 0; i < 100000; ++i)
        text += "#EXTINF:1.0,\n" + show_.segments[i % 4].name + "\n";
    text += "#EXT-X-ENDLIST\n";
    origin_.route("GET", "/huge/index.m3u8", LoopbackRoute{.body = std::move(text), .contentType = "application/vnd.apple.mpegurl"});
    for (std::size_t i = 0; i < 4; ++i)
        origin_.route("GET", "/huge/" + show_.segments[i].name,
                      LoopbackRoute{.body = show_.segments[i].bytes, .contentType = "video/mp2t"});
    // The engine reads all hundred thousand entries before it is ready, which
    // under ThreadSanitizer on a loaded machine once took past the usual
    // 30 s; what is tested here is what each play leaves behind.
    auto player = makePlayer(false, 120s);
    player->setRate(1);
    const auto play = [&] {
        auto item = MediaItem::withURL(origin_.url("/huge/index.m3u8"));
        player->replaceCurrentItem(item);
        EXPECT_TRUE(waitUntil([&] {
            return item->status() == MediaItemStatus::Failed ||
                   (item->status() == MediaItemStatus::ReadyToPlay && player->currentTime().value_or(0) > 0.5);
        }, 120s)) << errorText(item);
        EXPECT_NE(item->status(), MediaItemStatus::Failed) << errorText(item);
        player->replaceCurrentItem(nullptr);
        loop().runUntil([] { return false; }, 300ms);
    };
    // The first play makes what lasts (the session's worker, the engine's
    // threads, the relay).
    play();
    const auto heap = heapBytesInUse();
    const auto threads = threadCount();
    // The session may keep a connection to the origin open between plays,
    // or not, as its pool and the server decide; nothing else may stay.
    const auto files = openFilesBesidesConnectionsTo(origin_.port());
    const auto filesText = openFiles();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        play();
    }
    EXPECT_TRUE(waitUntil([&] {
        return threadCount() <= threads && openFilesBesidesConnectionsTo(origin_.port()) <= files &&
               heapBytesInUse() < heap + 8 * 1024 * 1024;
    }, 10s)) << threadCount() << " threads (were " << threads << "), " << openFilesBesidesConnectionsTo(origin_.port())
             << " open files besides connections to the origin (were "
             << files << "), " << heapBytesInUse() / 1024 << " KB on the heap (was " << heap / 1024 << ")"
             << "\nopen files now:" << openFiles() << "\nwere:" << filesText;
}

} // namespace
} // namespace quoravel::test
