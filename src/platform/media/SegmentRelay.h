#pragma once

#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quoravel::platform {

class HttpSession;
class RunLoop;

// Hands the media engine, over HTTP on 127.0.0.1 only, the segments, keys
// and initialisation sections of a streamed playlist, each fetched through
// the program's HTTP session only when the engine asks for it (redirects
// followed then, by the session's rules: https only, TLS verified, plain
// HTTP refused before it is asked), its bytes passed on as they arrive, the
// engine's byte range passed on with it.
//
// The engine can reach nothing else through it: every address it hands out
// sits under a path of 128 random bits, made afresh for each set (`reset`),
// and names one entry of the current set; anything else gets 404. A transfer
// holds at most `bufferBytes` the engine has not taken (the fetch waits
// meanwhile), so a reply that ignores the engine's range is read only as far
// as the engine reads, never whole.
//
// No peer can hold it up, and no other user's process can keep the engine
// out: one thread of its own serves every connection from one event loop
// over non-blocking sockets; a connection that the kernel knows to come from
// another user's process (`LoopbackPeerUser`) is closed at once, unread, and
// takes no place; any other has `requestTimeout` from its accept to send its
// whole request head, and a head already there when it is accepted is read
// then; at most `maxWaitingConnections` may be waiting for theirs (a new one
// past that closes the one that waited longest of those that have sent
// nothing, or, when every one has sent something, of those; one that has
// sent nothing has two seconds to begin before it can be closed so, with up
// to four times the places taken meanwhile), and only a request that named a
// current address takes one of the `maxConnections` places. So a flood from
// a process of the program's own user, which could end the program anyway,
// can still push out the engine's connection when the engine is slow to
// write its request; where the kernel can't tell whose a connection is, it
// is taken as such a process's.
//
// The rest of a body that broke off is asked "If-Range" the first reply's
// validator (its strong ETag, else its Last-Modified), and is taken only
// when it is that file's: from the byte asked, of the same total size and
// validators; anything else cuts the engine's reply. The request for the
// rest is itself asked once more after a transient failure before its
// reply, as the first request is. When the first reply gave neither a
// validator nor the file's size, the rest is not asked for.
// A reply with nothing in it, where the engine asked for bytes, fails the
// entry as a missing one does.
//
// Made, used and released on the main thread. Its thread never runs the
// caller's code: it posts to the main loop, bound to a weak reference, and
// takes the main thread's word through a mailbox. The fetches and every
// report run on the main loop.
class SegmentRelay final : public std::enable_shared_from_this<SegmentRelay> {
public:
    struct Options {
        // Each fetch's time-out, as the session takes it.
        Duration timeout = std::chrono::seconds(30);
        // Bytes fetched ahead of the engine per transfer; the fetch is
        // suspended past them and resumed once half have been written.
        std::size_t bufferBytes = 512 * 1024;
        // Requests served at once: only requests that named a current
        // address count. One past them gets 503.
        std::size_t maxConnections = 8;
        // For a connection to send its whole request head, from its accept
        // (not per read).
        Duration requestTimeout = std::chrono::seconds(5);
        // Connections yet to send a whole head; past it the one waiting
        // longest is closed, of those silent so far before any other (one
        // silent for less than two seconds only past four times
        // as many).
        std::size_t maxWaitingConnections = 64;
        // Before a transient failure (a 5xx, a connection that could not be
        // made or broke, a time-out) is asked once more.
        Duration retryDelay = std::chrono::seconds(1);
    };

    // What became of a fetch of one entry, reported on the main loop, only
    // for the current set.
    struct Report {
        // The entry, numbered by `address` in call order since the last
        // reset (0, 1, ...).
        std::size_t index = 0;
        // Its name as handed to `address` ("segment 12 of the playlist").
        std::string entry;
        // False: a fetch of it began to arrive (a 2xx head), so any earlier
        // failure of it no longer stands.
        bool failed = false;
        // When failed: "<entry> could not be played (HTTP 404)" and the
        // like; never a URL's user-info, never a relay address.
        std::string description;
        // Led to plain HTTP or another protocol the program does not fetch.
        bool refused = false;
        // Broke off after its first bytes went to the engine (and again
        // when asked once more).
        bool broken = false;
    };

    static Result<std::shared_ptr<SegmentRelay>> start(HttpSession& session, Options options);
    // Closes every connection at once, joins its thread and cancels every
    // fetch; it never waits on a peer.
    ~SegmentRelay();
    SegmentRelay(const SegmentRelay&) = delete;
    SegmentRelay& operator=(const SegmentRelay&) = delete;

    // Begins a new set under a new random path: earlier addresses get 404
    // from now on, every connection open now is closed at once (its fetch
    // cancelled), no report of the earlier set reaches the handler, even one
    // already posted, and the earlier set's entries are freed.
    void reset();
    // The address the engine is to read `url` (absolute) from; `name` says
    // what it is, for reports. It ends in the entry's extension, when it has
    // one of letters and digits, and in nothing else of its name:
    // "http://127.0.0.1:<port>/<token>/<index>/s.<ext>", or ".../<index>/s".
    // `empty`: the playlist gives the entry no bytes (a byte range of
    // length 0), so an empty reply is all of it, not a failure.
    // `Key`: a segment key, whole only with its 16 bytes; a reply of fewer
    // fails the entry (the engine would decrypt with what it had, or with
    // nothing, and the segments under it would pass for silence).
    enum class Holds { Media, Key };
    std::string address(const std::string& url, std::string name, bool empty = false, Holds holds = Holds::Media);
    // On the main loop. A failure reaches it before the engine is answered,
    // so the engine's own words about the entry never come first.
    void setReportHandler(std::function<void(const Report&)> handler) { reportHandler_ = std::move(handler); }

    // `text` with every address of this relay in it (any set's, whole: up
    // to a space, a quote or the end, or, for one of the form it hands out,
    // to the end of that form; the relay's host and port alone too)
    // replaced by its entry's name when it names one of the current set,
    // else by "the segment relay": for the engine's words before they reach
    // an item's error or a log line.
    std::string withoutAddresses(std::string_view text) const;

    int port() const { return port_; }
    // Requests that named a current address.
    std::size_t requestCount() const;
    // Any thread: connections open now.
    std::size_t connectionCount() const;

private:
    struct Command;
    class Server;
    class Fetch;
    class Entries;

    SegmentRelay(HttpSession& session, Options options);
    // From the relay's thread, on the main loop.
    void startFetch(std::uint64_t connection, std::uint64_t set, std::size_t index, std::string range);
    void resumeFetch(std::uint64_t connection, std::size_t queued);
    void dropFetch(std::uint64_t connection);
    // Posts `report`, and sends `then` to the relay's thread once it was
    // delivered (or dropped).
    void report(Report report, std::vector<Command> then);
    void freeEntries();

    HttpSession& session_;
    const Options options_;
    RunLoop* loop_;
    int port_ = 0;
    std::string token_;
    std::uint64_t set_ = 0;
    std::unique_ptr<Entries> entries_;
    std::unique_ptr<Server> server_;
    std::unordered_map<std::uint64_t, std::shared_ptr<Fetch>> fetches_;
    std::function<void(const Report&)> reportHandler_;
};

} // namespace quoravel::platform
