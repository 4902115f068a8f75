#include "platform/media/SegmentRelay.h"

#include "platform/foundation/LoggableText.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Url.h"
#include "platform/net/HttpError.h"
#include "platform/net/HttpSession.h"
#include "platform/net/HttpTaskDelegate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>

namespace quoravel::platform {

namespace {

constexpr std::size_t MaxRelayRequestHead = 16 * 1024;

std::string relayToken() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fatalError("no random bytes for the segment relay's path");
        got += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

bool sendWhole(int socket, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::int64_t> rangeNumber(std::string_view text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// One "bytes=first-[last]" range; none for anything else (passed on as no
// range at all: the whole entry).
struct RelayByteRange {
    std::int64_t first = 0;
    std::optional<std::int64_t> last;
};

std::optional<RelayByteRange> parseRange(std::string_view value) {
    if (!value.starts_with("bytes="))
        return std::nullopt;
    value.remove_prefix(6);
    const auto dash = value.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    auto first = rangeNumber(value.substr(0, dash));
    if (!first)
        return std::nullopt;
    RelayByteRange range{*first, std::nullopt};
    if (dash + 1 < value.size()) {
        range.last = rangeNumber(value.substr(dash + 1));
        if (!range.last || *range.last < *first)
            return std::nullopt;
    }
    return range;
}

std::string_view fieldValue(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool sameFieldName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string relayReasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 503: return "Service Unavailable";
    default: return status >= 500 ? "Bad Gateway" : "Error";
    }
}

// Whether the engine has closed its end.
bool engineLeft(int socket) {
    pollfd fd{socket, POLLRDHUP, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

std::string emptyReply(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + relayReasonPhrase(status) +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

} // namespace

// One request of the engine, between its thread and the main loop's fetch.
class SegmentRelay::Connection {
public:
    explicit Connection(int socket) : socket(socket) {}

    const int socket;
    std::mutex mutex;
    std::condition_variable changed;
    // Written on the main loop.
    std::optional<int> status;
    std::optional<std::string> contentRange;
    std::optional<std::string> contentType;
    std::optional<std::string> contentEncoding;
    std::int64_t contentLength = -1;
    std::deque<std::string> chunks;
    std::size_t buffered = 0;
    bool complete = false;
    // The fetch failed; `failStatus` is the status for the engine when
    // nothing has been sent yet.
    bool failed = false;
    int failStatus = 502;
    // Ended from our side: the relay reset or went, or the engine left.
    bool aborted = false;
    // The socket is closed (its number may be another file's by now).
    bool closed = false;

    void abort() {
        {
            std::lock_guard lock(mutex);
            aborted = true;
            if (!closed)
                ::shutdown(socket, SHUT_RDWR);
        }
        changed.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        ::close(socket);
    }
};

// What the relay's threads and the main loop share.
struct SegmentRelay::Shared {
    struct Entry {
        std::string url;
        std::string name;
    };
    std::mutex mutex;
    std::string token;
    std::vector<Entry> entries;
    std::list<std::shared_ptr<Connection>> connections;
    bool stopping = false;

    void abortAll() {
        std::list<std::shared_ptr<Connection>> all;
        {
            std::lock_guard lock(mutex);
            all = connections;
        }
        for (auto& connection : all)
            connection->abort();
    }
};

// The main loop's side of one fetch.
class SegmentRelay::Transfer final : public HttpTaskDelegate {
public:
    Transfer(std::shared_ptr<Connection> owner, std::size_t limit, std::string name, bool ownUrlPlain,
             std::function<void(Failure)> report)
        : owner_(std::move(owner)), limit_(limit), name_(std::move(name)), ownUrlPlain_(ownUrlPlain),
          report_(std::move(report)) {}

    std::shared_ptr<HttpTask> task;
    bool suspended = false;

    ResponseDisposition didReceiveResponse(HttpTask&, const HttpResponse& response) override {
        auto* c = connection();
        const int status = response.statusCode();
        if (status < 200 || status >= 300) {
            fail("could not be played (HTTP " + std::to_string(status) + ")", false, false,
                 status >= 400 && status < 600 ? status : 502);
            return ResponseDisposition::Cancel;
        }
        {
            std::lock_guard lock(c->mutex);
            c->status = status;
            c->contentRange = response.header("Content-Range");
            c->contentType = response.header("Content-Type");
            c->contentEncoding = response.header("Content-Encoding");
            c->contentLength = response.expectedContentLength();
        }
        c->changed.notify_all();
        return ResponseDisposition::Allow;
    }
    void didReceiveData(HttpTask& t, std::string_view data) override {
        auto* c = connection();
        bool full;
        {
            std::lock_guard lock(c->mutex);
            if (c->aborted || c->failed)
                return;
            c->chunks.emplace_back(data);
            c->buffered += data.size();
            full = c->buffered > limit_;
        }
        c->changed.notify_all();
        // Read on only as fast as the engine takes it.
        if (full && !suspended) {
            suspended = true;
            t.suspend();
        }
    }
    void didComplete(HttpTask&, const std::optional<Error>& error) override {
        auto* c = connection();
        if (!error) {
            {
                std::lock_guard lock(c->mutex);
                c->complete = true;
            }
            c->changed.notify_all();
            return;
        }
        if (isHttpError(*error, HttpErrorCode::Cancelled))
            return;
        const std::string why = loggableText(error->description);
        bool started;
        {
            std::lock_guard lock(c->mutex);
            started = c->status.has_value();
        }
        if (isHttpError(*error, HttpErrorCode::PlainHttpRefused))
            fail(ownUrlPlain_ ? "is on plain HTTP, which is not played (" + why + ")"
                              : "redirects to plain HTTP, which is not played (" + why + ")",
                 true, false, 403);
        else if (started)
            fail("stopped arriving (" + why + ")", false, true, 502);
        else
            fail("could not be played (" + why + ")", false, false, 502);
    }

    void fail(const std::string& what, bool refused, bool broken, int status) {
        auto* c = connection();
        {
            std::lock_guard lock(c->mutex);
            if (c->failed || c->aborted)
                return;
            c->failed = true;
            c->failStatus = status;
        }
        c->changed.notify_all();
        report_({name_, name_ + " " + what, refused, broken});
    }

    Connection* connection() { return owner_.get(); }

private:
    std::shared_ptr<Connection> owner_;
    const std::size_t limit_;
    const std::string name_;
    const bool ownUrlPlain_;
    std::function<void(Failure)> report_;
};


Result<std::shared_ptr<SegmentRelay>> SegmentRelay::start(HttpSession& session, Options options) {
    auto relay = std::shared_ptr<SegmentRelay>(new SegmentRelay(session, options));
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return makeError("SegmentRelay", 1, std::string("no socket for the segment relay: ") + std::strerror(errno));
    relay->listener_ = listener;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int pipeEnds[2];
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return makeError("SegmentRelay", 1,
                         std::string("the segment relay could not listen on loopback: ") + std::strerror(errno));
    relay->wakeRead_ = pipeEnds[0];
    relay->wakeWrite_ = pipeEnds[1];
    relay->port_ = ntohs(address.sin_port);
    relay->reset();
    relay->acceptor_ = std::thread([relay = relay.get()] { relay->acceptLoop(); });
    return relay;
}

SegmentRelay::SegmentRelay(HttpSession& session, Options options)
    : session_(session), options_(options), loop_(&RunLoop::main()), shared_(std::make_shared<Shared>()) {}

SegmentRelay::~SegmentRelay() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->abortAll();
    if (wakeWrite_ >= 0) {
        const char byte = 1;
        (void)!::write(wakeWrite_, &byte, 1);
    }
    if (acceptor_.joinable())
        acceptor_.join();
    auto transfers = std::move(transfers_);
    transfers_.clear();
    for (auto& [connection, transfer] : transfers)
        if (transfer->task)
            transfer->task->cancel();
    for (int fd : {listener_, wakeRead_, wakeWrite_})
        if (fd >= 0)
            ::close(fd);
}

void SegmentRelay::reset() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->token = relayToken();
        shared_->entries.clear();
    }
    shared_->abortAll();
}

std::string SegmentRelay::address(const std::string& url, std::string name) {
    // The address ends in the entry's own file name, when it is a plain
    // one: the engine judges a segment's kind by it, as it would have
    // judged the original address.
    std::string fileName;
    if (auto parsed = Url::parse(url)) {
        const std::string& path = parsed->path();
        fileName = path.substr(path.find_last_of('/') + 1);
        if (fileName.size() > 100 || fileName == "." || fileName == ".." ||
            !std::all_of(fileName.begin(), fileName.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
            }))
            fileName.clear();
    }
    std::lock_guard lock(shared_->mutex);
    shared_->entries.push_back({url, std::move(name)});
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + shared_->token + "/" +
           std::to_string(shared_->entries.size() - 1) + "/" + fileName;
}

void SegmentRelay::reportFailure(Failure failure) {
    if (failureHandler_)
        failureHandler_(failure);
}

void SegmentRelay::acceptLoop() {
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> workers;
    auto reap = [&](bool all) {
        for (auto it = workers.begin(); it != workers.end();) {
            if (all || it->done->load()) {
                it->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    };
    while (true) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, 1000);
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->stopping)
                break;
        }
        reap(false);
        if (ready <= 0 || !(fds[0].revents & POLLIN))
            continue;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        if (workers.size() >= options_.maxConnections) {
            (void)sendWhole(socket, emptyReply(503));
            ::close(socket);
            continue;
        }
        const int one = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers.push_back({std::thread([this, socket, done] {
                               serve(socket);
                               done->store(true);
                           }),
                           done});
    }
    shared_->abortAll();
    reap(true);
}

void SegmentRelay::serve(int socket) {
    auto connection = std::make_shared<Connection>(socket);
    const auto stopAt = std::chrono::steady_clock::now() + options_.requestTimeout;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopping) {
            connection->close();
            return;
        }
        shared_->connections.push_back(connection);
    }
    const auto forget = [&] {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->connections.remove(connection);
        }
        connection->close();
    };

    // The request's head.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stopAt - std::chrono::steady_clock::now());
        pollfd fd{socket, POLLIN, 0};
        if (left.count() <= 0 || head.size() > MaxRelayRequestHead ||
            ::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000))) < 0) {
            forget();
            return;
        }
        {
            std::lock_guard lock(connection->mutex);
            if (connection->aborted) {
                forget();
                return;
            }
        }
        if (!(fd.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0) {
            forget();
            return;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
    requests_->fetch_add(1);

    // "GET /<token>/<index> HTTP/1.1"
    const std::string_view all = head;
    const auto lineEnd = all.find("\r\n");
    const std::string_view line = all.substr(0, lineEnd);
    std::optional<Shared::Entry> entry;
    if (line.starts_with("GET /")) {
        const auto space = line.find(' ', 5);
        const std::string_view path = line.substr(5, space == std::string_view::npos ? 0 : space - 5);
        const auto slash = path.find('/');
        if (slash != std::string_view::npos) {
            // "<index>/<file name>": the name is only for the engine.
            std::string_view rest = path.substr(slash + 1);
            rest = rest.substr(0, rest.find('/'));
            const auto index = rangeNumber(rest);
            std::lock_guard lock(shared_->mutex);
            if (index && path.substr(0, slash) == shared_->token &&
                static_cast<std::size_t>(*index) < shared_->entries.size())
                entry = shared_->entries[static_cast<std::size_t>(*index)];
        }
    }
    if (!entry) {
        (void)sendWhole(socket, emptyReply(404));
        forget();
        return;
    }
    std::optional<RelayByteRange> range;
    std::string rangeText;
    for (std::size_t at = lineEnd + 2; at < all.size();) {
        const auto end = all.find("\r\n", at);
        const std::string_view field = all.substr(at, end - at);
        at = end == std::string_view::npos ? all.size() : end + 2;
        const auto colon = field.find(':');
        if (colon != std::string_view::npos && sameFieldName(field.substr(0, colon), "Range")) {
            rangeText = std::string(fieldValue(field.substr(colon + 1)));
            range = parseRange(rangeText);
        }
    }

    // Fetched on the main loop.
    loop_->post([weak = weak_from_this(), connection, entry = *entry, range, rangeText] {
        auto self = weak.lock();
        if (!self)
            return;
        auto report = [weak](Failure failure) {
            if (auto relay = weak.lock())
                relay->reportFailure(std::move(failure));
        };
        const auto url = Url::parse(entry.url);
        const std::string scheme = url && url->scheme() ? *url->scheme() : std::string();
        auto transfer = std::make_shared<Transfer>(connection, self->options_.bufferBytes, entry.name,
                                                   scheme == "http", report);
        if (scheme != "https" && scheme != "http") {
            transfer->fail("is of a protocol the program does not fetch (\"" + loggableText(scheme) + "\")", true,
                           false, 403);
            return;
        }
        {
            std::lock_guard lock(connection->mutex);
            if (connection->aborted)
                return;
        }
        HttpRequest request(entry.url);
        request.setTimeout(self->options_.timeout);
        if (range)
            request.setHeader("Range", rangeText);
        transfer->task = self->session_.dataTask(std::move(request), transfer);
        self->transfers_[connection.get()] = transfer;
        transfer->task->resume();
    });
    // Lets the main loop's fetch go on, or end it.
    const auto tell = [&](bool finished) {
        loop_->post([weak = weak_from_this(), connection, finished] {
            auto self = weak.lock();
            if (!self)
                return;
            auto found = self->transfers_.find(connection.get());
            if (found == self->transfers_.end())
                return;
            auto transfer = found->second;
            if (finished) {
                self->transfers_.erase(found);
                transfer->task->cancel();
                return;
            }
            bool drained;
            {
                std::lock_guard lock(connection->mutex);
                drained = connection->buffered <= self->options_.bufferBytes / 2;
            }
            if (transfer->suspended && drained) {
                transfer->suspended = false;
                transfer->task->resume();
            }
        });
    };

    std::unique_lock lock(connection->mutex);
    while (!connection->changed.wait_for(lock, std::chrono::milliseconds(250), [&] {
        return connection->status || connection->failed || connection->aborted;
    }))
        if (engineLeft(socket))
            connection->aborted = true;
    if (connection->aborted || connection->failed) {
        const int status = connection->failStatus;
        const bool failed = connection->failed && !connection->aborted;
        lock.unlock();
        if (failed)
            (void)sendWhole(socket, emptyReply(status));
        tell(true);
        forget();
        return;
    }
    // The reply's head. A reply that ignored the range asked for is cut to
    // it here, read only as far as needed.
    std::int64_t skip = 0;
    std::optional<std::int64_t> limit;
    int status = *connection->status == 206 ? 206 : 200;
    std::int64_t length = connection->contentEncoding ? -1 : connection->contentLength;
    std::string fields;
    if (status == 206) {
        if (connection->contentRange)
            fields += "Content-Range: " + *connection->contentRange + "\r\n";
    } else if (range && (range->first > 0 || range->last)) {
        const std::int64_t total = length;
        std::optional<std::int64_t> last = range->last;
        if (total >= 0)
            last = std::min(last.value_or(total - 1), total - 1);
        if (!last || *last < range->first) {
            connection->failed = true;
            lock.unlock();
            (void)sendWhole(socket, emptyReply(416));
            tell(true);
            forget();
            return;
        }
        skip = range->first;
        limit = *last - range->first + 1;
        length = *limit;
        status = 206;
        fields += "Content-Range: bytes " + std::to_string(range->first) + "-" + std::to_string(*last) + "/" +
                  (total >= 0 ? std::to_string(total) : std::string("*")) + "\r\n";
    }
    if (connection->contentType)
        fields += "Content-Type: " + *connection->contentType + "\r\n";
    if (connection->contentEncoding)
        fields += "Content-Encoding: " + *connection->contentEncoding + "\r\n";
    const bool chunked = length < 0;
    fields += chunked ? std::string("Transfer-Encoding: chunked\r\n")
                      : "Content-Length: " + std::to_string(length) + "\r\n";
    lock.unlock();
    bool sending = sendWhole(socket, "HTTP/1.1 " + std::to_string(status) + " " + relayReasonPhrase(status) + "\r\n" +
                                       fields + "Connection: close\r\n\r\n");

    // The body, as it comes.
    std::int64_t sent = 0;
    bool whole = false;
    while (sending) {
        lock.lock();
        while (!connection->changed.wait_for(lock, std::chrono::milliseconds(250), [&] {
            return !connection->chunks.empty() || connection->complete || connection->failed || connection->aborted;
        }))
            if (engineLeft(socket))
                connection->aborted = true;
        if (connection->aborted || connection->failed) {
            lock.unlock();
            break;
        }
        if (connection->chunks.empty()) {
            lock.unlock();
            whole = true;
            break;
        }
        std::string chunk = std::move(connection->chunks.front());
        connection->chunks.pop_front();
        connection->buffered -= chunk.size();
        lock.unlock();
        tell(false);
        std::string_view data = chunk;
        const auto skipped = std::min<std::int64_t>(skip, static_cast<std::int64_t>(data.size()));
        data.remove_prefix(static_cast<std::size_t>(skipped));
        skip -= skipped;
        if (limit)
            data = data.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(
                                      static_cast<std::int64_t>(data.size()), *limit - sent)));
        if (!data.empty()) {
            if (chunked) {
                char size[32];
                auto end = std::to_chars(size, size + sizeof size, data.size(), 16).ptr;
                sending = sendWhole(socket, std::string(size, end) + "\r\n") && sendWhole(socket, data) &&
                          sendWhole(socket, "\r\n");
            } else {
                sending = sendWhole(socket, data);
            }
            sent += static_cast<std::int64_t>(data.size());
        }
        if (limit && sent >= *limit) {
            whole = true;
            break;
        }
    }
    if (whole && chunked)
        (void)sendWhole(socket, "0\r\n\r\n");
    // A body that broke off ends without its end, so the engine knows.
    if (!whole)
        ::shutdown(socket, SHUT_RDWR);
    tell(true);
    forget();
}

} // namespace quoravel::platform
