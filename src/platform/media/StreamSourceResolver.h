#pragma once

#include "platform/foundation/Clock.h"
#include "platform/media/HlsPlaylist.h"
#include "platform/net/HttpTask.h"
#include "platform/net/HttpTaskDelegate.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

class HttpSession;
class Url;

// Finds, through the program's HTTP session, what the media engine is to
// open for a network item, before the engine asks for anything. The engine's
// own HTTP (FFmpeg's) follows no redirect, since it could not be held to TLS
// on one; the session follows them by its own rules (https only, plain HTTP
// refused, TLS verified):
//
// - The item's URL is fetched. A body that is not an HLS playlist is left
//   there (the transfer is cut) and the engine opens the address the URL
//   led to. A body in gzip or deflate coding is decoded first, asked for or
//   not (stores that keep objects compressed send them so whatever the
//   request says); one that does not decode, stops inside its coding or
//   decodes past the size allowed is no playlist that can be read, and the
//   item is not opened.
// - A master playlist's variant with the highest bandwidth is fetched in its
//   place (one with alternative renditions is left to the engine).
// - A complete media playlist (EXT-X-ENDLIST) is handed over as it was read, with
//   the address it came from, for the player to serve the engine; nothing
//   it names is asked for here (each entry is fetched when the engine
//   reaches it, see SegmentRelay).
// - A live playlist (one that is read again as it grows) is left to the
//   engine, whose segments may then not redirect; so is one longer than
//   `maxPlaylistBytes`.
// - A redirect to plain HTTP anywhere on the way refuses the item; the
//   plain-HTTP address is never asked for.
//
// At most two requests (a master and its variant), each bounded in time and
// size. Main thread only. The completion runs once, on a later turn, unless
// the resolver is cancelled first; a resolver released meanwhile stops too.
class StreamSourceResolver final : public std::enable_shared_from_this<StreamSourceResolver> {
public:
    struct Source {
        enum class Kind {
            // Open `url`: where the item's URL led (the URL itself when the
            // session could not tell).
            Url,
            // Serve `playlist`, a complete media playlist as it was read
            // from `url` (which its relative entries are relative to).
            Playlist,
            // Open nothing; `refusal` says why.
            Refused,
            // Open nothing: the body came in a coding that could not be
            // read (see above); `refusal` says why.
            Unreadable,
        };
        Kind kind = Kind::Url;
        std::string url;
        std::optional<HlsPlaylist> playlist;
        std::string refusal;
        // Url only: the session read a playlist there that is left to the
        // engine (a live one, a master none of whose variants it read in its
        // place, one too long to read). Otherwise the session found no
        // playlist at `url`, and the engine is to find none there either.
        bool playlistLeftToEngine = false;
        // And it is a master, whose playlists the engine chooses among.
        bool masterLeftToEngine = false;

        static Source at(std::string url) { return {Kind::Url, std::move(url), {}, {}}; }
        static Source leftToEngine(std::string url, bool master = false) {
            return {Kind::Url, std::move(url), {}, {}, true, master};
        }
        static Source refused(std::string why) { return {Kind::Refused, {}, {}, std::move(why)}; }
        static Source unreadable(std::string why) { return {Kind::Unreadable, {}, {}, std::move(why)}; }
    };
    struct Options {
        // Each request's time-out.
        Duration timeout = std::chrono::seconds(30);
        // A longer playlist is left to the engine; a coded one longer
        // than this, as it came or decoded, is unreadable.
        std::size_t maxPlaylistBytes = 16 * 1024 * 1024;
    };

    static std::shared_ptr<StreamSourceResolver> start(HttpSession& session, std::string url, Options options,
                                                       std::function<void(Source)> completion);
    ~StreamSourceResolver();
    void cancel();

private:
    class Fetch;
    struct Fetched;

    StreamSourceResolver(HttpSession& session, std::string url, Options options,
                         std::function<void(Source)> completion);
    void fetchPlaylist(const std::string& url, std::function<void(StreamSourceResolver&, Fetched)> then);
    void tookItem(Fetched fetched);
    void tookVariant(const std::string& masterUrl, Fetched fetched);
    void tookMediaPlaylist(HlsPlaylist playlist, const std::string& playlistUrl, const std::string& fallbackUrl);
    void finish(Source source);

    HttpSession& session_;
    const std::string url_;
    const Options options_;
    std::function<void(Source)> completion_;
    bool done_ = false;
    std::shared_ptr<Fetch> fetch_;
};

} // namespace quoravel::platform
