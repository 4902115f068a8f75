#pragma once

#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quoravel::platform {

class HttpSession;
class RunLoop;

// Hands the media engine, over HTTP on 127.0.0.1 only, the segments, keys
// and initialisation sections of a streamed playlist, each fetched through
// the program's HTTP session only when the engine asks for it: one request
// (redirects followed then, by the session's rules: https only, TLS
// verified, plain HTTP refused before it is asked), its bytes passed on as
// they arrive, the engine's byte range passed on with it.
//
// The engine can reach nothing else through it: every address it hands out
// sits under a path of 128 random bits, made afresh for each item
// (`reset`), and names one entry of the list the program gave it; anything
// else gets 404. A transfer holds at most `bufferBytes` the engine has not
// taken (the fetch waits meanwhile), and at most `maxConnections` are
// served at once, so a reply that ignores the engine's range is read only
// as far as the engine reads, never whole.
//
// A fetch that fails (an HTTP error, TLS, a redirect to plain HTTP, a
// transfer that breaks off) is answered to the engine as a failure and
// reported to the failure handler, on the main loop, naming the entry.
//
// Made, used and released on the main thread; its connections are served on
// threads of its own, which only post to the main loop.
class SegmentRelay final : public std::enable_shared_from_this<SegmentRelay> {
public:
    struct Options {
        // Each fetch's time-out, as the session takes it.
        Duration timeout = std::chrono::seconds(30);
        // Bytes fetched ahead of the engine per transfer.
        std::size_t bufferBytes = 512 * 1024;
        std::size_t maxConnections = 8;
        // For the engine to send its request.
        Duration requestTimeout = std::chrono::seconds(30);
    };
    struct Failure {
        // How the entry was named when it was handed out ("segment 12 of
        // the playlist").
        std::string entry;
        // What failed and why, in words without any URL's user-info
        // ("segment 12 of the playlist could not be played (HTTP 404)").
        std::string description;
        // Led to plain HTTP or another protocol the program does not fetch.
        bool refused = false;
        // Broke off after its first bytes went to the engine.
        bool broken = false;
    };

    static Result<std::shared_ptr<SegmentRelay>> start(HttpSession& session, Options options);
    ~SegmentRelay();
    SegmentRelay(const SegmentRelay&) = delete;
    SegmentRelay& operator=(const SegmentRelay&) = delete;

    // Forgets every address handed out (the transfers under way end) and
    // begins a new set under a new random path.
    void reset();
    // The address the engine is to read `url` (absolute) from; `name` says
    // what it is, for a failure.
    std::string address(const std::string& url, std::string name);
    void setFailureHandler(std::function<void(const Failure&)> handler) { failureHandler_ = std::move(handler); }

    int port() const { return port_; }
    // Requests the engine made of it, for the curious.
    std::size_t requestCount() const { return requests_->load(); }

private:
    class Connection;
    struct Shared;
    class Transfer;

    SegmentRelay(HttpSession& session, Options options);
    void acceptLoop();
    void serve(int socket);
    void reportFailure(Failure failure);

    HttpSession& session_;
    const Options options_;
    RunLoop* loop_;
    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = 0;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<std::atomic<std::size_t>> requests_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::thread acceptor_;
    std::function<void(const Failure&)> failureHandler_;
    // The fetches under way, by connection; main thread only.
    std::map<const Connection*, std::shared_ptr<Transfer>> transfers_;
};

} // namespace quoravel::platform
