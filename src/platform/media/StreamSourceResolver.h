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
// refused, TLS verified), so the engine is only ever given addresses that
// answer without one:
//
// - The item's URL is fetched. A body that is not an HLS playlist is left
//   there (the transfer is cut) and the engine opens the address the URL
//   led to.
// - A master playlist's variant with the highest bandwidth is fetched in its
//   place (one with alternative renditions is left to the engine).
// - A complete media playlist (EXT-X-ENDLIST) has each distinct https
//   address it names (segments, keys, initialisation sections) asked for
//   one byte, a few at a time in playlist order, and the engine gets a copy
//   in which every entry is the absolute address it finally led to. An
//   address that fails for another reason (404, TLS, no answer) is kept, so
//   the engine meets the failure when it gets there and the item fails then.
//   The addresses are the ones met at load: a CDN's signed address that
//   expires before its segment plays fails that segment.
// - A live playlist (one that is read again as it grows) is left to the
//   engine, whose segments may then not redirect.
// - A redirect to plain HTTP anywhere on the way refuses the item; the
//   plain-HTTP address is never asked for.
//
// Main thread only. The completion runs once, on a later turn, unless the
// resolver is cancelled first; a resolver released meanwhile stops too.
class StreamSourceResolver final : public std::enable_shared_from_this<StreamSourceResolver> {
public:
    struct Source {
        enum class Kind {
            // Open `url`: where the item's URL led (the URL itself when the
            // session could not tell).
            Url,
            // Open `playlist`, a media playlist whose entries are absolute.
            Playlist,
            // Open nothing; `refusal` says why.
            Refused,
        };
        Kind kind = Kind::Url;
        std::string url;
        std::string playlist;
        std::string refusal;
        // Why the session could not reach a segment of `playlist`, by its
        // media sequence number.
        std::map<std::int64_t, std::string> brokenSegments;

        static Source at(std::string url) { return {Kind::Url, std::move(url), {}, {}, {}}; }
        static Source refused(std::string why) { return {Kind::Refused, {}, {}, std::move(why), {}}; }
    };
    struct Options {
        // Each request's time-out.
        Duration timeout = std::chrono::seconds(30);
        // One-byte requests under way at once.
        std::size_t parallelRequests = 8;
        // A longer playlist is left to the engine.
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
    void resolveEntries(HlsPlaylist playlist, const std::string& playlistUrl, const std::string& fallbackUrl);
    void sendProbes();
    void finishEntries();
    void finish(Source source);

    HttpSession& session_;
    const std::string url_;
    const Options options_;
    std::function<void(Source)> completion_;
    bool done_ = false;
    std::shared_ptr<Fetch> fetch_;

    // The media playlist whose entries are being resolved.
    std::optional<HlsPlaylist> playlist_;
    std::string playlistUrl_;
    std::string fallbackUrl_;
    // Each reference's absolute address (empty when it has none).
    std::vector<std::string> absolute_;
    // The distinct https addresses to ask, in playlist order, and where
    // each led.
    std::vector<std::string> toProbe_;
    std::map<std::string, std::string> ledTo_;
    // Why asking one failed.
    std::map<std::string, std::string> failedBecause_;
    std::size_t nextProbe_ = 0;
    std::map<std::uint64_t, std::shared_ptr<HttpTask>> probes_;
};

} // namespace quoravel::platform
