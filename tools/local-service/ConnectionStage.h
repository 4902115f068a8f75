#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quoravel::localservice {

// The server's front: one thread accepts the TLS connections and reads each
// request whole (handshake, head and body) without blocking on any client;
// only a complete request is handed to the worker threads that answer it.
// A slow or idle client therefore holds a few kilobytes and a slot in the
// event loop, never a worker: each connection has one deadline for its
// handshake and whole request, and is closed when it passes.
//
// The head decides the framing before any of the body is read: a body with
// a Content-Length over the limit is refused with 413, a chunked one with
// 411 and a compressed one with 415 (the program sends neither), so nothing
// a client sends can grow past the limit or be inflated; large bodies held
// at once are bounded together (503 past that). A CR, LF or NUL inside the
// request line or a header field is refused (400), so no header hides in
// another from these checks.
//
// A reply's file body is read from disk a piece at a time as the client
// takes it; replies held for clients are bounded together, the connections
// that have waited longest on their clients closed past that.
//
// `serve` runs the loop on the calling thread until `stop` (any thread).
class ConnectionStage {
public:
    struct Limits {
        std::size_t maxBodyBytes = 4 * 1024 * 1024;
        std::size_t maxHeadBytes = 64 * 1024;
        // From accept (or from the first byte of a later request on a kept
        // connection) to the last byte of the request.
        std::chrono::milliseconds requestDeadline{5000};
        // A kept connection waiting for its next request.
        std::chrono::milliseconds idleTimeout{5000};
        // To write one reply.
        std::chrono::milliseconds writeDeadline{30000};
        // At most this many at once (fewer when the process may open fewer
        // files): a new one beyond it takes the place of the one that has
        // waited longest on its client, to finish sending its request or to
        // take more of its reply.
        std::size_t maxConnections = 1024;
        // Bodies being read or answered, all connections together: one over
        // `smallBodyBytes` that would go past it is refused with 503, to be
        // sent again, so a flood of large bodies can't take the memory.
        std::size_t maxBufferedBodyBytes = 64 * 1024 * 1024;
        std::size_t smallBodyBytes = 64 * 1024;
        std::size_t workers = 8;
        // Replies held for clients that have not yet taken them, all
        // connections together: past it, those that have waited longest
        // for their client are closed to make room for a new one.
        std::size_t maxHeldReplyBytes = 64 * 1024 * 1024;
    };

    // One whole request as it arrived, without the headers the stage itself
    // deals with (Expect). The request line and every header are free of CR,
    // LF and NUL.
    struct Request {
        std::string requestLine;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::string peerAddress;
        int peerPort = 0;
    };
    // Part of a reply's body read from disk: `length` bytes of the reply's
    // file from `offset`, after the text `before` (a multipart's boundary).
    struct FileSlice {
        std::string before;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    struct Reply {
        // The whole HTTP reply, or its head when it has a file's body.
        std::string bytes;
        // A body read from the file as the client takes it, a piece at a
        // time, so a client that reads slowly holds no more than a piece.
        std::string file;
        std::vector<FileSlice> slices;
        bool closeConnection = false;
    };
    // Runs on a worker thread; never throws.
    using Answer = std::function<Reply(const Request&)>;

    // `certificateChain` and `privateKey` are PEM files.
    ConnectionStage(const std::string& certificateChain, const std::string& privateKey, Limits limits, Answer answer);
    ~ConnectionStage();
    ConnectionStage(const ConnectionStage&) = delete;
    ConnectionStage& operator=(const ConnectionStage&) = delete;

    bool valid() const { return context_ != nullptr; }
    // Listens on 127.0.0.1:`port` (0: a free one); the port, or -1 with the
    // reason in `error`. The port is never shared with another process.
    int bind(int port, std::string& error);
    void serve();
    void stop();

private:
    struct Connection;
    struct Workers;

    void acceptAll();
    void handshake(Connection& c);
    void noteStall(Connection& c, int result);
    void readFrom(Connection& c);
    void takeRequest(Connection& c);
    bool readHead(Connection& c);
    void writeTo(Connection& c);
    void startReply(Connection& c, std::string bytes, bool close);
    void refuse(Connection& c, int status, const std::string& reason);
    void updateInterest(Connection& c);
    void closeConnection(std::uint64_t id);
    void collectAnswers();
    void closeExpired();
    bool makeRoom();
    void releaseBody(Connection& c);
    bool readSlice(Connection& c);
    void noteHeld(Connection& c);
    void makeRoomForReply(std::uint64_t id, std::size_t bytes);
    void giveBackMemory();

    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context_;
    Limits limits_;
    Answer answer_;
    int listener_ = -1;
    int epoll_ = -1;
    int wake_ = -1;
    std::atomic<bool> stopping_{false};
    std::uint64_t nextId_ = 2;
    std::size_t bufferedBodyBytes_ = 0;
    std::size_t heldReplyBytes_ = 0;
    // Freed since memory was last given back to the system.
    std::size_t freedBytes_ = 0;
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    std::unique_ptr<Workers> workers_;
};

} // namespace quoravel::localservice
