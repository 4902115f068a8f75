/*
 * Runs one TLS connection on a worker thread and reports back through the owner's run loop. The
 * worker resolves the host, connects, shakes hands, posts the certificate and then loops over
 * writing, reading and polling. send() and close() don't touch the socket: they change the outbox
 * or the stop flag and then write to an eventfd that the worker polls beside the socket. Events
 * travel the other way as posted tasks that hold a weak reference to the sink, so dropping the
 * sink silences them. The outbox is guarded by the mutex, and the TLS objects stay on the worker.
 */
#include "platform/services/cast/CastTransport.h"

#include "platform/services/cast/CastFrameReader.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

namespace quoravel::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Deleters that let unique_ptr free the OpenSSL objects on each early return of run().
struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};

// Owns one descriptor and closes it on destruction; a negative value means it holds none. Copying
// is off because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

std::string sslErrorText() {
    unsigned long code = ERR_get_error();
    // Empties the rest of this thread's error queue. SSL_get_error looks at that queue, so a
    // leftover entry could make a later call look like a failure.
    ERR_clear_error();
    if (code == 0)
        return "TLS failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

int remainingMs(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // A passed deadline must give 0, since poll takes a negative timeout as "wait forever": 40 ms
    // too late yields 0, not -40. Fractions are cut, so 2.9 ms left yields 2.
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

// The weak reference is set once here and not changed afterwards, so the worker can copy it
// without a lock while the owner's thread resets `sink_`.
CastTransport::CastTransport(RunLoop& loop, CastTransportEvents events)
    : loop_(loop), sink_(std::make_shared<Sink>(Sink{std::move(events)})), weakSink_(sink_) {
    // Non-blocking, so that draining an eventfd with nothing in it returns at once and doesn't
    // stall the worker.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        fatalError("cast transport: eventfd failed");
}

CastTransport::~CastTransport() {
    // The order matters: the worker polls and reads `wakeFd_`, so it must be told to stop and be
    // joined before that descriptor is closed.
    close();
    if (thread_.joinable())
        thread_.join();
    ::close(wakeFd_);
}

void CastTransport::start(std::string host, std::uint16_t port, Duration timeout) {
    // A worker that has already returned stays joinable until it is joined, so a second start is
    // fatal even after a failed connection.
    if (thread_.joinable())
        fatalError("cast transport started twice");
    thread_ = std::thread([this, host = std::move(host), port, timeout] { run(host, port, timeout); });
    // The teardown hook stops and joins the worker just as the destructor does. Both paths test
    // joinable(), so whichever comes second finds nothing to join.
    if (loop_.isCurrentThread())
        loopTeardown_ = loop_.onTeardown([this] {
            close();
            if (thread_.joinable())
                thread_.join();
        });
}

void CastTransport::send(const CastEnvelope& envelope) {
    if (stop_.load())
        return;
    {
        std::lock_guard lock(mutex_);
        // The frame is queued before the wake-up is written, so a worker woken by it finds the
        // frame. Frames sent before the handshake is done wait here until the session loop starts.
        outbox_.push_back(envelope.encodeFrame());
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void CastTransport::close() {
    // The sink goes first so that nothing already posted reaches the owner.
    sink_.reset();
    // The flag is set before the wake-up, otherwise the worker could wake, see no stop and go back
    // to an endless poll. Calling close() again is harmless, as the destructor does after an
    // owner's own call.
    stop_.store(true);
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void CastTransport::post(std::function<void(Sink&)> task) {
    // The task captures the weak reference and not `this`, so it may run after the transport is
    // gone. While it runs, the locked pointer keeps the callbacks alive even if one of them closes
    // the transport.
    loop_.post([weak = weakSink_, task = std::move(task)] {
        if (auto sink = weak.lock())
            task(*sink);
    });
}

void CastTransport::run(std::string host, std::uint16_t port, Duration timeout) {
    // A write to a receiver that went away must fail with EPIPE, not end the
    // process: SIGPIPE is blocked on this thread (thread-directed, so any
    // pending one dies with the thread).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // Reports a failure as the `closed` event. Each use is followed by a return from run(), which
    // keeps `closed` to one per connection.
    auto fail = [this](CastErrorCode code, std::string text) {
        post([error = makeCastError(code, std::move(text))](Sink& sink) {
            if (sink.events.closed)
                sink.events.closed(error);
        });
    };
    // One deadline is fixed before the lookup, so time spent there comes off what connect and
    // handshake have left.
    auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(timeout);

    // Lookup and TCP connect.
    addrinfo hints{};
    // Both IPv4 and IPv6 addresses are asked for; the loop below tries them in the order returned.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        fail(CastErrorCode::ConnectionFailed, std::string("cannot resolve receiver: ") + gai_strerror(rc));
        return;
    }
    std::string lastError = "no address";
    int chosen = -1;
    // The addresses share the deadline instead of getting a fresh timeout each. `lastError` is
    // overwritten as it goes, so the error names the latest recorded failure.
    for (addrinfo* ai = found; ai && chosen < 0 && !stop_.load(); ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            chosen = fd;
            break;
        }
        // EINPROGRESS is the normal answer of a non-blocking connect; another error rules out this
        // address at once.
        if (errno != EINPROGRESS) {
            lastError = std::strerror(errno);
            ::close(fd);
            continue;
        }
        bool writable = false;
        while (!stop_.load()) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
            int ready = ::poll(fds, 2, remainingMs(deadline));
            if (ready == 0) {
                lastError = "connect timed out";
                break;
            }
            // A wake-up here may come from send() as well as close(). Draining it loses nothing:
            // the frame stays in the outbox and the loop condition rereads the stop flag.
            if (fds[1].revents & POLLIN)
                drainWake();
            if (fds[0].revents) {
                writable = true;
                break;
            }
        }
        // Writable only says that the attempt has ended. SO_ERROR tells how: 0 means connected,
        // anything else is the errno of the failed connect.
        int soError = 0;
        socklen_t len = sizeof soError;
        if (writable && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0) {
            chosen = fd;
        } else {
            if (soError != 0)
                lastError = std::strerror(soError);
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    // Declared before the TLS objects so that it is destroyed after them: the socket closes once
    // SSL has been freed.
    Fd socketFd(chosen);
    // Stop is tested before the missing socket, so a connect cut short by the owner ends silently
    // and isn't reported as a failure.
    if (stop_.load())
        return;
    if (socketFd.get() < 0) {
        fail(CastErrorCode::ConnectionFailed, "cannot connect to receiver: " + lastError);
        return;
    }
    int on = 1;
    ::setsockopt(socketFd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    // TLS, verifying nothing here: see the header.
    std::unique_ptr<SSL_CTX, SslCtxFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        fail(CastErrorCode::TlsFailure, sslErrorText());
        return;
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
    if (!ssl || SSL_set_fd(ssl.get(), socketFd.get()) != 1) {
        fail(CastErrorCode::TlsFailure, sslErrorText());
        return;
    }
    for (;;) {
        if (stop_.load())
            return;
        // On a non-blocking socket the handshake takes several calls. Each one that can't go on
        // says whether it needs to read or write, and the poll below waits for just that.
        int rc = SSL_connect(ssl.get());
        if (rc == 1)
            break;
        int why = SSL_get_error(ssl.get(), rc);
        short events = why == SSL_ERROR_WANT_READ ? POLLIN : why == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (events == 0) {
            fail(CastErrorCode::TlsFailure, "TLS handshake failed: " + sslErrorText());
            return;
        }
        pollfd fds[2] = {{socketFd.get(), events, 0}, {wakeFd_, POLLIN, 0}};
        int ready = ::poll(fds, 2, remainingMs(deadline));
        if (ready == 0) {
            fail(CastErrorCode::Timeout, "TLS handshake timed out");
            return;
        }
        if (fds[1].revents & POLLIN)
            drainWake();
    }
    std::string certificateDer;
    if (X509* peer = SSL_get1_peer_certificate(ssl.get())) {
        // The first call only measures the DER form, the second writes it. i2d_X509 moves the
        // pointer it is given past the end, hence the separate `out`.
        int length = i2d_X509(peer, nullptr);
        if (length > 0) {
            certificateDer.resize(static_cast<std::size_t>(length));
            auto* out = reinterpret_cast<unsigned char*>(certificateDer.data());
            i2d_X509(peer, &out);
        }
        X509_free(peer);
    }
    if (certificateDer.empty()) {
        fail(CastErrorCode::TlsFailure, "receiver presented no certificate");
        return;
    }
    // Posted before the session loop begins, so `connected` is queued ahead of the first
    // `received`.
    post([der = std::move(certificateDer)](Sink& sink) {
        if (sink.events.connected)
            sink.events.connected(der);
    });

    // The session: write what is queued, read what arrives.
    CastFrameReader reader;
    std::string pending; // one frame being written; SSL_write must be retried with it
    char buffer[16 * 1024];
    while (!stop_.load()) {
        // The outbox is taken only when nothing is left to write, because a blocked SSL_write must
        // be repeated with the same bytes. All queued frames are joined, in order, into one run of
        // bytes.
        if (pending.empty()) {
            std::lock_guard lock(mutex_);
            for (auto& frame : outbox_)
                pending += frame;
            outbox_.clear();
        }
        // Reading is waited for on every pass; writing is added only when TLS asks for it, since a
        // socket with room to send would otherwise end each poll at once.
        short wanted = POLLIN;
        while (!pending.empty()) {
            int rc = SSL_write(ssl.get(), pending.data(), static_cast<int>(pending.size()));
            if (rc > 0) {
                pending.erase(0, static_cast<std::size_t>(rc));
                continue;
            }
            int why = SSL_get_error(ssl.get(), rc);
            if (why == SSL_ERROR_WANT_WRITE) {
                wanted |= POLLOUT;
                break;
            }
            if (why == SSL_ERROR_WANT_READ)
                break;
            fail(CastErrorCode::ConnectionClosed, "write to receiver failed: " + sslErrorText());
            return;
        }
        // Everything readable now, TLS-buffered bytes included.
        for (;;) {
            // Reads go on until TLS wants more input. Stopping earlier could leave decrypted bytes
            // inside SSL, where poll on the socket can't see them.
            int rc = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (rc > 0) {
                std::vector<CastEnvelope> frames;
                auto fed = reader.feed(std::string_view(buffer, static_cast<std::size_t>(rc)), frames);
                // Frames handed back are posted before the feed result is checked, so the owner
                // receives them ahead of `closed`.
                for (auto& frame : frames) {
                    post([frame = std::move(frame)](Sink& sink) mutable {
                        if (sink.events.received)
                            sink.events.received(std::move(frame));
                    });
                }
                if (!fed) {
                    post([error = fed.error()](Sink& sink) {
                        if (sink.events.closed)
                            sink.events.closed(error);
                    });
                    return;
                }
                continue;
            }
            int why = SSL_get_error(ssl.get(), rc);
            if (why == SSL_ERROR_WANT_READ)
                break;
            if (why == SSL_ERROR_WANT_WRITE) {
                wanted |= POLLOUT;
                break;
            }
            // ZERO_RETURN is the receiver's orderly close_notify. A system-level end with no
            // queued TLS error is reported in the same way.
            if (why == SSL_ERROR_ZERO_RETURN || (why == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
                fail(CastErrorCode::ConnectionClosed, "receiver closed the connection");
                return;
            }
            fail(CastErrorCode::ConnectionClosed, "read from receiver failed: " + sslErrorText());
            return;
        }
        // There is no timeout: an idle session sleeps until the socket or the eventfd stirs, which
        // is why send() and close() must both write a wake-up.
        pollfd fds[2] = {{socketFd.get(), wanted, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            fail(CastErrorCode::ConnectionClosed, std::string("poll failed: ") + std::strerror(errno));
            return;
        }
        if (fds[1].revents & POLLIN)
            drainWake();
        // With POLLIN also set, the next pass reads first, so data that arrived before the hang-up
        // still reaches the owner.
        if ((fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN)) {
            fail(CastErrorCode::ConnectionClosed, "receiver connection lost");
            return;
        }
    }
    // Closed by the owner: one non-blocking try at what it queued last (its
    // CLOSE), then close_notify. Neither is waited for.
    {
        std::lock_guard lock(mutex_);
        for (auto& frame : outbox_)
            pending += frame;
        outbox_.clear();
    }
    if (!pending.empty())
        SSL_write(ssl.get(), pending.data(), static_cast<int>(pending.size()));
    SSL_shutdown(ssl.get());
    ERR_clear_error();
}

// One read resets the counter however many wake-ups were added: three sends leave 3, and a single
// read brings it to 0.
void CastTransport::drainWake() {
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(wakeFd_, &count, sizeof count);
}

} // namespace quoravel::platform
