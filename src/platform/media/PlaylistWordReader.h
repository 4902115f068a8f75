#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct mpv_handle;

namespace quoravel::platform {

// What FFmpeg's HLS demuxer says of one of a master's playlists: it stopped
// reading it ("No longer receiving playlist <p>", at its verbose level, with
// the playlist's address after it when said at a segment's end), or it asks
// for one of its segments ("HLS request for url '<address>', offset <o>,
// playlist <p>", at its debug level). Lost: the channel's buffer overflowed,
// and words went unread.
struct PlaylistWord {
    enum class Kind { Dropped, Requested, Lost };
    Kind kind = Kind::Lost;
    std::size_t playlist = 0;
    friend auto operator<=>(const PlaylistWord&, const PlaylistWord&) = default;
};

// The word `text` of the engine's part `prefix`, when it is one of those.
std::optional<PlaylistWord> playlistWordOf(std::string_view prefix, std::string_view text);

// Reads one channel of the engine's words on a thread of its own, as the
// engine says them, so that however long the program's loop is held none is
// lost to the channel's bounded buffer. It keeps only what decides
// something: a playlist's drop, a request of one of its segments, and a
// loss, each once until taken (the first word of a playlist is the one that
// decides; a later one like it adds nothing). The channel is the reader's
// to wait on: no wake-up callback of the program's may be set on it.
//
// Made, taken from and ended on the program's loop. `wordsWaiting` is
// called on the reader's thread when words come to be kept while none was:
// it hands the loop a take.
class PlaylistWordReader {
public:
    PlaylistWordReader(mpv_handle* channel, std::function<void()> wordsWaiting);
    ~PlaylistWordReader();
    PlaylistWordReader(const PlaylistWordReader&) = delete;
    PlaylistWordReader& operator=(const PlaylistWordReader&) = delete;

    // The words kept so far, in the order said.
    std::vector<PlaylistWord> take();
    // The same once every word the channel had at the call has been read:
    // the loop waits for one pass of the reader over the channel's buffer,
    // which never waits on the engine or the loop.
    std::vector<PlaylistWord> takeAllSaid();

private:
    void read();
    void keep(const PlaylistWord& word);

    mpv_handle* channel_;
    std::function<void()> wordsWaiting_;
    std::mutex mutex_;
    std::condition_variable passDone_;
    std::vector<PlaylistWord> kept_;
    std::set<PlaylistWord> keptOnce_;
    // Passes asked for by takeAllSaid, and the last one the reader finished.
    std::uint64_t passesAsked_ = 0;
    std::uint64_t passesDone_ = 0;
    bool ending_ = false;
    // The channel is shut: the reader reads no more.
    bool shut_ = false;
    std::thread thread_;
};

} // namespace quoravel::platform
