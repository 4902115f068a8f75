#include "support/LoopbackServer.h"

#include <httplib.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace quoravel::test {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The accepted socket of the connection this server thread is answering,
// for a fault to reset; -1 elsewhere.
thread_local int currentConnection = -1;

// Aborts the connection with a reset while leaving the descriptor to its
// owner, the library, which closes it: connecting a TCP socket to AF_UNSPEC
// disconnects it (Linux), and linger 0 makes it a reset, not an orderly close.
// Called on the thread that answers the connection. Straight system calls:
// the library's own socket calls, its close included, go unchecked under
// ThreadSanitizer (tests/tsan.supp), and a checked call here would leave a
// trace on the descriptor number that its unseen close never clears, so the
// number's next owner would look raced.
void resetConnection(int fd) {
    if (fd < 0)
        return;
    linger abort{1, 0};
    ::syscall(SYS_setsockopt, fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    ::syscall(SYS_connect, fd, &unspecified, sizeof unspecified);
}

// Writes `bytes` on the connection before the library writes anything, then
// closes it for writing; TLS through the connection's own session. What the
// library writes after it meets a closed connection: SIGPIPE is held back
// from this connection's thread, and its write fails.
void sendWithoutHead(const httplib::Request& request, int fd, const std::string& bytes) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    if (request.ssl) {
        SSL_write(const_cast<SSL*>(request.ssl), bytes.data(), static_cast<int>(bytes.size()));
    } else {
        for (std::size_t sent = 0; sent < bytes.size();) {
            long n = ::syscall(SYS_sendto, fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL, nullptr, 0);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
    }
    ::syscall(SYS_shutdown, fd, SHUT_WR);
}

// Ends the connection with an orderly close before anything is answered.
// What the library writes afterwards fails (SIGPIPE is held back from this
// connection's thread) and it closes the connection.
void closeUnanswered(int fd) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    ::syscall(SYS_shutdown, fd, SHUT_RDWR);
}

// The library keeps each connection's socket to itself. Its private virtual
// step that serves one accepted socket is reached through a member pointer
// (an explicit instantiation may name a private member).
using ServeSocket = bool (httplib::Server::*)(socket_t);
ServeSocket serveSocket();
template <ServeSocket member>
struct ServeSocketAccess {
    friend ServeSocket serveSocket() { return member; }
};
template struct ServeSocketAccess<&httplib::Server::process_and_close_socket>;

// The server that answers (plain or TLS); it never listens itself, but its
// keep-alive loop runs only while it believes it does.
template <class Base>
class Answerer final : public Base {
public:
    using Base::Base;
    void setListeningSocket(socket_t socket) { this->svr_sock_ = socket; }
};

} // namespace

// Accepts connections and hands each to the answering server on a pool
// thread, noting the socket for that thread first.
class LoopbackServer::Acceptor final : public httplib::Server {
public:
    explicit Acceptor(httplib::Server& answerer) : answerer_(answerer) {}
    socket_t listeningSocket() const { return svr_sock_; }

private:
    bool process_and_close_socket(socket_t socket) override {
        currentConnection = socket;
        bool served = (answerer_.*serveSocket())(socket);
        currentConnection = -1;
        return served;
    }
    httplib::Server& answerer_;
};

namespace {

// Answers each connection on a thread of its own, started when the
// connection arrives. A held request keeps its thread, so a fixed pool would
// have to be large, and the library makes a pool whole before it accepts the
// first connection: seconds under ThreadSanitizer on a loaded machine, while
// the first requests wait in the backlog.
class ThreadPerConnection final : public httplib::TaskQueue {
public:
    ~ThreadPerConnection() override { shutdown(); }

    // On the accepting thread.
    void enqueue(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        joinFinished();
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back({std::thread([task = std::move(task), done] {
                                task();
                                done->store(true);
                            }),
                            done});
    }

    // Waits for every connection's thread; the server has stopped accepting.
    void shutdown() override {
        std::vector<Worker> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& worker : threads)
            worker.thread.join();
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void joinFinished() {
        auto finished = std::partition(threads_.begin(), threads_.end(),
                                       [](const Worker& worker) { return !worker.done->load(); });
        for (auto it = finished; it != threads_.end(); ++it)
            it->thread.join();
        threads_.erase(finished, threads_.end());
    }

    std::mutex mutex_;
    std::vector<Worker> threads_;
};

} // namespace

namespace {

int boundLoopbackSocket(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind a loopback port");
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

std::string gzipped(std::string_view text) {
    std::string out;
    httplib::detail::gzip_compressor compressor;
    compressor.compress(text.data(), text.size(), true, [&](const char* data, std::size_t length) {
        out.append(data, length);
        return true;
    });
    return out;
}

std::string deflated(std::string_view text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                 static_cast<uLong>(text.size())) != Z_OK)
        throw std::runtime_error("deflated: zlib could not compress");
    out.resize(size);
    return out;
}

int closedLoopbackPort() {
    int port = 0;
    // Deliberately never closed: bound without SO_REUSEADDR and not
    // listening, the port refuses connections and can't be bound by others.
    (void)boundLoopbackSocket(port);
    return port;
}

int freeLoopbackPort() {
    int port = 0;
    ::close(boundLoopbackSocket(port));
    return port;
}

bool RecordedRequest::hasHeader(std::string_view name) const {
    return header(name).has_value();
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (sameName(key, name))
            return value;
    return std::nullopt;
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<Answerer<httplib::Server>>()) {
    start();
}

LoopbackServer::LoopbackServer(const TlsIdentity& identity)
    : server_(std::make_unique<Answerer<httplib::SSLServer>>(identity.certificateChain.c_str(),
                                                             identity.privateKey.c_str())),
      https_(true) {
    if (!server_->is_valid())
        throw std::runtime_error("LoopbackServer: the TLS identity could not be loaded");
    start();
}

void LoopbackServer::start() {
    server_->set_keep_alive_timeout(1);
    // Headers and body go out in two writes; without this, Nagle holds the
    // second behind a delayed ACK on a reused connection (tens of ms each).
    server_->set_tcp_nodelay(true);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        answer(&request, &response);
    };
    const char* any = ".*";
    server_->Get(any, handler);
    server_->Post(any, handler);
    server_->Put(any, handler);
    server_->Patch(any, handler);
    server_->Delete(any, handler);
    server_->Options(any, handler);
    acceptor_ = std::make_unique<Acceptor>(*server_);
    acceptor_->new_task_queue = [] { return new ThreadPerConnection; };
    acceptor_->set_tcp_nodelay(true);
    port_ = acceptor_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("LoopbackServer: cannot bind 127.0.0.1");
    setListening(acceptor_->listeningSocket());
    thread_ = std::thread([this] { acceptor_->listen_after_bind(); });
    // stop() before the listener runs would be lost; wait for it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!acceptor_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("LoopbackServer: listener did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    // Connections kept alive end their wait for the next request.
    setListening(INVALID_SOCKET);
    acceptor_->stop();
    if (thread_.joinable())
        thread_.join();
}

void LoopbackServer::setListening(int socket) {
    if (https_)
        static_cast<Answerer<httplib::SSLServer>&>(*server_).setListeningSocket(socket);
    else
        static_cast<Answerer<httplib::Server>&>(*server_).setListeningSocket(socket);
}

void LoopbackServer::route(const std::string& method, const std::string& path, LoopbackRoute answer) {
    route(method, path, [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void LoopbackServer::route(const std::string& method, const std::string& path,
                           std::function<LoopbackRoute(const RecordedRequest&)> answer) {
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = std::move(answer);
}

std::string LoopbackServer::url(std::string_view path) const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::optional<RecordedRequest> LoopbackServer::lastRequest(std::string_view path) const {
    std::lock_guard lock(mutex_);
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
        if (it->path == path)
            return *it;
    return std::nullopt;
}

bool LoopbackServer::waitOrStop(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !stopped_.wait_for(lock, duration, [this] { return stopping_; });
}

void LoopbackServer::waitForStop() {
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [this] { return stopping_; });
}

void LoopbackServer::answer(const void* rawRequest, void* rawResponse) {
    const auto& request = *static_cast<const httplib::Request*>(rawRequest);
    auto& response = *static_cast<httplib::Response*>(rawResponse);

    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    recorded.target = request.target;
    if (auto mark = request.target.find('?'); mark != std::string::npos)
        recorded.query = request.target.substr(mark + 1);
    for (const auto& [name, value] : request.headers)
        recorded.headers.emplace_back(name, value);
    recorded.body = request.body;

    std::function<LoopbackRoute(const RecordedRequest&)> make;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
        std::string method = request.method == "HEAD" ? "GET" : request.method;
        auto it = routes_.find({method, request.path});
        if (it != routes_.end())
            make = it->second;
    }
    if (!make) {
        response.status = 404;
        return;
    }
    LoopbackRoute route = make(recorded);

    if (route.fault == LoopbackRoute::Fault::NotHttp) {
        sendWithoutHead(request, currentConnection, route.body);
        return;
    }
    if (route.fault == LoopbackRoute::Fault::CloseUnanswered) {
        closeUnanswered(currentConnection);
        return;
    }
    if (route.fault == LoopbackRoute::Fault::NeverAnswer) {
        waitForStop();
        response.status = 503;
        return;
    }
    if (route.delay.count() > 0 && !waitOrStop(route.delay)) {
        response.status = 503;
        return;
    }

    if (route.ranges == LoopbackRoute::Ranges::Ignore || route.status != 200) {
        // The library would cut the body to the range on its own; the request
        // object is the library's own non-const one.
        const_cast<httplib::Request&>(request).ranges.clear();
    }
    // Left unset, the library answers 206 to a range and 200 otherwise.
    if (route.status != 200 || request.ranges.empty())
        response.status = route.status;
    for (const auto& [name, value] : route.headers)
        response.set_header(name, value);

    if (route.fault == LoopbackRoute::Fault::Trickle) {
        auto body = std::make_shared<std::string>(route.body.empty() ? std::string(" ") : std::move(route.body));
        auto trickle = [this, body, interval = route.trickleInterval](size_t offset, httplib::DataSink& sink) {
            if (!waitOrStop(interval))
                return false;
            // Until the client has gone.
            return sink.write(body->data() + offset % body->size(), 1);
        };
        if (route.chunked)
            response.set_chunked_content_provider(route.contentType, trickle);
        else
            response.set_content_provider(body->size(), route.contentType,
                                          [trickle](size_t offset, size_t, httplib::DataSink& sink) {
                                              return trickle(offset, sink);
                                          });
        return;
    }
    if (route.chunked) {
        auto body = std::make_shared<std::string>(std::move(route.body));
        const bool reset = route.fault == LoopbackRoute::Fault::ResetMidBody;
        std::size_t end = route.fault == LoopbackRoute::Fault::StallAfter || reset
                              ? std::min(route.faultAfter, body->size())
                              : body->size();
        response.set_chunked_content_provider(
            route.contentType, [this, body, end, reset](size_t offset, httplib::DataSink& sink) {
                if (offset >= end) {
                    if (end < body->size()) {
                        if (reset)
                            resetConnection(currentConnection);
                        else
                            waitForStop();
                        return false;
                    }
                    sink.done();
                    return true;
                }
                sink.write(body->data() + offset, std::min<std::size_t>(16 * 1024, end - offset));
                return true;
            });
        return;
    }

    bool plain = route.fault == LoopbackRoute::Fault::None && route.bodyDelay.count() == 0;
    if (plain) {
        if (!route.body.empty())
            response.set_content(route.body, route.contentType);
        return;
    }

    auto body = std::make_shared<std::string>(std::move(route.body));
    if (body->empty())
        *body = " "; // a provider needs a length; faults need a body to break
    auto first = std::make_shared<bool>(true);
    response.set_content_provider(
        body->size(), route.contentType,
        [this, body, route, first](size_t offset, size_t length, httplib::DataSink& sink) {
            if (*first) {
                *first = false;
                if (route.fault == LoopbackRoute::Fault::HoldBody) {
                    waitForStop();
                    return false;
                }
                if (route.bodyDelay.count() > 0 && !waitOrStop(route.bodyDelay))
                    return false;
            }
            if (route.fault == LoopbackRoute::Fault::TruncatedBody ||
                route.fault == LoopbackRoute::Fault::ResetMidBody) {
                size_t sent = std::min(route.faultAfter, length);
                if (sent > 0)
                    sink.write(body->data() + offset, sent);
                if (route.fault == LoopbackRoute::Fault::ResetMidBody)
                    resetConnection(currentConnection);
                return false;
            }
            if (route.fault == LoopbackRoute::Fault::StallAfter) {
                size_t sent = std::min(route.faultAfter, length);
                if (sent > 0)
                    sink.write(body->data() + offset, sent);
                waitForStop();
                return false;
            }
            sink.write(body->data() + offset, length);
            return true;
        });
}

} // namespace quoravel::test
