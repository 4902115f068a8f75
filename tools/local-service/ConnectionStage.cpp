#include "ConnectionStage.h"

#include "platform/foundation/Files.h"

#include <nlohmann/json.hpp>
#include <openssl/err.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <mutex>
#include <string_view>
#include <thread>

namespace quoravel::localservice {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t listenerId = 0;
constexpr std::uint64_t wakeId = 1;
// How long a refused client may go on sending before it is cut off; what it
// sends meanwhile is read and dropped, so it gets the refusal rather than a
// reset.
constexpr std::chrono::milliseconds lingerTime{1000};
// A file's body is read into memory this much at a time, as the client takes it.
constexpr std::size_t filePieceBytes = 64 * 1024;
// Memory freed (replies, bodies, buffers) past which the heap's free pages
// are given back: glibc keeps them otherwise, the worker threads' arenas
// above all, and a burst of large replies would stay in the process's size.
constexpr std::size_t giveBackAfterBytes = 32 * 1024 * 1024;

bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Where a CR, LF or NUL stands in `text` at or after `from` other than in a
// CRLF; npos when nowhere. A CR at the very end may yet be followed by its LF.
// Lines are split at CRLF only, so a bare one would hide a header inside
// another's value from the checks below, for a reader that splits at LF.
std::size_t strayControl(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '\0' || (ch == '\n' && (i == 0 || text[i - 1] != '\r')) ||
            (ch == '\r' && i + 1 < text.size() && text[i + 1] != '\n'))
            return i;
    }
    return std::string_view::npos;
}

// RFC 9110's token: a field name, with no space before its colon.
bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || std::strchr("!#$%&'*+-.^_`|~", ch) != nullptr;
    });
}

const char* reasonPhrase(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

const char* errorType(int status) {
    switch (status) {
    case 411: return "LengthRequired";
    case 413: return "PayloadTooLarge";
    case 415: return "UnsupportedMediaType";
    case 417: return "ExpectationFailed";
    case 431: return "HeadersTooLarge";
    case 503: return "Busy";
    default: return "BadRequest";
    }
}

} // namespace

struct ConnectionStage::Connection {
    enum class State { Handshake, Reading, Answering, Writing, Lingering };

    Connection(std::uint64_t id, int fd, SSL* ssl) : id(id), fd(fd), ssl(ssl) {}
    ~Connection() {
        SSL_free(ssl);
        ::close(fd);
    }

    std::uint64_t id;
    int fd;
    SSL* ssl;
    State state = State::Handshake;
    // Bytes read that are not yet part of a request taken.
    std::string in;
    // How much of `in` is known to hold no end of the head, so that a head
    // sent in many small pieces is searched once, not once per piece.
    std::size_t headSearched = 0;
    std::string out;
    std::size_t written = 0;
    // The file the reply's body is read from, and what of it is still to go.
    std::string file;
    std::deque<FileSlice> slices;
    // This connection's share of the replies held, and since when its reply
    // has been waiting on its client.
    std::size_t heldReply = 0;
    Clock::time_point writeStarted;
    // Since when the connection has waited on its client: for the request
    // it is sending (from its start, however it trickles) or, with a reply
    // going out, for the client to take more of it.
    Clock::time_point waitingSince;
    bool closeAfterWrite = false;
    bool lingerAfterWrite = false;
    // The head of the request whose body is being read.
    std::optional<Request> head;
    std::size_t bodyBytes = 0;
    std::size_t requestBytes = 0;
    // This connection's share of the buffered bodies.
    std::size_t bufferedBody = 0;
    // The last TLS call asked for the socket to be writable.
    bool wantsWrite = false;
    bool broken = false;
    // Between requests on a kept connection: the deadline is the idle one
    // until a byte of the next request comes.
    bool waitingForFirstByte = false;
    Clock::time_point deadline = Clock::time_point::max();
    std::uint32_t events = 0;
    std::string peerAddress;
    int peerPort = 0;
};

// Worker threads answering whole requests; replies go back to the loop
// through the wake-up descriptor.
struct ConnectionStage::Workers {
    Workers(std::size_t count, int wake, Answer answer) : wake(wake), answer(std::move(answer)) {
        for (std::size_t i = 0; i < count; ++i)
            threads.emplace_back([this] { run(); });
    }
    ~Workers() {
        {
            std::lock_guard lock(mutex);
            ending = true;
        }
        ready.notify_all();
        for (auto& thread : threads)
            thread.join();
    }

    void add(std::uint64_t id, Request request) {
        {
            std::lock_guard lock(mutex);
            jobs.emplace_back(id, std::move(request));
        }
        ready.notify_one();
    }

    std::vector<std::pair<std::uint64_t, Reply>> takeDone() {
        std::lock_guard lock(mutex);
        return std::exchange(done, {});
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            ready.wait(lock, [this] { return ending || !jobs.empty(); });
            if (ending)
                return;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            Reply reply = answer(job.second);
            lock.lock();
            done.emplace_back(job.first, std::move(reply));
            std::uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
        }
    }

    int wake;
    Answer answer;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<std::uint64_t, Request>> jobs;
    std::vector<std::pair<std::uint64_t, Reply>> done;
    bool ending = false;
    std::vector<std::thread> threads;
};

ConnectionStage::ConnectionStage(const std::string& certificateChain, const std::string& privateKey, Limits limits,
                                 Answer answer)
    : context_(nullptr, SSL_CTX_free), limits_(limits), answer_(std::move(answer)) {
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!context)
        return;
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                        SSL_MODE_RELEASE_BUFFERS);
    if (SSL_CTX_use_certificate_chain_file(context.get(), certificateChain.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), privateKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context.get()) != 1)
        return;
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || wake_ < 0)
        return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = wakeId;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0)
        return;
    // Room for the files the answers read, beside the connections.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        limits_.maxConnections = std::min<std::size_t>(limits_.maxConnections,
                                                       files.rlim_cur > 128 ? files.rlim_cur - 64 : files.rlim_cur / 2);
    context_ = std::move(context);
}

ConnectionStage::~ConnectionStage() {
    connections_.clear();
    for (int fd : {listener_, epoll_, wake_})
        if (fd >= 0)
            ::close(fd);
}

int ConnectionStage::bind(int port, std::string& error) {
    if (!valid()) {
        error = "the TLS context could not be made";
        return -1;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // Address reuse allows a restart over connections in TIME_WAIT; port
    // reuse is left off, so a second instance can't take half the clients.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1024) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = errno == EADDRINUSE ? "the port is already in use (is another local service running?)"
                                    : std::strerror(errno);
        ::close(fd);
        return -1;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = listenerId;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    listener_ = fd;
    return ntohs(address.sin_port);
}

void ConnectionStage::stop() {
    stopping_ = true;
    std::uint64_t one = 1;
    if (wake_ >= 0)
        (void)!::write(wake_, &one, sizeof one);
}

void ConnectionStage::serve() {
    if (!valid() || listener_ < 0)
        return;
    workers_ = std::make_unique<Workers>(limits_.workers, wake_, answer_);
    epoll_event events[64];
    while (!stopping_) {
        auto now = Clock::now();
        auto next = now + std::chrono::seconds(1);
        for (const auto& [id, c] : connections_)
            next = std::min(next, c->deadline);
        int wait = static_cast<int>(
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1));
        int count = ::epoll_wait(epoll_, events, 64, wait);
        if (count < 0 && errno != EINTR)
            break;
        for (int i = 0; i < count; ++i) {
            std::uint64_t id = events[i].data.u64;
            if (id == listenerId) {
                acceptAll();
                continue;
            }
            if (id == wakeId) {
                std::uint64_t counter;
                (void)!::read(wake_, &counter, sizeof counter);
                collectAnswers();
                continue;
            }
            auto found = connections_.find(id);
            if (found == connections_.end())
                continue;
            Connection& c = *found->second;
            std::uint32_t what = events[i].events;
            switch (c.state) {
            case Connection::State::Handshake:
                handshake(c);
                break;
            case Connection::State::Reading:
                if (c.written < c.out.size())
                    writeTo(c);
                if (!c.broken && c.state == Connection::State::Reading)
                    readFrom(c);
                break;
            case Connection::State::Answering:
                // Nothing is read while the request is answered; a client
                // gone meanwhile is let go.
                if (what & (EPOLLERR | EPOLLHUP))
                    c.broken = true;
                else if (c.written < c.out.size())
                    writeTo(c);
                break;
            case Connection::State::Writing:
                writeTo(c);
                break;
            case Connection::State::Lingering: {
                char drain[16384];
                ssize_t n;
                while ((n = ::read(c.fd, drain, sizeof drain)) > 0) {
                }
                if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    c.broken = true;
                break;
            }
            }
            if (c.broken)
                closeConnection(id);
            else
                updateInterest(c);
        }
        closeExpired();
        giveBackMemory();
    }
    workers_.reset();
    connections_.clear();
}

void ConnectionStage::acceptAll() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (connections_.size() >= limits_.maxConnections && !makeRoom()) {
            ::close(fd);
            continue;
        }
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        SSL* ssl = SSL_new(context_.get());
        if (!ssl) {
            ::close(fd);
            continue;
        }
        SSL_set_fd(ssl, fd);
        SSL_set_accept_state(ssl);
        auto c = std::make_unique<Connection>(nextId_++, fd, ssl);
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        c->peerAddress = text;
        c->peerPort = ntohs(peer.sin_port);
        c->waitingSince = Clock::now();
        c->deadline = c->waitingSince + limits_.requestDeadline;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = c->id;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0)
            continue;
        c->events = EPOLLIN;
        connections_.emplace(c->id, std::move(c));
    }
}

void ConnectionStage::handshake(Connection& c) {
    int result = SSL_do_handshake(c.ssl);
    if (result == 1) {
        c.state = Connection::State::Reading;
        c.wantsWrite = false;
        readFrom(c);
        return;
    }
    noteStall(c, result);
}

// A TLS call that did not complete either waits on the socket (for reading
// or, during renegotiation, for writing) or has broken the connection.
void ConnectionStage::noteStall(Connection& c, int result) {
    int error = SSL_get_error(c.ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        c.wantsWrite = error == SSL_ERROR_WANT_WRITE;
    else
        c.broken = true;
    ERR_clear_error();
}

void ConnectionStage::readFrom(Connection& c) {
    char buffer[16384];
    while (!c.broken && c.state == Connection::State::Reading) {
        int n = SSL_read(c.ssl, buffer, sizeof buffer);
        if (n <= 0) {
            noteStall(c, n);
            return;
        }
        c.wantsWrite = false;
        if (c.waitingForFirstByte) {
            c.waitingForFirstByte = false;
            c.deadline = Clock::now() + limits_.requestDeadline;
        }
        c.in.append(buffer, static_cast<std::size_t>(n));
        takeRequest(c);
    }
}

// Takes the request at the start of `in` once it is whole, or refuses it as
// soon as its head shows it will not be taken. The head is read once; the
// body is then only counted until it is all there.
void ConnectionStage::takeRequest(Connection& c) {
    if (c.state != Connection::State::Reading)
        return;
    if (!c.head && !readHead(c))
        return;
    if (c.in.size() < c.requestBytes)
        return;
    Request request = std::move(*c.head);
    c.head.reset();
    std::size_t headBytes = c.requestBytes - c.bodyBytes;
    request.body = c.in.substr(headBytes, c.bodyBytes);
    request.peerAddress = c.peerAddress;
    request.peerPort = c.peerPort;
    c.in.erase(0, c.requestBytes);
    if (c.in.empty() && c.in.capacity() > limits_.smallBodyBytes) {
        freedBytes_ += c.in.capacity();
        std::string().swap(c.in);
    }
    c.headSearched = 0;
    c.state = Connection::State::Answering;
    c.deadline = Clock::time_point::max();
    workers_->add(c.id, std::move(request));
}

// Reads the head at the start of `in` into `head` once it is all there and
// acceptable; false while it is not yet there, or when it was refused.
bool ConnectionStage::readHead(Connection& c) {
    std::size_t from = c.headSearched > 3 ? c.headSearched - 3 : 0;
    std::size_t headEnd = c.in.find("\r\n\r\n", from);
    // Refused as soon as it is seen, rather than waiting for an end of the
    // head that a client ending its lines with LF alone never sends.
    std::string_view scanned(c.in.data(), headEnd == std::string::npos ? c.in.size() : headEnd + 2);
    if (strayControl(scanned, from) != std::string_view::npos) {
        refuse(c, 400, "a CR, LF or NUL stands inside the request line or a header field");
        return false;
    }
    if (headEnd == std::string::npos || headEnd + 4 > limits_.maxHeadBytes) {
        c.headSearched = c.in.size();
        if (c.in.size() > limits_.maxHeadBytes)
            refuse(c, 431, "the request head is over " + std::to_string(limits_.maxHeadBytes) + " bytes");
        return false;
    }
    Request request;
    std::string_view head(c.in.data(), headEnd);
    std::size_t lineEnd = head.find("\r\n");
    request.requestLine = std::string(head.substr(0, lineEnd));
    std::optional<std::size_t> contentLength;
    bool expectsContinue = false;
    for (std::size_t at = lineEnd; at != std::string_view::npos && at < head.size();) {
        std::size_t start = at + 2;
        std::size_t end = head.find("\r\n", start);
        std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        at = end;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
            refuse(c, 400, "a header line is not \"name: value\"");
            return false;
        }
        std::string_view name = line.substr(0, colon);
        std::string_view value = trimmed(line.substr(colon + 1));
        if (sameText(name, "Content-Length")) {
            std::size_t length = 0;
            bool digits = !value.empty() && value.size() <= 18 &&
                          std::all_of(value.begin(), value.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
            if (digits)
                length = std::stoull(std::string(value));
            if (!digits || (contentLength && *contentLength != length)) {
                refuse(c, 400, "the Content-Length is not one number");
                return false;
            }
            contentLength = length;
        } else if (sameText(name, "Transfer-Encoding")) {
            refuse(c, 411, "a request body is sent with its Content-Length, not in chunks");
            return false;
        } else if (sameText(name, "Content-Encoding") && !sameText(value, "identity")) {
            refuse(c, 415, "a request body is sent uncompressed");
            return false;
        } else if (sameText(name, "Expect")) {
            if (!sameText(value, "100-continue")) {
                refuse(c, 417, "only \"Expect: 100-continue\" is understood");
                return false;
            }
            expectsContinue = true;
            continue;
        }
        request.headers.emplace_back(std::string(name), std::string(value));
    }
    std::size_t length = contentLength.value_or(0);
    if (length > limits_.maxBodyBytes) {
        refuse(c, 413, "a request body is at most " + std::to_string(limits_.maxBodyBytes) + " bytes");
        return false;
    }
    if (length > limits_.smallBodyBytes && bufferedBodyBytes_ + length > limits_.maxBufferedBodyBytes) {
        refuse(c, 503, "the service is reading other large requests; send this one again shortly");
        return false;
    }
    c.bufferedBody = length;
    bufferedBodyBytes_ += length;
    c.head = std::move(request);
    c.bodyBytes = length;
    c.requestBytes = headEnd + 4 + length;
    if (expectsContinue && c.in.size() < c.requestBytes) {
        c.out += "HTTP/1.1 100 Continue\r\n\r\n";
        writeTo(c);
    }
    return true;
}

void ConnectionStage::collectAnswers() {
    for (auto& [id, reply] : workers_->takeDone()) {
        auto found = connections_.find(id);
        if (found == connections_.end())
            continue;
        Connection& c = *found->second;
        releaseBody(c);
        if (reply.bytes.empty())
            reply.closeConnection = true;
        makeRoomForReply(id, reply.bytes.size());
        c.file = std::move(reply.file);
        c.slices.assign(std::make_move_iterator(reply.slices.begin()), std::make_move_iterator(reply.slices.end()));
        startReply(c, std::move(reply.bytes), reply.closeConnection);
        if (c.broken)
            closeConnection(id);
        else
            updateInterest(c);
    }
}

void ConnectionStage::startReply(Connection& c, std::string bytes, bool close) {
    if (c.out.empty())
        c.out = std::move(bytes);
    else
        c.out += bytes;
    c.state = Connection::State::Writing;
    c.closeAfterWrite = close;
    c.writeStarted = Clock::now();
    c.waitingSince = c.writeStarted;
    c.deadline = c.writeStarted + limits_.writeDeadline;
    noteHeld(c);
    writeTo(c);
}

void ConnectionStage::refuse(Connection& c, int status, const std::string& reason) {
    std::string body = nlohmann::json{{"error", {{"type", errorType(status)}, {"message", reason}}}}.dump();
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        (status == 503 ? "\r\nRetry-After: 1" : "") + "\r\nConnection: close\r\n\r\n" + body;
    c.in.clear();
    c.head.reset();
    c.headSearched = 0;
    c.file.clear();
    c.slices.clear();
    c.lingerAfterWrite = true;
    startReply(c, std::move(reply), true);
}

void ConnectionStage::writeTo(Connection& c) {
    for (;;) {
        while (c.written < c.out.size()) {
            int n = SSL_write(c.ssl, c.out.data() + c.written,
                              static_cast<int>(std::min<std::size_t>(c.out.size() - c.written, 1 << 20)));
            if (n <= 0) {
                noteStall(c, n);
                noteHeld(c);
                return;
            }
            c.wantsWrite = false;
            c.written += static_cast<std::size_t>(n);
            if (c.state == Connection::State::Writing)
                c.waitingSince = Clock::now();
        }
        c.out.clear();
        c.written = 0;
        if (c.slices.empty() || !readSlice(c))
            break;
    }
    // The reply is all sent: its buffer goes, rather than stay with a
    // connection that may sit idle.
    if (c.out.capacity() > 16384) {
        freedBytes_ += c.out.capacity();
        std::string().swap(c.out);
    }
    noteHeld(c);
    if (c.broken || c.state != Connection::State::Writing)
        return;
    if (c.closeAfterWrite) {
        (void)SSL_shutdown(c.ssl);
        ERR_clear_error();
        if (!c.lingerAfterWrite) {
            c.broken = true;
            return;
        }
        // What the client still sends is read and dropped for a moment, so
        // that it reads the refusal instead of a reset.
        ::shutdown(c.fd, SHUT_WR);
        c.state = Connection::State::Lingering;
        c.waitingSince = Clock::now();
        c.deadline = c.waitingSince + lingerTime;
        return;
    }
    c.state = Connection::State::Reading;
    c.waitingForFirstByte = c.in.empty();
    c.waitingSince = Clock::now();
    c.deadline = c.waitingSince + (c.in.empty() ? limits_.idleTimeout : limits_.requestDeadline);
    // A next request may be here already, whole or in TLS's buffer.
    takeRequest(c);
    readFrom(c);
}

void ConnectionStage::updateInterest(Connection& c) {
    std::uint32_t events = 0;
    bool pending = c.written < c.out.size();
    switch (c.state) {
    case Connection::State::Handshake:
        events = c.wantsWrite ? EPOLLOUT : EPOLLIN;
        break;
    case Connection::State::Reading:
        events = EPOLLIN | (pending || c.wantsWrite ? std::uint32_t(EPOLLOUT) : 0u);
        break;
    case Connection::State::Answering:
        events = pending ? std::uint32_t(c.wantsWrite ? EPOLLOUT : EPOLLIN) : 0u;
        break;
    case Connection::State::Writing:
        events = c.wantsWrite ? EPOLLOUT : EPOLLIN;
        break;
    case Connection::State::Lingering:
        events = EPOLLIN;
        break;
    }
    if (events == c.events)
        return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = c.id;
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event) == 0)
        c.events = events;
}

void ConnectionStage::releaseBody(Connection& c) {
    bufferedBodyBytes_ -= c.bufferedBody;
    freedBytes_ += c.bufferedBody;
    c.bufferedBody = 0;
}

// Puts the next piece of the reply's file body in `out`: the text before a
// slice, then the slice a piece at a time. False when the body is all sent,
// or (the connection broken) when the file no longer holds what the head
// announced.
bool ConnectionStage::readSlice(Connection& c) {
    while (!c.slices.empty()) {
        FileSlice& slice = c.slices.front();
        if (!slice.before.empty()) {
            c.out.append(slice.before);
            std::string().swap(slice.before);
            return true;
        }
        if (slice.length == 0) {
            c.slices.pop_front();
            continue;
        }
        // Opened for each piece: a file kept open for every client still
        // taking one would count against the connections' descriptors.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(slice.length, filePieceBytes));
        // Never waited on: a FIFO put in the file's place since is refused
        // (and breaks this reply) rather than hold every connection up.
        auto opened = quoravel::platform::Files::openRegularFile(c.file, O_RDONLY,
                                                                 quoravel::platform::Files::Links::Followed);
        int fd = opened ? *opened : -1;
        c.out.resize(want);
        ssize_t n = fd < 0 ? -1 : ::pread(fd, c.out.data(), want, static_cast<off_t>(slice.offset));
        if (fd >= 0)
            ::close(fd);
        if (n <= 0) {
            c.out.clear();
            c.slices.clear();
            c.broken = true;
            return false;
        }
        c.out.resize(static_cast<std::size_t>(n));
        slice.offset += static_cast<std::uint64_t>(n);
        slice.length -= static_cast<std::uint64_t>(n);
        return true;
    }
    c.file.clear();
    return false;
}

void ConnectionStage::noteHeld(Connection& c) {
    heldReplyBytes_ = heldReplyBytes_ - c.heldReply + c.out.size();
    c.heldReply = c.out.size();
}

// A reply that would take those held past their bound closes the
// connections whose replies have waited longest on their clients.
void ConnectionStage::makeRoomForReply(std::uint64_t id, std::size_t bytes) {
    while (heldReplyBytes_ + bytes > limits_.maxHeldReplyBytes) {
        Connection* slowest = nullptr;
        for (const auto& [otherId, c] : connections_)
            if (otherId != id && c->state == Connection::State::Writing && c->heldReply > 0 &&
                (!slowest || c->writeStarted < slowest->writeStarted))
                slowest = c.get();
        if (!slowest)
            return;
        closeConnection(slowest->id);
    }
}

void ConnectionStage::giveBackMemory() {
    if (freedBytes_ < giveBackAfterBytes)
        return;
    ::malloc_trim(0);
    freedBytes_ = 0;
}

void ConnectionStage::closeConnection(std::uint64_t id) {
    auto found = connections_.find(id);
    if (found == connections_.end())
        return;
    Connection& c = *found->second;
    releaseBody(c);
    heldReplyBytes_ -= c.heldReply;
    freedBytes_ += c.out.capacity() + c.in.capacity();
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    connections_.erase(found);
}

// A flood of connections that never finish their request, or that ask for
// a file and never take it, would otherwise keep out everyone after them
// until their deadlines pass; the one that has waited longest on its client
// goes instead. Only those a worker is answering are never chosen.
bool ConnectionStage::makeRoom() {
    Connection* longest = nullptr;
    for (const auto& [id, c] : connections_) {
        if (c->state == Connection::State::Answering)
            continue;
        if (!longest || c->waitingSince < longest->waitingSince ||
            (c->waitingSince == longest->waitingSince && c->id < longest->id))
            longest = c.get();
    }
    if (!longest)
        return false;
    closeConnection(longest->id);
    return true;
}

void ConnectionStage::closeExpired() {
    auto now = Clock::now();
    std::vector<std::uint64_t> expired;
    for (const auto& [id, c] : connections_)
        if (c->deadline <= now)
            expired.push_back(id);
    for (auto id : expired)
        closeConnection(id);
}

} // namespace quoravel::localservice
