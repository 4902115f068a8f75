/*
 * Runs log messages through `playlistWordOf` as a table: a message's prefix and text go in, and
 * either a kind with a number or none comes out. Each row is independent, so rows can be added in
 * any order.
 */
#include "platform/media/PlaylistWordReader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quoravel::test {
namespace {

using platform::PlaylistWord;
using Kind = PlaylistWord::Kind;

struct WordCase {
    const char* prefix;
    const char* text;
    // None where the message must be passed over. The Lost row expects 0: the 12 in its text
    // counts skipped messages and is no playlist.
    std::optional<PlaylistWord> word;
};

// FFmpeg's words as the engine hands them on, with its line ends; an
// origin's address may hold anything, the words for a playlist's number
// among it.
TEST(PlaylistWordTest, wordsThatDecide_areToldApartFromEveryOther) {
    // The number must come from after the quoted address: the row with `x, playlist 7.ts` expects
    // 0, where taking the first match would give 7. Digits too long for an integer must give none,
    // not a wrapped value.
    const WordCase cases[] = {
        {"ffmpeg/demuxer", "hls: No longer receiving playlist 1\n", PlaylistWord{Kind::Dropped, 1}},
        {"ffmpeg/demuxer", "hls: No longer receiving playlist 12 ('https://o.example/fr.m3u8')\n",
         PlaylistWord{Kind::Dropped, 12}},
        {"ffmpeg/demuxer", "hls: HLS request for url 'https://o.example/a.ts', offset 0, playlist 2\n",
         PlaylistWord{Kind::Requested, 2}},
        {"ffmpeg/demuxer", "hls: HLS request for url 'https://o.example/x, playlist 7.ts', offset 0, playlist 0\n",
         PlaylistWord{Kind::Requested, 0}},
        {"overflow", "log message buffer overflow: 12 messages skipped\n", PlaylistWord{Kind::Lost, 0}},
        // Not the demuxer's, or not a whole number.
        {"ffmpeg", "hls: No longer receiving playlist 1\n", std::nullopt},
        {"ffmpeg/demuxer", "hls: No longer receiving playlist one\n", std::nullopt},
        {"ffmpeg/demuxer", "hls: No longer receiving playlist \n", std::nullopt},
        {"ffmpeg/demuxer", "hls: HLS request for url 'https://o.example/a.ts', offset 0, playlist 2x\n",
         std::nullopt},
        {"ffmpeg/demuxer", "hls: HLS request for url ', playlist 3", std::nullopt},
        {"ffmpeg/demuxer", "hls: No longer receiving playlist 99999999999999999999999\n", std::nullopt},
        {"ffmpeg/demuxer", "hls: Skip ('#EXT-X-PROGRAM-DATE-TIME:2026-12-18T00:00:00.000Z')\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + ": " + c.text);
        // An empty optional equals only another empty one, so a word wrongly found fails as surely
        // as one missed.
        EXPECT_EQ(platform::playlistWordOf(c.prefix, c.text), c.word);
    }
}

} // namespace
} // namespace quoravel::test
