#pragma once

#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/cast/CastEnvelope.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quoravel::platform {

// What a transport tells its owner, always on the owner's run loop, in
// this order: `connected` once (with the receiver's TLS certificate, DER),
// then `received` for each frame, and `closed` at most once, after which
// nothing more comes. A transport closed by its owner says nothing.
struct CastTransportEvents {
    std::function<void(std::string certificateDer)> connected;
    std::function<void(CastEnvelope)> received;
    std::function<void(Error)> closed;
};

// One TLS connection to a receiver with its own worker thread, which does
// the name lookup, the TCP connect, the handshake, and all reads and writes.
// Receivers present self-signed certificates, so the handshake verifies
// nothing: the owner decides trust from the certificate in `connected`,
// before it sends anything.
//
// Made, used and destroyed on one run loop's thread; destruction stops the
// worker and waits for it (a bounded wait: the worker never blocks outside
// poll). Frames are read with CastFrameReader: a broken frame closes the
// connection with a MalformedFrame error.
class CastTransport {
public:
    CastTransport(RunLoop& loop, CastTransportEvents events);
    ~CastTransport();
    CastTransport(const CastTransport&) = delete;
    CastTransport& operator=(const CastTransport&) = delete;

    // Starts connecting; `timeout` bounds the lookup, connect and handshake
    // together (real time, on the worker). Once per transport.
    void start(std::string host, std::uint16_t port, Duration timeout);
    // Queues one frame; dropped silently once the connection is closed.
    void send(const CastEnvelope& envelope);
    // Ends the connection without any further event. Frames queued before
    // get one non-blocking attempt to go out.
    void close();

private:
    struct Sink {
        CastTransportEvents events;
    };
    void run(std::string host, std::uint16_t port, Duration timeout);
    void post(std::function<void(Sink&)> task);
    void drainWake();

    RunLoop& loop_;
    std::shared_ptr<Sink> sink_;
    std::weak_ptr<Sink> weakSink_;
    std::mutex mutex_;
    std::vector<std::string> outbox_;
    std::atomic<bool> stop_{false};
    int wakeFd_ = -1;
    std::thread thread_;
    // A transport kept alive past its loop stops its worker with the loop,
    // so the worker never posts into a freed loop.
    TeardownHandle loopTeardown_;
};

} // namespace quoravel::platform
