#pragma once

#include "support/TestCertificates.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace quoravel::test {

// One scripted answer of a LoopbackServer route.
struct LoopbackRoute {
    enum class Ranges {
        // A single "Range" gets 206 with Content-Range (only when the status is 200).
        Honour,
        // The whole body with the scripted status, whatever "Range" asked.
        Ignore,
    };
    enum class Fault {
        None,
        // Content-Length of the whole body, `faultAfter` bytes, then a clean close.
        TruncatedBody,
        // `faultAfter` bytes, then a TCP reset.
        ResetMidBody,
        // No status line ever; the request is held until the server stops.
        NeverAnswer,
        // No answer at all: the connection is closed once the request is
        // read, as a server closes one it gave up on (to the client, the
        // same as one closed unread).
        CloseUnanswered,
        // Status line and headers, then no body until the server stops.
        HoldBody,
        // `faultAfter` bytes, then nothing more until the server stops.
        StallAfter,
        // The body a byte at a time, `trickleInterval` apart, so the
        // connection never goes quiet. Chunked, it never ends: the body
        // again and again until the server stops.
        Trickle,
        // The body in place of a status line and headers (an answer with no
        // HTTP head, which HTTP/0.9 was), then the connection is closed for
        // writing.
        NotHttp,
    };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers = {};
    std::string body = {};
    std::string contentType = "application/octet-stream";
    // Before the status line.
    std::chrono::milliseconds delay{0};
    // After the headers, before the first body byte.
    std::chrono::milliseconds bodyDelay{0};
    Ranges ranges = Ranges::Honour;
    Fault fault = Fault::None;
    std::size_t faultAfter = 0;
    std::chrono::milliseconds trickleInterval{50};
    // The body in chunks of 16 KiB (Transfer-Encoding: chunked, no
    // Content-Length). Of the faults, StallAfter and ResetMidBody apply: the
    // chunks stop after `faultAfter` bytes until the server stops, or with a
    // TCP reset.
    bool chunked = false;
};

// A request as the server read it. The server library keeps header fields
// sorted by name (repeated names in arrival order), not in wire order, and
// drops fields with an empty value. It refuses (413) a form-encoded body over
// 8 KiB: give a large body another Content-Type.
struct RecordedRequest {
    std::string method;
    std::string path;  // decoded, without the query
    std::string target; // raw, as sent: percent-encoding kept, query included
    std::string query; // raw, without "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    bool hasHeader(std::string_view name) const;
    std::optional<std::string> header(std::string_view name) const;
};

// `text` compressed as one gzip member, for a body sent with
// "Content-Encoding: gzip".
std::string gzipped(std::string_view text);
// `text` compressed as one zlib stream, for a body sent with
// "Content-Encoding: deflate".
std::string deflated(std::string_view text);

// A port on 127.0.0.1 that refuses connections for the rest of the process:
// it stays bound without listening, so no other process (tests run side by
// side) can be handed it and answer in its place.
int closedLoopbackPort();

// A port on 127.0.0.1 that was free a moment ago (bound, noted and closed),
// for a server started in another process; it may be taken meanwhile.
int freeLoopbackPort();

// An HTTP (or, given a TLS identity, HTTPS) server on 127.0.0.1 at a free
// port, answering in its own threads from routes the test scripts by method
// and path; anything else gets 404. It records every request it received.
// Every member may be called from any thread. Destruction releases held and
// delayed requests at once and stops promptly.
class LoopbackServer {
public:
    LoopbackServer();
    explicit LoopbackServer(const TlsIdentity& identity);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Replaces any earlier route of that method and path. HEAD is answered by
    // the GET route, without a body.
    void route(const std::string& method, const std::string& path, LoopbackRoute answer);
    // An answer made per request (on a server thread).
    void route(const std::string& method, const std::string& path,
               std::function<LoopbackRoute(const RecordedRequest&)> answer);

    int port() const { return port_; }
    bool isHttps() const { return https_; }
    // "http(s)://127.0.0.1:<port>" + path.
    std::string url(std::string_view path) const;

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // The latest request for that path, if any.
    std::optional<RecordedRequest> lastRequest(std::string_view path) const;

private:
    void start();
    void answer(const void* request, void* response);
    bool waitOrStop(std::chrono::milliseconds duration);
    void waitForStop();
    void setListening(int socket);

    class Acceptor;
    // Answers on the connections the acceptor takes in.
    std::unique_ptr<httplib::Server> server_;
    std::unique_ptr<Acceptor> acceptor_;
    bool https_ = false;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, std::function<LoopbackRoute(const RecordedRequest&)>> routes_;
    std::vector<RecordedRequest> requests_;
};

} // namespace quoravel::test
