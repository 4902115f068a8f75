#include "platform/media/HlsPlaylist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quoravel::test {
namespace {

using platform::HlsPlaylist;
using Kind = HlsPlaylist::ReferenceKind;

// The places the engine fetches from are found wherever a playlist writes
// them (a quoted attribute holding a comma, Windows line ends, a sequence
// that does not start at 0), and a rewrite changes those places only.
TEST(HlsPlaylistTest, mediaPlaylist_referencesFoundAndRewrittenInPlace) {
    const std::string text = "#EXTM3U\r\n"
                             "#EXT-X-TARGETDURATION:10\r\n"
                             "#EXT-X-MEDIA-SEQUENCE:7\r\n"
                             "#EXT-X-KEY:METHOD=AES-128,URI=\"keys/a,b.key\",IV=0x1\r\n"
                             "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\r\n"
                             "# a comment, not a segment\r\n"
                             "#EXTINF:9.5,\r\n"
                             "seg7.ts\r\n"
                             "#EXTINF: 10 ,title, with a comma\r\n"
                             "  https://cdn.example/seg8.ts?token=x  \r\n"
                             "#EXTINF:-1,\r\n"
                             "seg9.ts\r\n"
                             "#EXT-X-ENDLIST\r\n";
    auto playlist = HlsPlaylist::parse(text);
    ASSERT_TRUE(playlist);
    EXPECT_FALSE(playlist->isMaster());
    EXPECT_TRUE(playlist->isComplete());
    struct Expected {
        Kind kind;
        std::string tag;
        std::string uri;
        std::int64_t sequence;
        // Its EXTINF, by which it is placed in time (0 for an unreadable one).
        double duration;
    };
    const std::vector<Expected> expected = {
        {Kind::Attribute, "EXT-X-KEY", "keys/a,b.key", -1, 0},
        {Kind::Attribute, "EXT-X-MAP", "init.mp4", -1, 0},
        {Kind::Segment, "", "seg7.ts", 7, 9.5},
        {Kind::Segment, "", "https://cdn.example/seg8.ts?token=x", 8, 10},
        {Kind::Segment, "", "seg9.ts", 9, 0},
    };
    ASSERT_EQ(playlist->references().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& found = playlist->references()[i];
        EXPECT_EQ(found.kind, expected[i].kind);
        EXPECT_EQ(found.tag, expected[i].tag);
        EXPECT_EQ(found.uri, expected[i].uri);
        EXPECT_EQ(found.sequence, expected[i].sequence);
        EXPECT_EQ(found.duration, expected[i].duration);
        EXPECT_EQ(text.substr(found.offset, found.uri.size()), found.uri);
    }
    EXPECT_EQ(playlist->rewritten([](const HlsPlaylist::Reference& r) { return "https://h/" + r.uri; }),
              "#EXTM3U\r\n"
              "#EXT-X-TARGETDURATION:10\r\n"
              "#EXT-X-MEDIA-SEQUENCE:7\r\n"
              "#EXT-X-KEY:METHOD=AES-128,URI=\"https://h/keys/a,b.key\",IV=0x1\r\n"
              "#EXT-X-MAP:URI=\"https://h/init.mp4\",BYTERANGE=\"720@0\"\r\n"
              "# a comment, not a segment\r\n"
              "#EXTINF:9.5,\r\n"
              "https://h/seg7.ts\r\n"
              "#EXTINF: 10 ,title, with a comma\r\n"
              "  https://h/https://cdn.example/seg8.ts?token=x  \r\n"
              "#EXTINF:-1,\r\n"
              "https://h/seg9.ts\r\n"
              "#EXT-X-ENDLIST\r\n");

    // Without its end tag the playlist is live: read again as it grows.
    const std::string live = text.substr(0, text.find("#EXT-X-ENDLIST"));
    ASSERT_TRUE(HlsPlaylist::parse(live));
    EXPECT_FALSE(HlsPlaylist::parse(live)->isComplete());
}

TEST(HlsPlaylistTest, masterPlaylist_variantsWithBandwidthAndRenditions) {
    auto playlist = HlsPlaylist::parse("#EXTM3U\n"
                                       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x, y\",URI=\"alt/a.m3u8\"\n"
                                       "#EXT-X-STREAM-INF:CODECS=\"mp4a.40.2,mp4a.40.5\",BANDWIDTH=64000\n"
                                       "low/index.m3u8\n"
                                       "#EXT-X-STREAM-INF:BANDWIDTH=128000,AUDIO=\"a\"\n"
                                       "high/index.m3u8\n");
    ASSERT_TRUE(playlist);
    EXPECT_TRUE(playlist->isMaster());
    const auto& references = playlist->references();
    ASSERT_EQ(references.size(), 3u);
    EXPECT_EQ(references[0].kind, Kind::Attribute);
    EXPECT_EQ(references[0].tag, "EXT-X-MEDIA");
    EXPECT_EQ(references[0].uri, "alt/a.m3u8");
    EXPECT_EQ(references[1].kind, Kind::Variant);
    EXPECT_EQ(references[1].uri, "low/index.m3u8");
    EXPECT_EQ(references[1].bandwidth, 64000);
    EXPECT_EQ(references[2].uri, "high/index.m3u8");
    EXPECT_EQ(references[2].bandwidth, 128000);
}

TEST(HlsPlaylistTest, notAPlaylist_isNone) {
    for (const char* text : {"", "RIFF....WAVEfmt ", "#EXTM3Uplus\n", "<html>#EXTM3U</html>"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(HlsPlaylist::parse(text));
    }
    EXPECT_TRUE(HlsPlaylist::startsPlaylist("#EXTM3U \r\n#EXT"));
    EXPECT_FALSE(HlsPlaylist::startsPlaylist("ID3\x04"));
}

} // namespace
} // namespace quoravel::test
