#include "platform/media/HlsPlaylist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quoravel::test {
namespace {

using platform::HlsPlaylist;
using Kind = HlsPlaylist::EntryKind;

// The playlist written with each address named by what it stands for
// ("segment 0", "key 1", "map 0").
std::string writtenWithNames(const HlsPlaylist& playlist) {
    auto text = playlist.written([](Kind kind, std::size_t index) -> std::optional<std::string> {
        const char* what = kind == Kind::Segment ? "segment " : kind == Kind::Key ? "key " : "map ";
        return what + std::to_string(index);
    });
    return text.value_or("(none)");
}

// What the program reads is what a player reads: segments are the first
// address line after an EXTINF, found wherever a playlist writes them (a
// sequence that does not start at 0, Windows line ends, blanks around an
// address, a key, a section, a byte range), and the copy written from them
// holds those and nothing else, in lines of its own.
TEST(HlsPlaylistTest, mediaPlaylist_readAndWrittenAnew) {
    const std::string text = "#EXTM3U\r\n"
                             "#EXT-X-VERSION:7\r\n"
                             "#EXT-X-TARGETDURATION:10\r\n"
                             "#EXT-X-MEDIA-SEQUENCE:7\r\n"
                             "#EXT-X-PLAYLIST-TYPE:VOD\r\n"
                             "#EXT-X-KEY:METHOD=AES-128,URI=\"keys/a,b.key\",IV=0x000102030405060708090a0b0c0d0e0f\r\n"
                             "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\r\n"
                             "# a comment, not a segment\r\n"
                             "#EXT-X-PROGRAM-DATE-TIME:2024-01-01T00:00:00Z\r\n"
                             "#EXTINF:9.5,\r\n"
                             "#EXT-X-BYTERANGE:1000@720\r\n"
                             "seg7.mp4\r\n"
                             "#EXTINF:10,title, with a comma\r\n"
                             "#EXT-X-BYTERANGE:500\r\n"
                             "  https://cdn.example/seg8.mp4?token=x  \r\n"
                             "#EXT-X-DISCONTINUITY\r\n"
                             "#EXT-X-KEY:METHOD=NONE\r\n"
                             "#EXTINF:4.25,\r\n"
                             "seg9.mp4\r\n"
                             "an-address-without-extinf.mp4\r\n"
                             "#EXT-X-ENDLIST\r\n";
    auto playlist = HlsPlaylist::parse(text);
    ASSERT_TRUE(playlist);
    EXPECT_FALSE(playlist->isMaster());
    EXPECT_TRUE(playlist->isComplete());
    EXPECT_EQ(playlist->firstSequence(), 7);
    EXPECT_EQ(playlist->targetDuration(), 10);
    const auto& segments = playlist->segments();
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].uri, "seg7.mp4");
    EXPECT_EQ(segments[1].uri, "https://cdn.example/seg8.mp4?token=x");
    EXPECT_EQ(segments[2].uri, "seg9.mp4");
    ASSERT_EQ(playlist->keys().size(), 1u);
    EXPECT_EQ(playlist->keys()[0].uri, "keys/a,b.key");
    ASSERT_EQ(playlist->maps().size(), 1u);
    EXPECT_EQ(playlist->maps()[0].uri, "init.mp4");
    EXPECT_EQ(writtenWithNames(*playlist), "#EXTM3U\n"
                                           "#EXT-X-TARGETDURATION:10\n"
                                           "#EXT-X-MEDIA-SEQUENCE:7\n"
                                           "#EXT-X-PLAYLIST-TYPE:VOD\n"
                                           "#EXT-X-KEY:METHOD=AES-128,URI=\"key 0\",IV=0x000102030405060708090a0b0c0d0e0f\n"
                                           "#EXT-X-MAP:URI=\"map 0\",BYTERANGE=\"720@0\"\n"
                                           "#EXTINF:9.5,\n"
                                           "#EXT-X-BYTERANGE:1000@720\n"
                                           "segment 0\n"
                                           "#EXTINF:10,\n"
                                           "#EXT-X-BYTERANGE:500@1720\n"
                                           "segment 1\n"
                                           "#EXT-X-DISCONTINUITY\n"
                                           "#EXT-X-KEY:METHOD=NONE\n"
                                           "#EXTINF:4.25,\n"
                                           "segment 2\n"
                                           "#EXT-X-ENDLIST\n");

    // Without its end tag the playlist is live: read again as it grows.
    const std::string live = text.substr(0, text.find("#EXT-X-ENDLIST"));
    ASSERT_TRUE(HlsPlaylist::parse(live));
    EXPECT_FALSE(HlsPlaylist::parse(live)->isComplete());
}

// Lines end where the engine ends them, attributes are read as it reads
// them, and a tag that names an address this program does not relay is not
// written: each case's copy names exactly the addresses the engine would
// have fetched from the origin's text, and nothing of the rest.
TEST(HlsPlaylistTest, hostileText_readAsTheEngineReadsIt_andNothingElseWritten) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string body; // between "#EXTM3U\n" and "#EXT-X-ENDLIST\n"
        std::vector<std::string> segments;
        std::vector<std::string> keys = {};
        std::vector<std::string> maps = {};
    } cases[] = {
        {"a CR ends the EXTINF line", "#EXTINF:1,\rhttp://evil/a.ts\nseg0.ts\n", {"http://evil/a.ts"}},
        {"a CR ends its title", "#EXTINF:1,title\rhttp://evil/a.ts\nseg0.ts\n", {"http://evil/a.ts"}},
        {"a NUL ends the EXTINF line", "#EXTINF:1,\0http://evil/a.ts\nseg0.ts\n"s, {"http://evil/a.ts"}},
        {"CR LF is one end", "#EXTINF:1,\r\nseg0.ts\r\n\r\n", {"seg0.ts"}},
        {"CR CR is an empty line between", "#EXTINF:1,\r\rseg0.ts\r", {"seg0.ts"}},
        {"an unquoted section address", "#EXT-X-MAP:URI=http://evil/init.mp4\n#EXTINF:1,\nseg0.ts\n", {"seg0.ts"},
         {}, {"http://evil/init.mp4"}},
        {"an unquoted key address", "#EXT-X-KEY:METHOD=AES-128,URI=http://evil/k,IV=0x1\n#EXTINF:1,\nseg0.ts\n",
         {"seg0.ts"}, {"http://evil/k"}},
        {"of two key addresses the last", "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",URI=\"http://evil/k\"\n#EXTINF:1,\ns.ts\n",
         {"s.ts"}, {"http://evil/k"}},
        {"a backslash in a quoted value takes the next character",
         "#EXT-X-KEY:METHOD=AES-128,URI=\"k\\\",URI=http://evil/k\"\n#EXTINF:1,\ns.ts\n", {"s.ts"},
         {"k\",URI=http://evil/k"}},
        {"a name with a blank in it is another name", "#EXT-X-KEY:METHOD=AES-128,X URI=\"http://evil/k\",URI=k\n"
                                                      "#EXTINF:1,\ns.ts\n",
         {"s.ts"}, {"k"}},
        {"a rendition is not written", "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"a\",URI=\"http://evil/a.m3u8\"\n"
                                       "#EXTINF:1,\ns.ts\n",
         {"s.ts"}},
        {"nor an I-frame playlist, a session key, a preload hint",
         "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"http://evil/i.m3u8\"\n"
         "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"http://evil/k\"\n"
         "#EXT-X-PRELOAD-HINT:TYPE=PART,URI=\"http://evil/p.ts\"\n#EXTINF:1,\ns.ts\n",
         {"s.ts"}},
        {"an address without EXTINF is no segment", "http://evil/a.ts\n#EXTINF:1,\ns.ts\nhttp://evil/b.ts\n", {"s.ts"}},
        {"a tag's name is matched whole and in its case", "#extinf:1,\nhttp://evil/a.ts\n#EXTINFO:1,\nhttp://evil/b.ts\n"
                                                          "#EXT-X-KEY METHOD=AES-128,URI=\"http://evil/k\"\n"
                                                          "#EXTINF:1,\ns.ts\n",
         {"s.ts"}},
        {"a key of another method is none", "#EXT-X-KEY:METHOD=AES-256,URI=\"http://evil/k\"\n#EXTINF:1,\ns.ts\n",
         {"s.ts"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto playlist = HlsPlaylist::parse("#EXTM3U\n" + c.body + "#EXT-X-ENDLIST\n");
        ASSERT_TRUE(playlist);
        std::vector<std::string> segments, keys, maps;
        for (const auto& segment : playlist->segments())
            segments.push_back(segment.uri);
        EXPECT_EQ(segments, c.segments);
        auto text = playlist->written([&](Kind kind, std::size_t index) -> std::optional<std::string> {
            if (kind == Kind::Key)
                keys.push_back(playlist->keys()[index].uri.value_or("(none)"));
            if (kind == Kind::Map)
                maps.push_back(playlist->maps()[index].uri.value_or("(none)"));
            return "relayed";
        });
        ASSERT_TRUE(text);
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(maps, c.maps);
        // Whatever reads the copy finds only what was written.
        EXPECT_EQ(text->find("evil"), std::string::npos) << *text;
        EXPECT_EQ(text->find('\r'), std::string::npos);
        EXPECT_EQ(text->find('\0'), std::string::npos);
    }
}

// An EXTINF is read as the engine reads it (a leading number, as atof
// reads one); where that gives no usable length, the segment is taken to be
// as long as the target duration, and every segment's place in time
// follows the one before.
TEST(HlsPlaylistTest, extinf_readAsTheEngineReadsIt_unusableOnesTakeTheTargetDuration) {
    struct Case {
        const char* extinf;
        double seconds;
    } cases[] = {
        {"9.009,", 9.009},   {"10", 10},         {"+10,", 10},        {"10s,", 10},      {" 4.5,title", 4.5},
        {"1e1,", 10},        {"0x1p2,", 4},      {".5,", 0.5},        {"-1,", 6},        {"0,", 6},
        {"0.0001,", 6},      {"nan,", 6},        {"inf,", 6},         {"1e300,", 6},     {"abc,", 6},
        {",", 6},            {"+-3,", 6},        {"86400,", 86400},   {"86401,", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extinf);
        auto playlist = HlsPlaylist::parse(std::string("#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:") + c.extinf +
                                           "\ns.ts\n#EXT-X-ENDLIST\n");
        ASSERT_TRUE(playlist);
        ASSERT_EQ(playlist->segments().size(), 1u);
        EXPECT_DOUBLE_EQ(playlist->segments()[0].duration, c.seconds);
    }
    // Without a target duration: the longest length given.
    auto untargeted = HlsPlaylist::parse("#EXTM3U\n#EXTINF:-1,\na.ts\n#EXTINF:3,\nb.ts\n#EXTINF:2,\nc.ts\n");
    ASSERT_TRUE(untargeted);
    ASSERT_EQ(untargeted->segments().size(), 3u);
    EXPECT_EQ(untargeted->segments()[0].duration, 3);
    // What is written is what was taken: the engine's times are the
    // program's.
    auto odd = HlsPlaylist::parse("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:-1,\na.ts\n#EXTINF:10s,\nb.ts\n");
    ASSERT_TRUE(odd);
    EXPECT_EQ(writtenWithNames(*odd), "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                                      "#EXTINF:2,\nsegment 0\n#EXTINF:10,\nsegment 1\n");
}

// A byte range without an offset follows the one before, as the engine
// reads it; one that reaches past the 64-bit range leaves the next at its
// end rather than wrapping round.
TEST(HlsPlaylistTest, byteRanges_followTheOneBefore_neverWrap) {
    auto playlist = HlsPlaylist::parse("#EXTM3U\n"
                                       "#EXTINF:1,\n#EXT-X-BYTERANGE:100@50\na.ts\n"
                                       "#EXTINF:1,\n#EXT-X-BYTERANGE:10\na.ts\n"
                                       "#EXTINF:1,\nb.ts\n"
                                       "#EXTINF:1,\n#EXT-X-BYTERANGE:9223372036854775807@9223372036854775807\nc.ts\n"
                                       "#EXTINF:1,\n#EXT-X-BYTERANGE:5\nc.ts\n");
    ASSERT_TRUE(playlist);
    const auto& segments = playlist->segments();
    ASSERT_EQ(segments.size(), 5u);
    EXPECT_EQ(segments[0].offset, 50);
    EXPECT_EQ(segments[1].offset, 150);
    EXPECT_EQ(segments[1].length, 10);
    EXPECT_EQ(segments[2].length, -1);
    EXPECT_EQ(segments[4].offset, std::numeric_limits<std::int64_t>::max());
}

TEST(HlsPlaylistTest, masterPlaylist_variantsWithBandwidthAndRenditions) {
    auto playlist = HlsPlaylist::parse("#EXTM3U\n"
                                       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x, y\",URI=\"alt/a.m3u8\"\n"
                                       "#EXT-X-STREAM-INF:CODECS=\"mp4a.40.2,mp4a.40.5\",BANDWIDTH=64000\n"
                                       "low/index.m3u8\n"
                                       "#EXT-X-STREAM-INF:BANDWIDTH=128000,AUDIO=\"a\"\r"
                                       "high/index.m3u8\n");
    ASSERT_TRUE(playlist);
    EXPECT_TRUE(playlist->isMaster());
    EXPECT_TRUE(playlist->hasRenditionPlaylists());
    const auto& variants = playlist->variants();
    ASSERT_EQ(variants.size(), 2u);
    EXPECT_EQ(variants[0].uri, "low/index.m3u8");
    EXPECT_EQ(variants[0].bandwidth, 64000);
    EXPECT_EQ(variants[1].uri, "high/index.m3u8");
    EXPECT_EQ(variants[1].bandwidth, 128000);
    // A rendition carried in the variants' own streams names no playlist.
    auto muxed = HlsPlaylist::parse("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"main\"\n"
                                    "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nv.m3u8\n");
    ASSERT_TRUE(muxed);
    EXPECT_FALSE(muxed->hasRenditionPlaylists());
}

TEST(HlsPlaylistTest, notAPlaylist_isNone) {
    for (const char* text : {"", "RIFF....WAVEfmt ", "#EXTM3Uplus\n", "<html>#EXTM3U</html>", " #EXTM3U\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(HlsPlaylist::parse(text));
    }
    EXPECT_TRUE(HlsPlaylist::startsPlaylist("#EXTM3U \r\n#EXT"));
    EXPECT_TRUE(HlsPlaylist::startsPlaylist("#EXTM3U\r#EXT"));
    EXPECT_TRUE(HlsPlaylist::startsPlaylist(std::string_view("#EXTM3U\0#EXT", 12)));
    EXPECT_FALSE(HlsPlaylist::startsPlaylist("ID3\x04"));
}

// ---- Byte ranges the engine can ask for ----

// A byte range can be asked for as written only when its offset is not
// negative and its end is at most 2^53, past which the engine's offsets are
// no longer exact; one that ends past the 64-bit range (as read, clamped
// or not) is refused, never wrapped round.
TEST(HlsPlaylistTest, byteRangeFits_onlyWhereTheEngineCanAskForIt) {
    constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t End = HlsPlaylist::MaxByteRangeEnd;
    struct Case {
        std::int64_t length;
        std::int64_t offset;
        bool fits;
    } cases[] = {
        {-1, 0, true}, {-1, Max, true}, {0, 0, true}, {100, 0, true}, {100, End - 100, true}, {0, End, true},
        {100, End - 99, false}, {End + 1, 0, false}, {100, -5, false}, {100, Max - 7, false}, {Max, 1, false},
        {Max, Max, false}, {1, Max, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + "@" + std::to_string(c.offset));
        EXPECT_EQ(HlsPlaylist::byteRangeFits(c.length, c.offset), c.fits);
    }
    // As the playlist's reading leaves them.
    auto playlist = HlsPlaylist::parse("#EXTM3U\n"
                                       "#EXTINF:1,\n#EXT-X-BYTERANGE:100@9223372036854775800\na.ts\n"
                                       "#EXTINF:1,\n#EXT-X-BYTERANGE:100@99999999999999999999\na.ts\n"
                                       "#EXTINF:1,\n#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"10@-1\"\n"
                                       "#EXT-X-BYTERANGE:100@0\na.ts\n");
    ASSERT_TRUE(playlist);
    ASSERT_EQ(playlist->segments().size(), 3u);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_FALSE(HlsPlaylist::byteRangeFits(playlist->segments()[i].length, playlist->segments()[i].offset)) << i;
    EXPECT_TRUE(HlsPlaylist::byteRangeFits(playlist->segments()[2].length, playlist->segments()[2].offset));
    ASSERT_EQ(playlist->maps().size(), 1u);
    EXPECT_FALSE(HlsPlaylist::byteRangeFits(playlist->maps()[0].length, playlist->maps()[0].offset));
}

} // namespace
} // namespace quoravel::test
