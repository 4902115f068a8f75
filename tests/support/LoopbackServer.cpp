#include "support/LoopbackServer.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

// The server library comes uninstrumented: ThreadSanitizer sees its memory
// copies but not all of its synchronisation, and reports races inside it that
// are not ours. Weak, so that another test library may bring its own list.
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n";
}

namespace quoravel::test {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// The server library does not hand out a connection's socket, so find it:
// the one whose local port is ours and whose peer port is the client's.
int findConnection(int localPort, int remotePort) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || end == entry->d_name)
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
            continue;
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            continue;
        if (portOf(local) == localPort && portOf(peer) == remotePort) {
            found = static_cast<int>(fd);
            break;
        }
    }
    closedir(dir);
    return found;
}

// Aborts the connection with a reset while leaving the descriptor to its
// owner: connecting a TCP socket to AF_UNSPEC disconnects it (Linux).
void resetConnection(int fd) {
    if (fd < 0)
        return;
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    connect(fd, &unspecified, sizeof unspecified);
}

} // namespace

int closedLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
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

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
    start();
}

LoopbackServer::LoopbackServer(const TlsIdentity& identity)
    : server_(std::make_unique<httplib::SSLServer>(identity.certificateChain.c_str(), identity.privateKey.c_str())),
      https_(true) {
    if (!server_->is_valid())
        throw std::runtime_error("LoopbackServer: the TLS identity could not be loaded");
    start();
}

void LoopbackServer::start() {
    // Held requests each keep a thread; leave room for many.
    server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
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
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("LoopbackServer: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the listener runs would be lost; wait for it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running()) {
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
    server_->stop();
    if (thread_.joinable())
        thread_.join();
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

    bool plain = route.fault == LoopbackRoute::Fault::None && route.bodyDelay.count() == 0;
    if (plain) {
        if (!route.body.empty())
            response.set_content(route.body, route.contentType);
        return;
    }

    auto body = std::make_shared<std::string>(std::move(route.body));
    if (body->empty())
        *body = " "; // a provider needs a length; faults need a body to break
    int localPort = port_;
    int remotePort = request.remote_port;
    auto first = std::make_shared<bool>(true);
    response.set_content_provider(
        body->size(), route.contentType,
        [this, body, route, first, localPort, remotePort](size_t offset, size_t length, httplib::DataSink& sink) {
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
                    resetConnection(findConnection(localPort, remotePort));
                return false;
            }
            sink.write(body->data() + offset, length);
            return true;
        });
}

} // namespace quoravel::test
