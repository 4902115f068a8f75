#include "platform/media/SegmentRelay.h"

#include "platform/foundation/FreedMemory.h"
#include "platform/foundation/LoggableText.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Url.h"
#include "platform/net/HttpError.h"
#include "platform/net/HttpResponse.h"
#include "platform/net/HttpSession.h"
#include "platform/net/HttpTaskDelegate.h"
#include "platform/net/LoopbackPeerUser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace quoravel::platform {

namespace {

using RelayClock = std::chrono::steady_clock;

// A request head longer than this is no engine's.
constexpr std::size_t MaxRelayRequestHead = 16 * 1024;
// Connections accepted in one turn of the relay's loop, so that a flood of
// them never holds up what the connections already open need.
constexpr std::size_t MaxRelayAcceptsPerTurn = 64;
// A connection that has sent nothing yet is not closed to make room before
// it has had this long to begin its request (its peer may have connected
// and not yet been given the processor to write), unless this many times
// the waiting places are taken. On a loaded machine the engine's thread
// went more than a quarter of a second between its connect and its
// request, and a segment was lost to a flood of silent connections; a
// connection in its grace costs only its place, up to the bound below.
constexpr auto RelaySilentGrace = std::chrono::seconds(2);
constexpr std::size_t RelayWaitingInGrace = 4;
// The stem of every address's last segment; only the extension after it is
// the entry's.
constexpr std::string_view RelayAddressStem = "s";
constexpr std::size_t MaxRelayExtension = 16;
// Freeing a set at least this large gives the freed memory back to the
// system at once.
constexpr std::size_t TrimAfterFreeing = 8 * 1024 * 1024;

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

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits alone, within the 64-bit range; none for anything else.
std::optional<std::int64_t> relayDecimal(std::string_view text) {
    if (!allDigits(text))
        return std::nullopt;
    std::int64_t value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc())
        return std::nullopt;
    return value;
}

// `a` + `b`, offsets in an entry (never negative): a sum past the 64-bit
// range stays at its end, which no file reaches.
std::int64_t offsetSum(std::int64_t a, std::int64_t b) {
    return b > std::numeric_limits<std::int64_t>::max() - a ? std::numeric_limits<std::int64_t>::max() : a + b;
}

struct RelayByteRange {
    std::int64_t first = 0;
    std::optional<std::int64_t> last;
};

// What the engine's "Range" asks for.
struct RelayRangeAsked {
    // One "bytes=first-[last]" range; none for anything else, which is
    // passed on as no range at all: the whole entry. A last byte past the
    // 64-bit range is the end of the entry.
    std::optional<RelayByteRange> range;
    // "bytes=N-(N-1)", none of the entry's bytes: how the engine asks for a
    // byte range of length 0 (passed on as the whole entry, as before).
    bool nothing = false;
    // A first byte past the 64-bit range, which is past the end of any file.
    bool pastAnyEnd = false;
};

RelayRangeAsked parseRelayRange(std::string_view value) {
    if (!value.starts_with("bytes="))
        return {};
    value.remove_prefix(6);
    const auto dash = value.find('-');
    if (dash == std::string_view::npos)
        return {};
    const std::string_view firstText = value.substr(0, dash);
    const std::string_view lastText = value.substr(dash + 1);
    if (!allDigits(firstText) || (!lastText.empty() && !allDigits(lastText)))
        return {};
    const auto first = relayDecimal(firstText);
    if (!first)
        return {.range = std::nullopt, .nothing = false, .pastAnyEnd = true};
    RelayByteRange range{*first, std::nullopt};
    if (!lastText.empty()) {
        range.last = relayDecimal(lastText);
        if (range.last && *range.last < *first)
            return {.range = std::nullopt, .nothing = *range.last == *first - 1, .pastAnyEnd = false};
    }
    return {.range = range, .nothing = false, .pastAnyEnd = false};
}

// A "bytes first-last/total" Content-Range; the total is none when it is
// "*" (or no number).
struct RelayContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::optional<std::int64_t> total;
};

std::optional<RelayContentRange> parseContentRange(std::string_view value) {
    if (!value.starts_with("bytes "))
        return std::nullopt;
    value.remove_prefix(6);
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto first = relayDecimal(value.substr(0, dash));
    const auto last = relayDecimal(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    return RelayContentRange{*first, *last, relayDecimal(value.substr(slash + 1))};
}

std::string_view relayFieldValue(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A validator field of a reply (ETag, Last-Modified) as it can go back out
// in a request's head: trimmed, printable and of a sane length, else none.
std::optional<std::string> relayValidatorField(const HttpResponse& response, const char* name) {
    const auto field = response.header(name);
    if (!field)
        return std::nullopt;
    const std::string_view value = relayFieldValue(*field);
    if (value.empty() || value.size() > 1024 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
        return std::nullopt;
    return std::string(value);
}

bool isStrongEntityTag(std::string_view tag) {
    return tag.size() >= 2 && tag.front() == '"' && tag.back() == '"';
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
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return status >= 500 ? "Server Error" : "Error";
    }
}

// A reply head; `fields` are whole lines, each ending in CRLF.
std::string relayReplyHead(int status, const std::string& fields) {
    return "HTTP/1.1 " + std::to_string(status) + " " + relayReasonPhrase(status) + "\r\n" + fields +
           "Connection: close\r\n\r\n";
}

std::string relayEmptyReply(int status, std::string fields = {}) {
    return relayReplyHead(status, fields + "Content-Length: 0\r\n");
}

// A field of the origin's to pass on, unless it could break the head it
// goes into.
std::string relayField(std::string_view name, const std::optional<std::string>& value) {
    if (!value || value->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return {};
    return std::string(name) + ": " + *value + "\r\n";
}

bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The extension the engine judges an entry by: after the last "." of the
// last segment of its path, query and fragment left out. Read off the text
// in one pass (a playlist of a million entries hands out a million).
std::optional<std::string_view> relayExtension(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::nullopt;
    const char* const authority = url.data() + scheme + 3;
    const char* pathEnd = authority;
    while (pathEnd != url.data() + url.size() && *pathEnd != '?' && *pathEnd != '#')
        ++pathEnd;
    // Letters and digits back to a ".": anything else before them means
    // the last segment has no extension the engine takes.
    const char* extension = pathEnd;
    while (extension != authority && isAsciiAlnum(extension[-1]))
        --extension;
    if (extension == pathEnd || extension == authority || extension[-1] != '.' ||
        static_cast<std::size_t>(pathEnd - extension) > MaxRelayExtension ||
        !std::memchr(authority, '/', static_cast<std::size_t>(extension - authority)))
        return std::nullopt;
    return std::string_view(extension, static_cast<std::size_t>(pathEnd - extension));
}

bool isLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "/<token>/<index>" then "/s" or "/s.<extension>" or nothing: a relay
// address's path, and the length of its text in `path`.
struct RelayPath {
    std::string_view token;
    std::size_t index = 0;
    std::size_t length = 0;
};

std::optional<RelayPath> parseRelayPath(std::string_view path) {
    if (!path.starts_with('/'))
        return std::nullopt;
    const auto tokenEnd = path.find('/', 1);
    if (tokenEnd == std::string_view::npos)
        return std::nullopt;
    RelayPath parsed{path.substr(1, tokenEnd - 1)};
    if (parsed.token.size() != 32 || !isLowerHex(parsed.token))
        return std::nullopt;
    std::size_t at = tokenEnd + 1;
    std::size_t digitsEnd = at;
    while (digitsEnd < path.size() && path[digitsEnd] >= '0' && path[digitsEnd] <= '9')
        ++digitsEnd;
    const auto index = relayDecimal(path.substr(at, digitsEnd - at));
    if (!index)
        return std::nullopt;
    parsed.index = static_cast<std::size_t>(*index);
    at = digitsEnd;
    const std::string stem = "/" + std::string(RelayAddressStem);
    if (path.substr(at).starts_with(stem)) {
        std::size_t end = at + stem.size();
        if (end < path.size() && path[end] == '.') {
            std::size_t extensionEnd = end + 1;
            while (extensionEnd < path.size() && extensionEnd - end - 1 < MaxRelayExtension &&
                   isAsciiAlnum(path[extensionEnd]))
                ++extensionEnd;
            if (extensionEnd > end + 1)
                end = extensionEnd;
        }
        at = end;
    }
    parsed.length = at;
    return parsed;
}

// What an AES-128 or SAMPLE-AES segment key holds.
constexpr std::int64_t KeyBytes = 16;

void closeAbortively(int fd) {
    // A reset: the peer learns at once, and nothing of ours lingers.
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

} // namespace

// The entries of the current set: their URLs and names packed into large
// blocks, so that a set of a million entries is a few dozen allocations,
// given back whole when it ends.
class SegmentRelay::Entries {
public:
    std::size_t add(std::string_view url, std::string_view name, bool empty, bool key) {
        // No playlist line nears 512 MiB; anything past it would be cut.
        url = url.substr(0, UINT32_MAX);
        name = name.substr(0, std::min<std::size_t>(MaxNameLength, UINT32_MAX - url.size()));
        const std::size_t length = url.size() + name.size();
        if (blocks_.empty() || lastBlockBytes_ - used_ < length) {
            lastBlockBytes_ = std::max(BlockBytes, length);
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(lastBlockBytes_));
            blockBytes_ += lastBlockBytes_;
            used_ = 0;
        }
        char* at = blocks_.back().get() + used_;
        std::memcpy(at, url.data(), url.size());
        std::memcpy(at + url.size(), name.data(), name.size());
        spans_.push_back(
            {at, static_cast<std::uint32_t>(url.size()), static_cast<std::uint32_t>(name.size()), empty, false, key});
        used_ += length;
        return spans_.size() - 1;
    }
    std::size_t size() const { return spans_.size(); }
    std::string_view url(std::size_t index) const { return {spans_[index].text, spans_[index].urlLength}; }
    std::string_view name(std::size_t index) const {
        return {spans_[index].text + spans_[index].urlLength, spans_[index].nameLength};
    }
    bool empty(std::size_t index) const { return spans_[index].empty; }
    bool key(std::size_t index) const { return spans_[index].key; }
    // Whether the engine had asked for the entry before; from now on it has.
    bool markAsked(std::size_t index) {
        const bool before = spans_[index].asked;
        spans_[index].asked = 1;
        return before;
    }
    // What the set holds on the heap.
    std::size_t heldBytes() const { return blockBytes_ + spans_.capacity() * sizeof(Span); }

private:
    static constexpr std::size_t BlockBytes = 1024 * 1024;
    static constexpr std::size_t MaxNameLength = (std::size_t{1} << 29) - 1;
    struct Span {
        const char* text;
        std::uint32_t urlLength;
        std::uint32_t nameLength : 29;
        // The playlist gives it no bytes.
        std::uint32_t empty : 1;
        std::uint32_t asked : 1;
        std::uint32_t key : 1;
    };
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t lastBlockBytes_ = 0;
    std::size_t used_ = 0;
    std::size_t blockBytes_ = 0;
    std::vector<Span> spans_;
};

// A word from the main thread to the relay's thread about a connection.
struct SegmentRelay::Command {
    enum class Kind {
        // Bytes of the reply to write.
        Send,
        // The fetch is suspended: ask for it to resume once at most half
        // the buffer is left to write.
        Suspended,
        // The reply is whole: close once it is written.
        Finish,
        // The reply broke off: reset the connection, so the engine knows.
        Cut,
        // A new set began: close every connection accepted before.
        NewSet,
    };
    Kind kind;
    std::uint64_t connection = 0;
    std::string bytes = {};
    std::uint64_t set = 0;
    std::chrono::steady_clock::time_point time = {};
};

// The relay's thread and everything it owns: the listening socket, every
// connection and its state, an epoll set over them. The main thread reaches
// it only through the mailbox (`send`, `beginSet`, `added`, `stop`); it
// reaches the main thread only by posting to the main loop, bound to a weak
// reference to the relay.
class SegmentRelay::Server {
public:
    static Result<std::unique_ptr<Server>> open(RunLoop& loop, const Options& options);
    ~Server();

    void start(std::weak_ptr<SegmentRelay> relay);
    // Main thread: stops the thread, closing every connection at once.
    void stop();
    void send(Command command);
    void beginSet(std::uint64_t set, std::string token);
    void added();

    int port() const { return port_; }
    std::atomic<std::size_t> requests{0};
    std::atomic<std::size_t> connections{0};

private:
    enum class State { Waiting, Serving };
    struct Connection {
        int fd = -1;
        std::uint64_t id = 0;
        RelayClock::time_point accepted;
        State state = State::Waiting;
        std::string head;
        // The waiting list it is on (`silent_` or `spoken_`), if any.
        std::list<Connection*>* waitingIn = nullptr;
        std::list<Connection*>::iterator waitingAt;
        std::deque<std::string> out;
        std::size_t outOffset = 0;
        std::size_t queued = 0;
        bool watchingWrites = false;
        bool finishing = false;
        bool resumeWanted = false;
        // It named a current address and took one of the places.
        bool holdsPlace = false;
        // A fetch runs for it on the main loop until the main loop ends it.
        bool fetching = false;
        std::uint64_t set = 0;
    };
    enum class Close {
        // Written whole: an orderly close.
        Orderly,
        // A reset, for a connection ended from our side mid-way.
        Abort,
        // The engine went: its fetch is to end.
        PeerLeft,
    };

    Server(RunLoop& loop, const Options& options) : loop_(loop), options_(options) {}
    void run();
    bool takeMail();
    void acceptAll();
    void makeRoom();
    void listWaiting(Connection& connection);
    void unlistWaiting(Connection& connection);
    void readable(Connection& connection);
    void readHead(Connection& connection);
    void answerHead(Connection& connection);
    void answerAndClose(Connection& connection, const std::string& reply);
    void flush(Connection& connection);
    void watchWrites(Connection& connection, bool watch);
    void close(Connection& connection, Close how);
    void expireWaiting(RelayClock::time_point now);
    int waitMilliseconds(RelayClock::time_point now) const;
    void tellMain(std::function<void(SegmentRelay&)> task);

    RunLoop& loop_;
    const Options options_;
    std::weak_ptr<SegmentRelay> relay_;
    int listener_ = -1;
    int epoll_ = -1;
    int wake_ = -1;
    int port_ = 0;
    std::thread thread_;

    // The mailbox: what the main thread says, and the set requests are
    // checked against.
    std::mutex mutex_;
    std::vector<Command> mail_;
    bool stopping_ = false;
    std::string token_;
    std::uint64_t set_ = 0;
    // Addresses of the set: set to 0 with the token, then bumped for each
    // address outside the lock. A request read against the old token and a
    // count already of the new set is still taken for the old set, whose
    // fetches the main loop drops and whose connections the new set closes.
    std::atomic<std::size_t> entries_{0};

    // The relay's thread only.
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> open_;
    // Connections yet to send a whole head, each list in the order they
    // were accepted: those that have sent nothing, and those that have
    // sent part of one.
    std::list<Connection*> silent_;
    std::list<Connection*> spoken_;
    std::size_t placesTaken_ = 0;
    std::uint64_t nextId_ = FirstConnectionId;
    std::optional<RelayClock::time_point> acceptPausedUntil_;
    // None where the kernel can't tell whose a connection is.
    std::unique_ptr<LoopbackPeerUser> peerUsers_;

    static constexpr std::uint64_t ListenerId = 0;
    static constexpr std::uint64_t WakeId = 1;
    static constexpr std::uint64_t FirstConnectionId = 2;
};

Result<std::unique_ptr<SegmentRelay::Server>> SegmentRelay::Server::open(RunLoop& loop, const Options& options) {
    auto server = std::unique_ptr<Server>(new Server(loop, options));
    const auto failed = [](const char* what) {
        return makeError("SegmentRelay", 1,
                         std::string("the segment relay could not ") + what + ": " + std::strerror(errno));
    };
    server->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (server->listener_ < 0)
        return failed("make a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(server->listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server->listener_, SOMAXCONN) != 0 ||
        ::getsockname(server->listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return failed("listen on loopback");
    server->port_ = ntohs(address.sin_port);
    server->epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    server->wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (server->epoll_ < 0 || server->wake_ < 0)
        return failed("wait for its connections");
    epoll_event listen{EPOLLIN, {.u64 = ListenerId}};
    epoll_event wake{EPOLLIN, {.u64 = WakeId}};
    if (::epoll_ctl(server->epoll_, EPOLL_CTL_ADD, server->listener_, &listen) != 0 ||
        ::epoll_ctl(server->epoll_, EPOLL_CTL_ADD, server->wake_, &wake) != 0)
        return failed("wait for its connections");
    return server;
}

SegmentRelay::Server::~Server() {
    stop();
    for (int fd : {listener_, epoll_, wake_})
        if (fd >= 0)
            ::close(fd);
}

void SegmentRelay::Server::start(std::weak_ptr<SegmentRelay> relay) {
    relay_ = std::move(relay);
    thread_ = std::thread([this] {
        // Named, so a look at the process's threads tells it apart.
        pthread_setname_np(pthread_self(), "segment-relay");
        run();
    });
}

void SegmentRelay::Server::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    if (thread_.joinable())
        thread_.join();
}

void SegmentRelay::Server::send(Command command) {
    bool wasEmpty;
    {
        std::lock_guard lock(mutex_);
        wasEmpty = mail_.empty();
        mail_.push_back(std::move(command));
    }
    // The thread empties the counter before it takes the mail, so one wake
    // per batch is enough.
    if (wasEmpty) {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
}

void SegmentRelay::Server::beginSet(std::uint64_t set, std::string token) {
    {
        std::lock_guard lock(mutex_);
        token_ = std::move(token);
        set_ = set;
        entries_ = 0;
    }
    send({Command::Kind::NewSet, 0, {}, set, RelayClock::now()});
}

void SegmentRelay::Server::added() {
    entries_.fetch_add(1, std::memory_order_relaxed);
}

void SegmentRelay::Server::tellMain(std::function<void(SegmentRelay&)> task) {
    loop_.post([relay = relay_, task = std::move(task)] {
        if (auto self = relay.lock())
            task(*self);
    });
}

void SegmentRelay::Server::run() {
    // Here rather than on the main thread: the kernel may load its socket
    // diagnostics first. Connections queue meanwhile.
    peerUsers_ = LoopbackPeerUser::open(listener_);
    epoll_event events[64];
    while (true) {
        const int ready = ::epoll_wait(epoll_, events, 64, waitMilliseconds(RelayClock::now()));
        if (takeMail())
            break;
        for (int i = 0; i < ready; ++i) {
            const std::uint64_t id = events[i].data.u64;
            if (id == ListenerId) {
                acceptAll();
                continue;
            }
            if (id == WakeId)
                continue;
            // Closed by an earlier event of this batch.
            const auto found = open_.find(id);
            if (found == open_.end())
                continue;
            Connection& connection = *found->second;
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP | EPOLLERR)) {
                readable(connection);
                if (!open_.contains(id))
                    continue;
            }
            if (events[i].events & EPOLLOUT)
                flush(connection);
        }
        expireWaiting(RelayClock::now());
    }
    // Every connection ends at once; no peer is waited for.
    for (auto& [id, connection] : open_)
        closeAbortively(connection->fd);
    open_.clear();
    silent_.clear();
    spoken_.clear();
    connections = 0;
}

bool SegmentRelay::Server::takeMail() {
    std::uint64_t count;
    (void)!::read(wake_, &count, sizeof count);
    std::vector<Command> mail;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return true;
        mail.swap(mail_);
    }
    for (auto& command : mail) {
        if (command.kind == Command::Kind::NewSet) {
            std::vector<Connection*> ended;
            for (auto& [id, connection] : open_)
                if (connection->holdsPlace ? connection->set < command.set : connection->accepted <= command.time)
                    ended.push_back(connection.get());
            for (auto* connection : ended)
                close(*connection, Close::Abort);
            continue;
        }
        const auto found = open_.find(command.connection);
        // The engine left, or a new set began, before the word came.
        if (found == open_.end() || found->second->state != State::Serving)
            continue;
        Connection& connection = *found->second;
        switch (command.kind) {
        case Command::Kind::Send:
            connection.queued += command.bytes.size();
            connection.out.push_back(std::move(command.bytes));
            flush(connection);
            break;
        case Command::Kind::Suspended:
            connection.resumeWanted = true;
            flush(connection);
            break;
        case Command::Kind::Finish:
            connection.fetching = false;
            connection.finishing = true;
            flush(connection);
            break;
        case Command::Kind::Cut:
            connection.fetching = false;
            close(connection, Close::Abort);
            break;
        case Command::Kind::NewSet:
            break;
        }
    }
    return false;
}

void SegmentRelay::Server::acceptAll() {
    if (acceptPausedUntil_)
        return;
    // The listener stays readable while more wait: the next turn takes them.
    for (std::size_t accepted = 0; accepted < MaxRelayAcceptsPerTurn; ++accepted) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const int fd =
            ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: the listener stays readable,
                // so it is left alone a moment rather than spun on.
                acceptPausedUntil_ = RelayClock::now() + std::chrono::milliseconds(100);
                epoll_event none{0, {.u64 = ListenerId}};
                ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &none);
            }
            return;
        }
        // A connection its peer has already reset or closed, unasked, has
        // nothing for us: most of a flood's queue is such, by the time it
        // is accepted. Let go at the cost of one look, so the relay keeps
        // pace with a flood however fast it comes; taking each in whole
        // (the kernel asked whose it is, watched, read), the relay's thread
        // fell behind the flooding one, the kernel's queue stayed full, and
        // the engine's connections were refused there, unseen.
        char first = 0;
        if (const ssize_t peeked = ::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
            peeked == 0 || (peeked < 0 && (errno == ECONNRESET || errno == EPIPE))) {
            ::close(fd);
            continue;
        }
        // Another user's process has no business here, and its flood could
        // otherwise push out the engine's connection while the engine is
        // slow to write its request: it is ended unread, before it takes a
        // waiting place. Where the kernel can't tell, the rules below hold.
        if (peerUsers_ && peerUsers_->of(peer) == LoopbackPeerUser::Peer::OtherUser) {
            closeAbortively(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->id = nextId_++;
        connection->accepted = RelayClock::now();
        epoll_event watch{static_cast<std::uint32_t>(EPOLLIN | EPOLLRDHUP), {.u64 = connection->id}};
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &watch) != 0) {
            ::close(fd);
            continue;
        }
        const std::uint64_t id = connection->id;
        Connection& taken = *connection;
        open_.emplace(id, std::move(connection));
        connections = open_.size();
        // Its head is often here already, the connection having waited to
        // be accepted: it is served at once, and takes no waiting place.
        readHead(taken);
        if (!open_.contains(id) || taken.state != State::Waiting)
            continue;
        listWaiting(taken);
        makeRoom();
    }
}

// Past `maxWaitingConnections` the one to close is the longest waiting of
// those that have sent nothing, any such before any that has sent part of
// a head: however many connections another process opens and leaves
// silent, one that speaks is never closed to make room for them. One that
// has sent nothing within its grace is closed only past RelayWaitingInGrace
// times the places; till then the places are exceeded, and it is closed
// when its grace is over if they still are. Each is read before it is
// closed, so one whose head came since its last read was handled is
// served, not closed.
void SegmentRelay::Server::makeRoom() {
    const std::size_t allowed = std::max<std::size_t>(options_.maxWaitingConnections, 1);
    while (silent_.size() + spoken_.size() > allowed) {
        Connection* chosen = nullptr;
        const bool silent = !silent_.empty();
        if (!silent)
            chosen = spoken_.front();
        else if (RelayClock::now() - silent_.front()->accepted >= RelaySilentGrace ||
                 silent_.size() + spoken_.size() > allowed * RelayWaitingInGrace)
            chosen = silent_.front();
        else
            return;
        Connection& oldest = *chosen;
        const std::uint64_t id = oldest.id;
        readHead(oldest);
        // Served or gone: room was made. Spoken since: no longer the one.
        if (!open_.contains(id) || oldest.state != State::Waiting || (silent && !oldest.head.empty()))
            continue;
        close(oldest, Close::Abort);
    }
}

void SegmentRelay::Server::listWaiting(Connection& connection) {
    unlistWaiting(connection);
    auto& list = connection.head.empty() ? silent_ : spoken_;
    // In the order accepted, so the first of each list is the first due.
    auto at = list.end();
    while (at != list.begin() && (*std::prev(at))->accepted > connection.accepted)
        --at;
    connection.waitingAt = list.insert(at, &connection);
    connection.waitingIn = &list;
}

void SegmentRelay::Server::unlistWaiting(Connection& connection) {
    if (!connection.waitingIn)
        return;
    connection.waitingIn->erase(connection.waitingAt);
    connection.waitingIn = nullptr;
}

void SegmentRelay::Server::readable(Connection& connection) {
    if (connection.state == State::Waiting) {
        readHead(connection);
        return;
    }
    // One request per connection: whatever the engine sends after it is
    // read and dropped, in bounded helpings; its end is the engine leaving.
    char buffer[16384];
    for (int i = 0; i < 4; ++i) {
        const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        close(connection, Close::PeerLeft);
        return;
    }
}

void SegmentRelay::Server::readHead(Connection& connection) {
    char buffer[4096];
    while (true) {
        const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            close(connection, Close::Orderly);
            return;
        }
        const std::size_t from = connection.head.size() < 3 ? 0 : connection.head.size() - 3;
        const bool wasSilent = connection.head.empty();
        connection.head.append(buffer, static_cast<std::size_t>(n));
        const auto end = connection.head.find("\r\n\r\n", from);
        if (end != std::string::npos && end + 4 <= MaxRelayRequestHead) {
            connection.head.resize(end + 2);
            answerHead(connection);
            return;
        }
        if (connection.head.size() >= MaxRelayRequestHead) {
            close(connection, Close::Abort);
            return;
        }
        if (wasSilent && connection.waitingIn == &silent_)
            listWaiting(connection);
    }
}

void SegmentRelay::Server::answerHead(Connection& connection) {
    unlistWaiting(connection);
    connection.state = State::Serving;
    const std::string head = std::move(connection.head);
    std::string().swap(connection.head);

    // "GET /<token>/<index>/s.ts HTTP/1.1"
    const std::string_view all = head;
    const std::string_view line = all.substr(0, all.find("\r\n"));
    const auto space = line.find(' ');
    const std::string_view method = line.substr(0, space);
    if (method != "GET") {
        answerAndClose(connection, relayEmptyReply(405, "Allow: GET\r\n"));
        return;
    }
    std::string_view target = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    target = target.substr(0, target.find(' '));
    target = target.substr(0, target.find('?'));
    const auto path = parseRelayPath(target);
    std::optional<std::uint64_t> set;
    if (path && path->length == target.size()) {
        std::lock_guard lock(mutex_);
        if (path->token == token_ && path->index < entries_)
            set = set_;
    }
    if (!set) {
        answerAndClose(connection, relayEmptyReply(404));
        return;
    }
    ++requests;
    if (placesTaken_ >= options_.maxConnections) {
        answerAndClose(connection, relayEmptyReply(503, "Retry-After: 1\r\n"));
        return;
    }
    ++placesTaken_;
    connection.holdsPlace = true;
    const int one = 1;
    ::setsockopt(connection.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connection.set = *set;
    connection.fetching = true;
    std::string range;
    for (std::size_t at = line.size() + 2; at < all.size();) {
        const auto end = all.find("\r\n", at);
        const std::string_view field = all.substr(at, end - at);
        at = end == std::string_view::npos ? all.size() : end + 2;
        const auto colon = field.find(':');
        if (colon != std::string_view::npos && sameFieldName(field.substr(0, colon), "Range"))
            range = std::string(relayFieldValue(field.substr(colon + 1)));
    }
    tellMain([id = connection.id, set = *set, index = path->index, range = std::move(range)](SegmentRelay& relay) {
        relay.startFetch(id, set, index, range);
    });
}

void SegmentRelay::Server::answerAndClose(Connection& connection, const std::string& reply) {
    // A few dozen bytes into an empty socket: written whole or not at all,
    // and the connection ends either way.
    (void)!::send(connection.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(connection, Close::Orderly);
}

void SegmentRelay::Server::flush(Connection& connection) {
    while (!connection.out.empty()) {
        const std::string& front = connection.out.front();
        const ssize_t n = ::send(connection.fd, front.data() + connection.outOffset, front.size() - connection.outOffset,
                                 MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            close(connection, Close::PeerLeft);
            return;
        }
        connection.outOffset += static_cast<std::size_t>(n);
        connection.queued -= static_cast<std::size_t>(n);
        if (connection.outOffset == front.size()) {
            connection.out.pop_front();
            connection.outOffset = 0;
        }
    }
    if (connection.resumeWanted && connection.queued <= options_.bufferBytes / 2) {
        connection.resumeWanted = false;
        tellMain([id = connection.id, queued = connection.queued](SegmentRelay& relay) {
            relay.resumeFetch(id, queued);
        });
    }
    if (connection.out.empty() && connection.finishing) {
        close(connection, Close::Orderly);
        return;
    }
    watchWrites(connection, !connection.out.empty());
}

void SegmentRelay::Server::watchWrites(Connection& connection, bool watch) {
    if (connection.watchingWrites == watch)
        return;
    connection.watchingWrites = watch;
    const std::uint32_t wanted = EPOLLIN | EPOLLRDHUP | (watch ? static_cast<std::uint32_t>(EPOLLOUT) : 0u);
    epoll_event events{wanted, {.u64 = connection.id}};
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, connection.fd, &events);
}

void SegmentRelay::Server::close(Connection& connection, Close how) {
    if (how == Close::Abort)
        closeAbortively(connection.fd);
    else
        ::close(connection.fd);
    unlistWaiting(connection);
    if (connection.holdsPlace)
        --placesTaken_;
    if (connection.fetching)
        tellMain([id = connection.id](SegmentRelay& relay) { relay.dropFetch(id); });
    open_.erase(connection.id);
    connections = open_.size();
}

void SegmentRelay::Server::expireWaiting(RelayClock::time_point now) {
    for (auto* list : {&silent_, &spoken_})
        while (!list->empty() && now - list->front()->accepted >= options_.requestTimeout)
            close(*list->front(), Close::Abort);
    // Past the places, those whose grace is over.
    makeRoom();
    if (acceptPausedUntil_ && now >= *acceptPausedUntil_) {
        acceptPausedUntil_.reset();
        epoll_event listen{EPOLLIN, {.u64 = ListenerId}};
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &listen);
    }
}

int SegmentRelay::Server::waitMilliseconds(RelayClock::time_point now) const {
    std::optional<RelayClock::time_point> next = acceptPausedUntil_;
    for (const auto* list : {&silent_, &spoken_})
        if (!list->empty()) {
            const auto due = list->front()->accepted + options_.requestTimeout;
            next = next ? std::min(*next, due) : due;
        }
    if (!silent_.empty() && silent_.size() + spoken_.size() > std::max<std::size_t>(options_.maxWaitingConnections, 1)) {
        const auto due = silent_.front()->accepted + RelaySilentGrace;
        next = next ? std::min(*next, due) : due;
    }
    if (!next)
        return -1;
    if (*next <= now)
        return 0;
    // Rounded up, so the wait never ends just before it is due.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::min<std::int64_t>(wait, 60'000));
}

// One engine request's fetch, on the main loop: the first 2xx head is
// passed on, the body cut to the engine's range, transient failures asked
// once more, a body that broke off asked once more for the rest.
class SegmentRelay::Fetch final : public HttpTaskDelegate, public std::enable_shared_from_this<Fetch> {
    using Kind = Command::Kind;

public:
    Fetch(SegmentRelay& relay, std::uint64_t connection, std::size_t index, std::string url, std::string name,
          const RelayRangeAsked& asked, bool empty, bool key, bool askedBefore)
        : relay_(relay), connection_(connection), index_(index), url_(std::move(url)), name_(std::move(name)),
          range_(asked.range), pastAnyEnd_(asked.pastAnyEnd), wantsBytes_(!asked.nothing && !empty),
          key_(key), firstAsk_(!askedBefore) {}

    void begin() {
        if (pastAnyEnd_) {
            answer(416, {});
            return;
        }
        const auto url = Url::parse(url_);
        const std::string scheme = url && url->scheme() ? *url->scheme() : std::string();
        if (scheme != "https" && scheme != "http") {
            refuse("is of a protocol the program does not fetch (\"" + loggableText(scheme) + "\")");
            return;
        }
        ask(range_ ? std::optional(rangeText(range_->first, range_->last)) : std::nullopt);
    }

    // The relay's thread has written its queue down to `queued` bytes.
    void resume(std::size_t queued) {
        if (!suspended_)
            return;
        suspended_ = false;
        outstanding_ = queued + sinceSuspended_;
        if (task_)
            task_->resume();
    }

    // The engine left, or its set ended: nothing more is said to anyone.
    void cancel() {
        done_ = true;
        if (auto task = std::exchange(task_, nullptr))
            task->cancel();
    }

    ResponseDisposition didReceiveResponse(HttpTask& task, const HttpResponse& response) override {
        if (&task != task_.get() || done_)
            return ResponseDisposition::Cancel;
        const int status = response.statusCode();
        if (continuing_) {
            if (status >= 500 && status < 600 && !restRetried_) {
                task_ = nullptr;
                askForTheRestAgain();
                return ResponseDisposition::Cancel;
            }
            // The rest of a body that broke off: it goes on where it was,
            // of the same file, or the engine's reply is cut.
            continuing_ = false;
            if (const auto why = notTheRest(response)) {
                cutOff(*why);
                return ResponseDisposition::Cancel;
            }
            originAt_ = status == 206 ? next_ : 0;
            return ResponseDisposition::Allow;
        }
        if (status >= 200 && status < 300)
            return passOn(response) ? ResponseDisposition::Allow : ResponseDisposition::Cancel;
        task_ = nullptr;
        if (status == 416) {
            pastTheEnd(relayField("Content-Range", response.header("Content-Range")));
        } else if (status >= 500 && status < 600 && !retried_) {
            askAgainLater();
        } else {
            fail("could not be played (HTTP " + std::to_string(status) + ")",
                 status >= 400 && status < 600 ? status : 502);
        }
        return ResponseDisposition::Cancel;
    }

    void didReceiveData(HttpTask& task, std::string_view data) override {
        if (&task != task_.get() || done_)
            return;
        // The bytes from `originAt_` on; the engine gets those from `next_`
        // to `stop_`.
        const std::int64_t end = offsetSum(originAt_, static_cast<std::int64_t>(data.size()));
        const std::int64_t from = std::max(originAt_, next_);
        const std::int64_t to = stop_ ? std::min(end, *stop_) : end;
        if (to > from) {
            forward(data.substr(static_cast<std::size_t>(from - originAt_), static_cast<std::size_t>(to - from)));
            forwarded_ = offsetSum(forwarded_, to - from);
        }
        next_ = std::max(next_, to);
        originAt_ = end;
        if (stop_ && next_ >= *stop_) {
            // The rest is not the engine's: the fetch ends here.
            task_ = nullptr;
            task.cancel();
            finish();
        }
    }

    void didComplete(HttpTask& task, const std::optional<Error>& error) override {
        if (&task != task_.get() || done_)
            return;
        task_ = nullptr;
        if (!error) {
            if (stop_ && next_ < *stop_)
                brokeOff("the reply ended before its end");
            else if (!bodyStarted_ && wantsBytes_)
                cutOff("its reply was empty");
            else
                finish();
            return;
        }
        const std::string why = loggableText(error->description);
        if (isHttpError(*error, HttpErrorCode::PlainHttpRefused)) {
            refuse(Url::parse(url_) && Url::parse(url_)->scheme() == "http"
                       ? "is on plain HTTP, which is not played (" + why + ")"
                       : "redirects to plain HTTP, which is not played (" + why + ")");
        } else if (continuing_ && isTransient(*error) && !restRetried_) {
            askForTheRestAgain();
        } else if (headSent_) {
            brokeOff(why);
        } else if (isTransient(*error) && !retried_) {
            askAgainLater();
        } else {
            fail("could not be played (" + why + ")", isHttpError(*error, HttpErrorCode::TimedOut) ? 504 : 502);
        }
    }

private:
    static bool isTransient(const Error& error) {
        for (auto code : {HttpErrorCode::CannotFindHost, HttpErrorCode::CannotConnectToHost, HttpErrorCode::TimedOut,
                          HttpErrorCode::NetworkConnectionLost, HttpErrorCode::TruncatedBody})
            if (isHttpError(error, code))
                return true;
        return false;
    }

    static std::string rangeText(std::int64_t first, std::optional<std::int64_t> last) {
        return "bytes=" + std::to_string(first) + "-" + (last ? std::to_string(*last) : std::string());
    }

    void ask(std::optional<std::string> range, std::optional<std::string> ifRange = std::nullopt) {
        HttpRequest request(url_);
        request.setTimeout(relay_.options_.timeout);
        if (range)
            request.setHeader("Range", *range);
        if (ifRange)
            request.setHeader("If-Range", *ifRange);
        task_ = relay_.session_.dataTask(std::move(request), weak_from_this());
        // While the engine has yet to take what is buffered, the attempt
        // waits for the word to resume.
        if (!suspended_)
            task_->resume();
    }

    void askAgainLater() {
        retried_ = true;
        relay_.loop_->dispatchAfter(relay_.options_.retryDelay, [weak = weak_from_this()] {
            if (auto self = weak.lock(); self && !self->done_)
                self->ask(self->range_ ? std::optional(rangeText(self->range_->first, self->range_->last))
                                       : std::nullopt);
        });
    }

    // The first 2xx head: the engine's reply head goes out. False when the
    // reply can't serve the engine's range.
    bool passOn(const HttpResponse& response) {
        const int status = response.statusCode();
        const bool encoded = response.header("Content-Encoding").has_value();
        const std::int64_t length = encoded ? -1 : response.expectedContentLength();
        if (length == 0 && wantsBytes_) {
            // Nothing to play where the engine asked for bytes, whatever
            // range it asked: the entry fails as a missing one does.
            task_ = nullptr;
            fail("could not be played (its reply was empty)", 502);
            return false;
        }
        const auto contentRange = response.header("Content-Range");
        int engineStatus = 200;
        std::string fields;
        // What the rest is checked against, should the body break off.
        entityTag_ = relayValidatorField(response, "ETag");
        lastModified_ = relayValidatorField(response, "Last-Modified");
        total_ = length >= 0 ? std::optional(length) : std::nullopt;
        if (status == 206) {
            engineStatus = 206;
            const auto bounds = parseContentRange(contentRange.value_or(""));
            next_ = originAt_ = bounds ? bounds->first : range_ ? range_->first : 0;
            if (length >= 0)
                stop_ = offsetSum(next_, length);
            else if (bounds)
                stop_ = offsetSum(bounds->last, 1);
            total_ = bounds ? bounds->total : std::nullopt;
            fields += relayField("Content-Range", contentRange);
        } else if (range_ && (range_->first > 0 || range_->last)) {
            // A reply that ignored the range is cut to it here, read only
            // as far as needed.
            std::optional<std::int64_t> last = range_->last;
            if (length >= 0)
                last = std::min(last.value_or(length - 1), length - 1);
            if (!last || *last < range_->first) {
                task_ = nullptr;
                pastTheEnd(length >= 0 ? "Content-Range: bytes */" + std::to_string(length) + "\r\n" : "");
                return false;
            }
            engineStatus = 206;
            originAt_ = 0;
            next_ = range_->first;
            stop_ = offsetSum(*last, 1);
            fields += "Content-Range: bytes " + std::to_string(range_->first) + "-" + std::to_string(*last) + "/" +
                      (length >= 0 ? std::to_string(length) : std::string("*")) + "\r\n";
        } else {
            next_ = originAt_ = 0;
            if (length >= 0)
                stop_ = length;
        }
        encoded_ = encoded;
        if (tooShortForAKey(stop_ ? *stop_ - next_ : KeyBytes)) {
            task_ = nullptr;
            fail(TooShortForAKey, 502);
            return false;
        }
        fields += relayField("Content-Type", response.header("Content-Type"));
        fields += relayField("Content-Encoding", response.header("Content-Encoding"));
        chunked_ = encoded || !stop_;
        fields += chunked_ ? std::string("Transfer-Encoding: chunked\r\n")
                           : "Content-Length: " + std::to_string(*stop_ - next_) + "\r\n";
        headSent_ = true;
        send(Kind::Send, relayReplyHead(engineStatus, fields));
        relay_.report({index_, name_, false, {}, false, false}, {});
        if (stop_ && next_ >= *stop_) {
            task_ = nullptr;
            finish();
            return false;
        }
        return true;
    }

    void forward(std::string_view bytes) {
        std::string framed;
        if (chunked_) {
            char size[32];
            const auto end = std::to_chars(size, size + sizeof size, bytes.size(), 16).ptr;
            framed.reserve(bytes.size() + 16);
            framed.append(size, end).append("\r\n").append(bytes).append("\r\n");
        } else {
            framed = bytes;
        }
        bodyStarted_ = true;
        const std::size_t size = framed.size();
        send(Kind::Send, std::move(framed));
        if (suspended_) {
            // Already on its way when the fetch was suspended.
            sinceSuspended_ += size;
            return;
        }
        outstanding_ += size;
        if (outstanding_ > relay_.options_.bufferBytes && task_) {
            // Read on only as fast as the engine takes it.
            suspended_ = true;
            sinceSuspended_ = 0;
            task_->suspend();
            send(Kind::Suspended);
        }
    }

    void finish() {
        if (tooShortForAKey(forwarded_)) {
            // The engine's reply is cut rather than ended, and the entry
            // fails before the engine hears of it.
            failed(TooShortForAKey, false, false, failureAnswer(502));
            return;
        }
        if (chunked_)
            send(Kind::Send, "0\r\n\r\n");
        send(Kind::Finish);
        end();
    }

    // Before anything went to the engine, and no failure of the entry's:
    // it is answered `status`.
    void answer(int status, std::string fields) {
        send(Kind::Send, relayEmptyReply(status, std::move(fields)));
        send(Kind::Finish);
        end();
    }

    // The entry failed: the handler hears why before the engine hears of
    // it, so the engine's own words about it never come first.
    void failed(const std::string& what, bool refused, bool broken, std::vector<Command> answer) {
        end();
        relay_.report({index_, name_, true, name_ + " " + what, refused, broken}, std::move(answer));
    }

    std::vector<Command> failureAnswer(int status) const {
        if (headSent_)
            return {command(Kind::Cut)};
        return {command(Kind::Send, relayEmptyReply(status)), command(Kind::Finish)};
    }

    void fail(const std::string& what, int status) { failed(what, false, false, failureAnswer(status)); }

    static constexpr const char* TooShortForAKey = "could not be played (fewer than a key's 16 bytes came)";
    // A key of `bytes` is none. A coded one is left to the engine, which
    // decodes it.
    bool tooShortForAKey(std::int64_t bytes) const { return key_ && wantsBytes_ && !encoded_ && bytes < KeyBytes; }

    // The origin has none of the bytes asked for. On the engine's first ask
    // of an entry that is where the playlist puts it, so the entry is
    // missing, as with a 404 (the engine would take the 416 for its end and
    // skip it). A later ask past the end, of an entry already read, is the
    // asker's mistake and fails nothing.
    void pastTheEnd(std::string fields) {
        if (firstAsk_ && wantsBytes_)
            fail("could not be played (HTTP 416: the file holds none of the bytes the playlist gives it)", 416);
        else
            answer(416, std::move(fields));
    }

    void refuse(const std::string& what) { failed(what, true, bodyStarted_, failureAnswer(403)); }

    // After the head: asked once more for the rest, else the engine's reply
    // is cut without its end, so the engine knows.
    void brokeOff(const std::string& why) {
        // With neither a validator nor the file's size from the first
        // reply, nothing tells the rest of this file from another file's
        // bytes (an origin that does no ranges answers with whatever file
        // it has now): it is never asked for.
        if (continued_ || (!ifRange() && !total_)) {
            cutOff(why);
            return;
        }
        continued_ = true;
        askForTheRestLater();
    }

    // The request for the rest failed before its reply as any request may
    // (an origin that closed the connection unread, a 5xx): it is asked
    // once more, as the first request would have been, before the engine's
    // reply is cut.
    void askForTheRestAgain() {
        restRetried_ = true;
        askForTheRestLater();
    }

    void askForTheRestLater() {
        relay_.loop_->dispatchAfter(relay_.options_.retryDelay, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || self->done_)
                return;
            self->continuing_ = true;
            self->ask(rangeText(self->next_, self->range_ ? self->range_->last : std::nullopt), self->ifRange());
        });
    }

    // What the rest is asked "If-Range": the first reply's strong ETag,
    // else its Last-Modified. An origin answers it with the part asked
    // only while the file is the one it names, else with the whole file.
    std::optional<std::string> ifRange() const {
        if (entityTag_ && isStrongEntityTag(*entityTag_))
            return entityTag_;
        return lastModified_;
    }

    // Why `response` to the request for the rest is not the rest of the
    // file the engine has had the first bytes of; none when it is.
    std::optional<std::string> notTheRest(const HttpResponse& response) const {
        const int status = response.statusCode();
        const auto entityTag = relayValidatorField(response, "ETag");
        const auto lastModified = relayValidatorField(response, "Last-Modified");
        if ((entityTag_ && entityTag && *entityTag != *entityTag_) ||
            (lastModified_ && lastModified && *lastModified != *lastModified_))
            return "the file changed before the rest was had";
        if (status == 206) {
            const auto range = parseContentRange(response.header("Content-Range").value_or(""));
            if (!range || range->first != next_)
                return "the rest was answered from another byte";
            if (total_ && range->total != total_)
                return "the file changed size before the rest was had";
            return std::nullopt;
        }
        if (status == 200) {
            // The whole file again: an origin that does no ranges, or one
            // whose file is no longer the one asked If-Range. Only the
            // strong ETag asked by, given back, says which; with nothing
            // to ask by, the size is all there is to go on.
            const auto asked = ifRange();
            if (asked && !(entityTag && *entityTag == *asked && isStrongEntityTag(*asked)))
                return "the rest was answered with the whole file, which may have changed";
            const std::int64_t length =
                response.header("Content-Encoding") ? -1 : response.expectedContentLength();
            if (total_ && length != *total_)
                return "the file changed size before the rest was had";
            return std::nullopt;
        }
        return "the rest was answered with HTTP " + std::to_string(status);
    }

    void cutOff(const std::string& why) {
        if (auto task = std::exchange(task_, nullptr))
            task->cancel();
        failed((bodyStarted_ ? "stopped arriving (" : "could not be played (") + why + ")", false, bodyStarted_,
               failureAnswer(502));
    }

    Command command(Kind kind, std::string bytes = {}) const {
        return {kind, connection_, std::move(bytes), 0, {}};
    }

    void send(Kind kind, std::string bytes = {}) { relay_.server_->send(command(kind, std::move(bytes))); }

    // Done with: the relay lets go of it (it lives on to the end of the
    // call that ended it, held by its caller).
    void end() {
        done_ = true;
        relay_.fetches_.erase(connection_);
    }

    SegmentRelay& relay_;
    const std::uint64_t connection_;
    const std::size_t index_;
    const std::string url_;
    const std::string name_;
    const std::optional<RelayByteRange> range_;
    // The engine asked for a first byte no file has.
    const bool pastAnyEnd_;
    // The engine asked for at least one byte the playlist says is there:
    // an empty reply is then nothing to play.
    const bool wantsBytes_;
    // A segment key: fewer than its 16 bytes are no key.
    const bool key_;
    // No earlier request of the engine's asked for the entry.
    const bool firstAsk_;
    std::shared_ptr<HttpTask> task_;
    bool done_ = false;
    bool retried_ = false;
    bool continued_ = false;
    // The rest has been asked for and its reply's head has yet to come.
    bool continuing_ = false;
    bool restRetried_ = false;
    bool headSent_ = false;
    bool bodyStarted_ = false;
    bool encoded_ = false;
    // Bytes of the entry passed on to the engine.
    std::int64_t forwarded_ = 0;
    bool chunked_ = false;
    // Of the first reply: its validators, and the whole file's size.
    std::optional<std::string> entityTag_;
    std::optional<std::string> lastModified_;
    std::optional<std::int64_t> total_;
    // Offsets in the entry: the next byte the engine is to get, one past
    // the last it gets, and the next byte the current reply brings.
    std::int64_t next_ = 0;
    std::optional<std::int64_t> stop_;
    std::int64_t originAt_ = 0;
    // Bytes handed to the relay's thread and not known to be written.
    std::size_t outstanding_ = 0;
    bool suspended_ = false;
    std::size_t sinceSuspended_ = 0;
};

Result<std::shared_ptr<SegmentRelay>> SegmentRelay::start(HttpSession& session, Options options) {
    auto relay = std::shared_ptr<SegmentRelay>(new SegmentRelay(session, options));
    auto server = Server::open(*relay->loop_, options);
    if (!server)
        return std::unexpected(server.error());
    relay->server_ = std::move(*server);
    relay->port_ = relay->server_->port();
    relay->reset();
    relay->server_->start(relay);
    return relay;
}

SegmentRelay::SegmentRelay(HttpSession& session, Options options)
    : session_(session), options_(options), loop_(&RunLoop::main()), entries_(std::make_unique<Entries>()) {}

SegmentRelay::~SegmentRelay() {
    server_.reset();
    auto fetches = std::move(fetches_);
    for (auto& [connection, fetch] : fetches)
        fetch->cancel();
}

void SegmentRelay::reset() {
    auto fetches = std::move(fetches_);
    fetches_.clear();
    for (auto& [connection, fetch] : fetches)
        fetch->cancel();
    ++set_;
    token_ = relayToken();
    freeEntries();
    server_->beginSet(set_, token_);
}

void SegmentRelay::freeEntries() {
    const std::size_t held = entries_->heldBytes();
    entries_ = std::make_unique<Entries>();
    // Large blocks freed amid the heap stay the process's until trimmed.
    if (held >= TrimAfterFreeing)
        giveFreedMemoryBack();
}

std::string SegmentRelay::address(const std::string& url, std::string name, bool empty, Holds holds) {
    const std::size_t index = entries_->add(url, name, empty, holds == Holds::Key);
    server_->added();
    const auto extension = relayExtension(url);
    const std::string number = std::to_string(index);
    std::string address;
    address.reserve(64 + number.size() + MaxRelayExtension);
    address.append("http://127.0.0.1:").append(std::to_string(port_)).append("/").append(token_).append("/");
    address.append(number).append("/").append(RelayAddressStem);
    if (extension)
        address.append(".").append(*extension);
    return address;
}

std::size_t SegmentRelay::requestCount() const {
    return server_->requests.load();
}

std::size_t SegmentRelay::connectionCount() const {
    return server_->connections.load();
}

std::string SegmentRelay::withoutAddresses(std::string_view text) const {
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    const auto isEnd = [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '`';
    };
    std::string out;
    std::size_t at = 0;
    while (true) {
        const auto found = text.find(host, at);
        if (found == std::string_view::npos)
            break;
        std::size_t end = found + host.size();
        if (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
            // Another port.
            out.append(text.substr(at, end - at));
            at = end;
            continue;
        }
        // The scheme before it goes too ("http://", "tcp://").
        std::size_t begin = found;
        if (begin >= at + 3 && text.substr(begin - 3, 3) == "://") {
            begin -= 3;
            while (begin > at && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) ||
                                  text[begin - 1] == '+' || text[begin - 1] == '-' || text[begin - 1] == '.'))
                --begin;
        }
        std::size_t stop = end;
        // Without a path it is the host and port alone.
        while (stop < text.size() && text[end] == '/' && !isEnd(text[stop]))
            ++stop;
        std::string replacement = "the segment relay";
        // One of ours ends where its form ends (".../s.ts," keeps its comma);
        // anything else runs to a space, a quote or the end.
        if (const auto path = parseRelayPath(text.substr(end, stop - end))) {
            stop = end + path->length;
            if (path->token == token_ && path->index < entries_->size())
                replacement = std::string(entries_->name(path->index));
        }
        out.append(text.substr(at, begin - at)).append(replacement);
        at = stop;
    }
    out.append(text.substr(at));
    return out;
}

void SegmentRelay::startFetch(std::uint64_t connection, std::uint64_t set, std::size_t index, std::string range) {
    // A request of an earlier set: its connection is being closed.
    if (set != set_ || index >= entries_->size())
        return;
    const bool askedBefore = entries_->markAsked(index);
    auto fetch = std::make_shared<Fetch>(*this, connection, index, std::string(entries_->url(index)),
                                         std::string(entries_->name(index)), parseRelayRange(range),
                                         entries_->empty(index), entries_->key(index), askedBefore);
    fetches_[connection] = fetch;
    fetch->begin();
}

void SegmentRelay::resumeFetch(std::uint64_t connection, std::size_t queued) {
    const auto found = fetches_.find(connection);
    if (found == fetches_.end())
        return;
    const auto fetch = found->second;
    fetch->resume(queued);
}

void SegmentRelay::dropFetch(std::uint64_t connection) {
    const auto found = fetches_.find(connection);
    if (found == fetches_.end())
        return;
    const auto fetch = found->second;
    fetches_.erase(found);
    fetch->cancel();
}

void SegmentRelay::report(Report report, std::vector<Command> then) {
    // Checked as it is delivered: a report of an earlier set, even one
    // already posted, never reaches the handler.
    loop_->post([weak = weak_from_this(), set = set_, report = std::move(report), then = std::move(then)]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        if (self->set_ == set && self->reportHandler_)
            self->reportHandler_(report);
        for (auto& command : then)
            self->server_->send(std::move(command));
    });
}

} // namespace quoravel::platform
