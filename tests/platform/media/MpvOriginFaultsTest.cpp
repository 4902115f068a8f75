// Origins that answer wrongly in ways that once passed for a show played to
// its end with audio missing, or for another file's bytes: an empty
// segment, a byte range no file can have, a broken transfer with nothing
// to tell its file by, and a playlist sent compressed unasked. Each through
// the real player (libmpv), from nginx where nginx can answer so, else from
// a loopback origin scripted to.

#include "PlayedItem.h"
#include "TestDelegates.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaItem.h"
#include "platform/media/MpvMediaPlayer.h"
#include "support/GeneratedAudio.h"
#include "support/LoopbackServer.h"
#include "support/NginxServer.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <sstream>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;
using platform::MediaItem;
using platform::MediaItemStatus;
using platform::MpvMediaPlayer;

constexpr std::size_t ShowSeconds = 20;

// How many requests of an nginx access log were for `path`.
std::size_t askedFor(const std::string& log, const std::string& path) {
    std::size_t count = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        count += line.ends_with(" uri=" + path);
    return count;
}

class MpvOriginFaultsTest : public RealRunLoopFixture {
protected:
    struct Segment {
        std::string name;
        double seconds = 0;
        std::string bytes;
    };

    void SetUp() override {
        if (!GeneratedAudio::ffmpegAvailable())
            GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
        if (auto reason = NginxServer::unavailableReason())
            GTEST_SKIP() << *reason;
        auto made = GeneratedAudio::oneSecondSegments(dir_ / "show", static_cast<int>(ShowSeconds));
        ASSERT_TRUE(made) << made.error().text();
        for (const auto& segment : *made)
            segments_.push_back({segment.name, segment.seconds, readFile(dir_ / "show" / segment.name)});
        ASSERT_GE(segments_.size(), ShowSeconds - 1);
        nginx_ = std::make_unique<NginxServer>(NginxServer::Front::direct, NginxServer::Files::precompressed);
        for (const auto& segment : segments_)
            nginx_->put(segment.name, segment.bytes);
    }

    // The show's playlist, with `before(i)` written on the line before
    // segment i's address (an EXT-X-BYTERANGE, say).
    std::string playlist(const std::function<std::string(std::size_t)>& before = {}) const {
        std::string text = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            text += "#EXTINF:" + std::to_string(segments_[i].seconds) + ",\n";
            if (before)
                text += before(i);
            text += segments_[i].name + "\n";
        }
        return text + "#EXT-X-ENDLIST\n";
    }

    // Each segment's own file, named whole as a byte range.
    std::string wholeFileRange(std::size_t i) const {
        return "#EXT-X-BYTERANGE:" + std::to_string(segments_[i].bytes.size()) + "@0\n";
    }

    using Played = PlayedItem;
    // Plays `url` as the program would (untimed, so the show takes a
    // moment) until it ends or fails.
    Played play(const std::string& url) {
        MpvMediaPlayer::Options options;
        options.audioOutput = "null";
        options.untimed = true;
        options.loadTimeout = 15s;
        options.tlsCaFile = TestCertificates::shared().authorityCertificate().string();
        return playUntilSettled(*this, MpvMediaPlayer::create(options), url);
    }

    // The item failed, never passed for played to its end, with `code` and
    // each of `words` in its error.
    static void expectFailed(const Played& played, long code, std::initializer_list<std::string> words) {
        EXPECT_FALSE(played.ended) << played.error();
        ASSERT_EQ(played.item->status(), MediaItemStatus::Failed) << "played to " << played.furthest;
        ASSERT_TRUE(played.item->error());
        EXPECT_EQ(played.item->error()->code, code) << played.error();
        for (const auto& word : words)
            EXPECT_NE(played.item->error()->description.find(word), std::string::npos)
                << "\"" << word << "\" not in: " << played.error();
    }

    static void expectPlayedToTheEnd(const Played& played) {
        EXPECT_TRUE(played.ended) << played.error();
        EXPECT_NE(played.item->status(), MediaItemStatus::Failed) << played.error();
        EXPECT_GT(played.furthest, ShowSeconds - 3.0);
    }

    SecureSourcesOnly secure_;
    TempDirectory dir_;
    std::vector<Segment> segments_;
    std::unique_ptr<NginxServer> nginx_;
};

// ---- A segment answered 200 with nothing in it ----

struct EmptySegmentCase {
    const char* name;
    // Each segment named as a byte range of its file, which the engine
    // then asks for.
    bool byteRanges;
};

class MpvEmptySegmentTest : public MpvOriginFaultsTest, public ::testing::WithParamInterface<EmptySegmentCase> {};

// nginx answers an empty file 200 with no body, whatever range the engine
// asked. The engine gets nothing to play where the playlist promised a
// segment (or bytes of it): the item fails there, naming it, as it would
// were the segment missing; everything before it is heard.
TEST_P(MpvEmptySegmentTest, failsTheItemNamingTheSegment) {
    constexpr std::size_t Empty = 12;
    nginx_->put(segments_[Empty].name, "");
    const auto& c = GetParam();
    nginx_->put("index.m3u8", playlist([&](std::size_t i) { return c.byteRanges ? wholeFileRange(i) : ""; }));
    const auto played = play(nginx_->url("/index.m3u8"));
    expectFailed(played, MediaItem::StreamFailed, {"segment 12 of the playlist", "empty"});
    EXPECT_TRUE(played.wasReady);
    EXPECT_TRUE(failedBy(played, Empty + 0.5)) << "it played on past the empty segment";
    EXPECT_GE(askedFor(nginx_->accessLog(), "/" + segments_[Empty].name), 1u) << nginx_->accessLog();
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, MpvEmptySegmentTest,
    ::testing::Values(EmptySegmentCase{"WholeSegmentAsked", false}, EmptySegmentCase{"ByteRangeAsked", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A segment the playlist itself gives no bytes (a byte range of length 0,
// which the engine asks for as the whole file when it starts at 0) wants
// nothing: its empty file is no failure, and the show plays on.
TEST_F(MpvOriginFaultsTest, segmentThePlaylistGivesNoBytes_isNoFailure) {
    constexpr std::size_t Empty = 12;
    nginx_->put(segments_[Empty].name, "");
    nginx_->put("index.m3u8", playlist([&](std::size_t i) {
                    return i == Empty ? std::string("#EXT-X-BYTERANGE:0@0\n") : wholeFileRange(i);
                }));
    expectPlayedToTheEnd(play(nginx_->url("/index.m3u8")));
}

// ---- A byte range no file can have ----

// The engine refuses a whole playlist in which one byte range ends past the
// 64-bit range, naming nothing, and asks for other bytes than one past 2^53
// says; such a range (or one at a negative offset) fails the item before
// anything plays, naming the segment and its range, and nothing of the
// show is asked for.
TEST_F(MpvOriginFaultsTest, byteRangeNoFileCanHave_failsTheItemNamingTheSegment) {
    constexpr std::size_t Bad = 3;
    struct Case {
        const char* range;
    } cases[] = {{"100@9223372036854775800"},
                 {"9223372036854775807@1"},
                 {"100@-5"},
                 // Read as the engine reads it: past the 64-bit range, at its end.
                 {"100@99999999999999999999"},
                 // Past 2^53, which the engine would ask for as other bytes.
                 {"100@9007199254740893"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        nginx_->put("index.m3u8", playlist([&](std::size_t i) {
                        return i == Bad ? "#EXT-X-BYTERANGE:" + std::string(c.range) + "\n" : wholeFileRange(i);
                    }));
        const auto logBefore = nginx_->accessLog().size();
        const auto played = play(nginx_->url("/index.m3u8"));
        expectFailed(played, MediaItem::LoadingFailed, {"segment 3 of the playlist", "byte range"});
        EXPECT_FALSE(played.wasReady);
        const std::string log = nginx_->accessLog().substr(logBefore);
        EXPECT_EQ(askedFor(log, "/index.m3u8"), 1u) << log;
        EXPECT_EQ(log.find("uri=/segment"), std::string::npos) << log;
    }
    // A range that ends at 2^53 is one the engine asks for as written: the
    // copy plays, and the origin is asked for just that range; its 416, on
    // the engine's first ask, fails the item there as a missing segment.
    nginx_->put("index.m3u8", playlist([&](std::size_t i) {
                    return i == Bad ? "#EXT-X-BYTERANGE:100@9007199254740892\n" : wholeFileRange(i);
                }));
    const auto logBefore = nginx_->accessLog().size();
    const auto played = play(nginx_->url("/index.m3u8"));
    EXPECT_TRUE(played.wasReady) << played.error();
    expectFailed(played, MediaItem::StreamFailed, {"segment 3 of the playlist", "HTTP 416"});
    const std::string log = nginx_->accessLog().substr(logBefore);
    EXPECT_TRUE(std::regex_search(
        log, std::regex("bytes=9007199254740892-9007199254740991 [^\n]* uri=/" + segments_[Bad].name + "\n")))
        << log;
}

// A byte range the file does not reach: nginx answers 416, which the engine
// would take for the segment's end and skip. The item fails there, naming
// the segment, as it would were the segment missing.
TEST_F(MpvOriginFaultsTest, byteRangePastItsFilesEnd_failsTheItemNamingTheSegment) {
    constexpr std::size_t Past = 12;
    nginx_->put("index.m3u8", playlist([&](std::size_t i) {
                    return i == Past ? "#EXT-X-BYTERANGE:1000@" + std::to_string(segments_[i].bytes.size() + 5000) + "\n"
                                     : wholeFileRange(i);
                }));
    const auto played = play(nginx_->url("/index.m3u8"));
    expectFailed(played, MediaItem::StreamFailed, {"segment 12 of the playlist", "HTTP 416"});
    EXPECT_TRUE(played.wasReady);
    EXPECT_TRUE(failedBy(played, Past + 0.5)) << "it played on past the missing segment";
}

// ---- The rest of a broken transfer with nothing to tell its file by ----

// An origin of its own, whose segment 12 comes chunked and breaks off
// half-way; asked again, it answers with another file whole, as an origin
// that does no ranges and whose file changed does.
class MpvBrokenTransferTest : public MpvOriginFaultsTest {
protected:
    static constexpr std::size_t Broken = 12;

    void serve(std::vector<std::pair<std::string, std::string>> validators) {
        origin_.route("GET", "/show/index.m3u8",
                      LoopbackRoute{.body = playlist(), .contentType = "application/vnd.apple.mpegurl"});
        for (std::size_t i = 0; i < segments_.size(); ++i)
            if (i != Broken)
                origin_.route("GET", "/show/" + segments_[i].name,
                              LoopbackRoute{.body = segments_[i].bytes, .contentType = "video/mp2t"});
        const std::string first = segments_[Broken].bytes;
        const std::string other = segments_[Broken + 3].bytes;
        origin_.route("GET", "/show/" + segments_[Broken].name,
                      [=, asked = std::make_shared<std::atomic<int>>(0)](const RecordedRequest& request) {
                          if (++*asked == 1)
                              return LoopbackRoute{.headers = validators,
                                                   .body = first,
                                                   .contentType = "video/mp2t",
                                                   .fault = LoopbackRoute::Fault::ResetMidBody,
                                                   .faultAfter = first.size() / 2,
                                                   .chunked = true};
                          // With a validator to ask by, the same file's rest
                          // from the byte asked.
                          const auto range = request.header("Range");
                          if (request.header("If-Range") && range && range->starts_with("bytes=")) {
                              const std::size_t from = std::stoul(range->substr(6));
                              auto part = LoopbackRoute{.status = 206,
                                                        .headers = validators,
                                                        .body = first.substr(from),
                                                        .contentType = "video/mp2t"};
                              part.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                                             std::to_string(first.size() - 1) + "/" +
                                                                             std::to_string(first.size()));
                              return part;
                          }
                          return LoopbackRoute{.body = other,
                                               .contentType = "video/mp2t",
                                               .ranges = LoopbackRoute::Ranges::Ignore,
                                               .chunked = true};
                      });
    }

    std::size_t brokenAsked() const {
        std::size_t count = 0;
        for (const auto& request : origin_.requests())
            count += request.path == "/show/" + segments_[Broken].name;
        return count;
    }

    LoopbackServer origin_{TestCertificates::shared().localhostIdentity()};
};

// Without a length or a validator, nothing tells the rest of the file from
// another's: it is never asked for, and the segment counts as broken.
TEST_F(MpvBrokenTransferTest, noLengthNoValidator_restNeverJoined_itemFailsNamingTheSegment) {
    for (const auto& validators : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {},
             // A weak tag does not tell bytes apart, and can't be asked by.
             {{"ETag", "W/\"v1\""}}}) {
        SCOPED_TRACE(validators.empty() ? "none" : validators[0].second);
        serve(validators);
        const auto askedBefore = brokenAsked();
        const auto played = play(origin_.url("/show/index.m3u8"));
        expectFailed(played, MediaItem::StreamFailed, {"segment 12 of the playlist", "stopped arriving"});
        EXPECT_TRUE(played.wasReady);
        EXPECT_TRUE(failedBy(played, Broken + 0.5)) << "it played on past the broken segment";
        // The relay asked once; whatever the engine asked again was cut
        // as well (never the other file's bytes).
        EXPECT_GE(brokenAsked() - askedBefore, 1u);
    }
}

// With a validator to ask by, the rest is the same file's and the show
// plays to its end, as before.
TEST_F(MpvBrokenTransferTest, withAValidator_restIsJoined_andTheShowPlaysToItsEnd) {
    for (const auto& validators : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {{"ETag", "\"v1\""}}, {{"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}}}) {
        SCOPED_TRACE(validators[0].first);
        serve(validators);
        const auto askedBefore = brokenAsked();
        expectPlayedToTheEnd(play(origin_.url("/show/index.m3u8")));
        EXPECT_GE(brokenAsked() - askedBefore, 2u);
    }
}

// ---- A playlist sent compressed, asked for or not ----

// A store that keeps its objects compressed (nginx's "gzip_static always")
// sends the playlist in gzip whatever the request says: the program reads
// it as any other and relays it; the engine never asks the origin for it.
// A segment sent compressed is passed on as it came, and the engine reads
// it.
TEST_F(MpvOriginFaultsTest, gzipPlaylistFromAStore_isReadAndRelayed) {
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> playlists;
    } cases[] = {
        {"a media playlist", "/index.m3u8", {"/index.m3u8"}},
        {"a master playlist and its variant", "/master.m3u8", {"/master.m3u8", "/index.m3u8"}},
    };
    nginx_->put("index.m3u8.gz", gzipped(playlist()));
    nginx_->put("master.m3u8.gz", gzipped("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000\nindex.m3u8\n"));
    nginx_->put(segments_[5].name + ".gz", gzipped(segments_[5].bytes));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto logBefore = nginx_->accessLog().size();
        expectPlayedToTheEnd(play(nginx_->url(c.path)));
        const std::string log = nginx_->accessLog().substr(logBefore);
        // Asked once each, by the program: the engine read the copy.
        for (const auto& path : c.playlists)
            EXPECT_EQ(askedFor(log, path), 1u) << path << "\n" << log;
        EXPECT_NE(log.find("uri=/" + segments_[5].name), std::string::npos) << log;
    }
}

// Whatever coding a playlist came in, what it decodes to is the playlist;
// one whose coding stops inside, is followed by junk or decodes past the
// size a playlist may have is no playlist that can be read: the item fails
// saying so, and nothing it names is asked for.
TEST_F(MpvOriginFaultsTest, codedPlaylist_readWhenItDecodes_elseTheItemFails) {
    LoopbackServer origin(TestCertificates::shared().localhostIdentity());
    for (const auto& segment : segments_)
        origin.route("GET", "/show/" + segment.name, LoopbackRoute{.body = segment.bytes, .contentType = "video/mp2t"});
    const std::string text = playlist();
    const std::string compressed = gzipped(text);
    std::string huge = text;
    huge.insert(huge.find("#EXT-X-ENDLIST"), std::string(17 * 1024 * 1024, '#') + "\n");
    struct Case {
        const char* name;
        const char* coding;
        std::string body;
        // The words of the item's error; none: it plays to its end.
        std::optional<std::string> failure;
    } cases[] = {
        {"deflate", "deflate", deflated(text), std::nullopt},
        {"gzip named in capitals", "GZIP", compressed, std::nullopt},
        {"gzip twice", "gzip, gzip", gzipped(compressed), std::nullopt},
        {"gzip that stops inside", "gzip", compressed.substr(0, compressed.size() - 20), "stops before its end"},
        {"gzip and junk after it", "gzip", compressed + "junk after the stream", "does not decode"},
        {"deflate and junk after it", "deflate", deflated(text) + "junk", "does not decode"},
        {"gzip that decodes past the limit", "gzip", gzipped(huge), "longer than"},
        {"not gzip at all", "gzip", text, "does not decode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        origin.route("GET", "/show/index.m3u8",
                     LoopbackRoute{.headers = {{"Content-Encoding", c.coding}},
                                   .body = c.body,
                                   .contentType = "application/vnd.apple.mpegurl"});
        const auto askedBefore = origin.requestCount();
        const auto played = play(origin.url("/show/index.m3u8"));
        if (!c.failure) {
            expectPlayedToTheEnd(played);
            // Asked once, by the program: the engine read the copy.
            const auto asked = origin.requests();
            EXPECT_EQ(std::count_if(asked.begin() + static_cast<std::ptrdiff_t>(askedBefore), asked.end(),
                                    [](const RecordedRequest& request) { return request.path == "/show/index.m3u8"; }),
                      1);
            continue;
        }
        expectFailed(played, MediaItem::LoadingFailed, {"could not be read", *c.failure});
        EXPECT_EQ(origin.requestCount() - askedBefore, 1u) << "more was asked than the playlist";
    }
}

} // namespace
} // namespace quoravel::test
