#include "platform/net/HttpSession.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/GzipDecoder.h"
#include "platform/net/HttpCacheRules.h"
#include "platform/net/HttpError.h"
#include "platform/net/UrlCache.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quoravel::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct TransferEvent {
    enum class Kind { Response, Data, Completion } kind;
    std::optional<HttpResponse> response;
    std::string data;
    std::optional<Error> error;
};

struct Command {
    enum class Kind { Start, Cancel, Suspend, Resume } kind;
    std::uint64_t id = 0;
    std::optional<HttpRequest> request;
    bool streaming = false;
};

std::once_flag curlGlobalInit;

bool isToken(std::string_view text) {
    if (text.empty())
        return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return c > 0x20 && c < 0x7f && !std::strchr("()<>@,;:\\\"/[]?={}", c);
    });
}

bool isSafeValue(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string trim(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos)
        return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

// The body length a reply's head announces; none when it names none.
std::optional<std::uint64_t> announcedLength(const HttpResponse& response) {
    auto length = response.expectedContentLength();
    if (length < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

// Codings a reply's body may have been put through, as libcurl allows:
// each takes a decoder's memory and a level of the decoding's recursion,
// and a head of "gzip, gzip, ..." can name thousands.
constexpr std::size_t maximumCodings = 5;

// What a reply without a limit of its own may have set aside at once for
// its body on its head's word; past it the buffer grows as bytes arrive.
constexpr std::uint64_t unlimitedReserve = 64ull * 1024 * 1024;

Error tooLargeError(const std::string& url, std::uint64_t limit, std::optional<std::uint64_t> announced) {
    std::string text = announced ? "the reply is too large: it announces " + std::to_string(*announced) +
                                       " bytes, more than the " + std::to_string(limit) + " this request takes"
                                 : "the reply is too large: it ran past the " + std::to_string(limit) +
                                       " bytes this request takes";
    return makeHttpError(HttpErrorCode::ResponseTooLarge, std::move(text), url);
}

bool isPlainHttpUrl(const char* url) {
    return url && (std::strncmp(url, "http:", 5) == 0 || std::strncmp(url, "HTTP:", 5) == 0);
}

// Whether the transfer ended on a redirect to a plain-HTTP URL: libcurl
// reports where it was sent, or the URL it had moved on to.
bool redirectedToPlainHttp(CURL* easy) {
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &url) == CURLE_OK && isPlainHttpUrl(url))
        return true;
    long redirects = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    url = nullptr;
    return redirects > 0 && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && isPlainHttpUrl(url);
}

// Whether libcurl's "unsupported protocol" was about the reply rather than
// a URL: every URL it was given or sent to was one it could fetch, so what
// it refused was an answer with no HTTP head (which it would take as
// HTTP/0.9, a body alone).
bool answeredWithoutHttp(CURL* easy) {
    auto fetchable = [](const char* url) {
        return !url || std::strncmp(url, "https:", 6) == 0 || std::strncmp(url, "HTTPS:", 6) == 0 || isPlainHttpUrl(url);
    };
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &url) != CURLE_OK || !fetchable(url))
        return false;
    url = nullptr;
    return curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url && fetchable(url);
}

bool isLoopbackAddress(const char* ip);

// Whether the URL names a loopback host itself, so no name lookup can send it
// elsewhere ("localhost" is answered by libcurl without asking a resolver).
bool namesLoopbackHost(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed)
        return false;
    char* host = nullptr;
    bool loopback = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
        std::string name(host);
        if (name.size() > 2 && name.front() == '[' && name.back() == ']')
            name = name.substr(1, name.size() - 2);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        loopback = name == "localhost" || isLoopbackAddress(name.c_str());
    }
    curl_free(host);
    curl_url_cleanup(parsed);
    return loopback;
}

bool isLoopbackAddress(const char* ip) {
    if (!ip)
        return false;
    in_addr v4{};
    if (inet_pton(AF_INET, ip, &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, ip, &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return true;
        if (IN6_IS_ADDR_V4MAPPED(&v6))
            return v6.s6_addr[12] == 127;
    }
    return false;
}

HttpErrorCode codeFor(CURLcode code) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return HttpErrorCode::UnsupportedURL;
    case CURLE_URL_MALFORMAT:
        return HttpErrorCode::BadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpErrorCode::CannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return HttpErrorCode::CannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpErrorCode::TimedOut;
    case CURLE_PARTIAL_FILE:
        return HttpErrorCode::TruncatedBody;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return HttpErrorCode::NetworkConnectionLost;
    case CURLE_TOO_MANY_REDIRECTS:
        return HttpErrorCode::TooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        return HttpErrorCode::BadServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
        return HttpErrorCode::CannotDecodeContent;
    case CURLE_PEER_FAILED_VERIFICATION:
        return HttpErrorCode::ServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
        return HttpErrorCode::SecureConnectionFailed;
    default:
        return HttpErrorCode::Unknown;
    }
}

} // namespace

namespace detail {

class HttpSessionWorker;

// The main-thread half: the running tasks by id, and the door to the worker.
class HttpSessionCore final : public HttpTaskController, public std::enable_shared_from_this<HttpSessionCore> {
public:
    HttpSessionCore(RunLoop& loop, HttpSessionConfiguration configuration);
    ~HttpSessionCore() override;
    void startWorker();
    void shutDown();

    std::shared_ptr<HttpTask> makeTask(HttpRequest request, HttpTask::Kind kind);
    void dispatch(std::uint64_t id, TransferEvent event);
    std::size_t runningCount() const { return tasks_.size(); }

    void startTask(const std::shared_ptr<HttpTask>& task) override;
    void cancelTask(const std::shared_ptr<HttpTask>& task, bool started) override;
    void suspendTask(std::uint64_t identifier) override;
    void resumeTask(std::uint64_t identifier) override;

    RunLoop& loop() { return loop_; }
    bool hasShutDown() const { return shutDown_; }

private:
    void send(Command command);

    RunLoop& loop_;
    HttpSessionConfiguration configuration_;
    std::unique_ptr<HttpSessionWorker> worker_;
    TeardownHandle loopTeardown_;
    std::map<std::uint64_t, std::shared_ptr<HttpTask>> tasks_;
    std::uint64_t nextId_ = 1;
    bool shutDown_ = false;
};

// The worker thread. Everything below `run` touches libcurl and the
// transfers only on that thread; `send` and `stop` are the only entries
// from the main thread.
class HttpSessionWorker {
public:
    HttpSessionWorker(RunLoop& loop, std::weak_ptr<HttpSessionCore> core, HttpSessionConfiguration configuration);
    ~HttpSessionWorker();
    void start();
    void send(Command command);
    void stop();

private:
    // One easy handle and what it has gathered; lives on the worker only,
    // from its start command until its completion is posted or it is cancelled.
    struct Transfer {
        HttpSessionWorker* worker = nullptr;
        std::uint64_t id = 0;
        bool streaming = false;
        CURL* easy = nullptr;
        curl_slist* headerList = nullptr;
        std::string url;
        std::string requestBody;
        Duration timeout{};
        SteadyClock::time_point lastActivity;
        // When the whole exchange must have ended, and how long it was given.
        std::optional<SteadyClock::time_point> deadline;
        Duration deadlineLength{};
        bool suspended = false;
        std::vector<HttpHeaders::Field> fields;
        bool responseReady = false;
        bool responsePosted = false;
        bool discardBody = false;
        bool plainHttpRefused = false;
        bool loopbackTrust = false;
        bool loopbackRefused = false;
        std::optional<HttpResponse> response;
        std::string body;
        // The URL cache, when this request may change or use it.
        std::shared_ptr<UrlCache> cache;
        // The request as its caller made it, when its reply may be stored.
        std::optional<HttpRequest> cacheableRequest;
        // The kept reply being revalidated; a 304 answers with it.
        std::optional<CachedResponse> stale;
        bool revalidated = false;
        // The 304 said "no-store": it answers this once and keeps nothing.
        bool revalidationUnstorable = false;
        bool unsafeMethod = false;
        // A streaming reply's bytes as they went out, for the cache, up to
        // the largest reply it would keep.
        std::string cacheBody;
        std::uint64_t cacheBodyLimit = 0;
        WallTime requestTime{};
        WallTime responseTime{};
        // The request's maximumResponseBytes (0: none), the body bytes of
        // the final reply taken so far, and whether the limit cut the reply
        // (with the length its head announced, when that was the reason).
        std::uint64_t limit = 0;
        std::uint64_t received = 0;
        bool headOnly = false;
        bool tooLarge = false;
        std::optional<std::uint64_t> announcedTooLarge;
        // The request asked for gzip: the final reply's body, when it came
        // in gzip, is decoded here (libcurl's decoder is off).
        bool decodesGzip = false;
        // One decoder for each time the body was gzipped, in the order the
        // codings were applied (the last applied is undone first).
        std::vector<std::unique_ptr<GzipDecoder>> gzip;
        // The final reply came in a coding other than gzip, or in more
        // than `maximumCodings`.
        bool otherCoding = false;
        // Its body did not decode.
        bool undecodable = false;
        curl_off_t lastDown = 0;
        curl_off_t lastUp = 0;
        char errorBuffer[CURL_ERROR_SIZE] = {};
    };

    void run();
    void handle(Command& command);
    void startTransfer(std::uint64_t id, HttpRequest request, bool streaming);
    std::shared_ptr<UrlCache> urlCache() const;
    void answerFromCache(std::uint64_t id, bool streaming, CachedResponse stored);
    void keepInCache(Transfer& transfer);
    std::optional<Error> validate(const HttpRequest& request) const;
    void finish(Transfer& transfer, std::optional<Error> error);
    void release(std::uint64_t id);
    void flushData(Transfer& transfer);
    void makeResponse(Transfer& transfer);
    void post(std::uint64_t id, TransferEvent event);
    long pollTimeoutMs() const;
    void expireTransfers();

    static size_t onHeader(char* buffer, size_t size, size_t count, void* context);
    static size_t onWrite(char* buffer, size_t size, size_t count, void* context);
    // Holds body bytes of the final reply, as they came or decoded; false
    // (and the transfer marked too large) past the request's limit.
    static bool takeBody(Transfer& transfer, std::string_view bytes);
    // Undoes the outermost `layers` gzip codings of body bytes, then holds them.
    static bool decodeLayers(Transfer& transfer, std::size_t layers, std::string_view bytes);
    static int onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded);
    static int onPrerequest(void* context, char* remoteIp, char*, int, int);

    RunLoop& loop_;
    std::weak_ptr<HttpSessionCore> core_;
    HttpSessionConfiguration configuration_;
    std::string systemCaPath_;
    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Command> inbox_;
    bool stopping_ = false;
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
};

HttpSessionWorker::HttpSessionWorker(RunLoop& loop, std::weak_ptr<HttpSessionCore> core,
                                     HttpSessionConfiguration configuration)
    : loop_(loop), core_(std::move(core)), configuration_(std::move(configuration)) {
    std::call_once(curlGlobalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (const auto* info = curl_version_info(CURLVERSION_NOW); info && info->capath)
        systemCaPath_ = info->capath;
    multi_ = curl_multi_init();
    if (!multi_)
        fatalError("curl_multi_init failed");
}

HttpSessionWorker::~HttpSessionWorker() {
    stop();
    curl_multi_cleanup(multi_);
}

void HttpSessionWorker::start() {
    thread_ = std::thread([this] {
        // Named, so a look at the process's threads tells them apart.
        pthread_setname_np(pthread_self(), "http-worker");
        run();
    });
}

void HttpSessionWorker::send(Command command) {
    {
        std::lock_guard lock(mutex_);
        inbox_.push_back(std::move(command));
    }
    curl_multi_wakeup(multi_);
}

void HttpSessionWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable())
        thread_.join();
}

void HttpSessionWorker::post(std::uint64_t id, TransferEvent event) {
    loop_.post([core = core_, id, event = std::move(event)]() mutable {
        if (auto strong = core.lock())
            strong->dispatch(id, std::move(event));
    });
}

void HttpSessionWorker::run() {
    for (;;) {
        std::vector<Command> commands;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
            commands.swap(inbox_);
        }
        for (auto& command : commands)
            handle(command);

        int running = 0;
        curl_multi_perform(multi_, &running);
        for (auto& [id, transfer] : transfers_)
            if (transfer->streaming)
                flushData(*transfer);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            CURLcode result = message->data.result;
            std::optional<Error> error;
            if (result != CURLE_OK) {
                std::string text = transfer->errorBuffer[0] ? transfer->errorBuffer : curl_easy_strerror(result);
                auto code = codeFor(result);
                // A redirect to a scheme outside the allowed ones ends as an
                // unsupported protocol; to plain HTTP it is the refusal.
                if (result == CURLE_UNSUPPORTED_PROTOCOL && redirectedToPlainHttp(message->easy_handle))
                    transfer->plainHttpRefused = true;
                else if (result == CURLE_UNSUPPORTED_PROTOCOL && answeredWithoutHttp(message->easy_handle))
                    code = HttpErrorCode::BadServerResponse;
                if (transfer->undecodable) {
                    std::string().swap(transfer->body);
                    finish(*transfer, makeHttpError(HttpErrorCode::CannotDecodeContent,
                                                    transfer->otherCoding
                                                        ? "the reply came in a coding other than the gzip asked for, "
                                                          "or in more than " + std::to_string(maximumCodings)
                                                        : "the reply's body does not decode as the gzip it is said to be",
                                                    transfer->url, result));
                    continue;
                }
                if (transfer->tooLarge) {
                    // Nothing of a refused body is handed on.
                    std::string().swap(transfer->body);
                    error = tooLargeError(transfer->url, transfer->limit, transfer->announcedTooLarge);
                    finish(*transfer, std::move(error));
                    continue;
                }
                if (transfer->plainHttpRefused) {
                    code = HttpErrorCode::PlainHttpRefused;
                    text = configuration_.plainHttp == PlainHttp::Refused
                               ? "plain HTTP is not allowed"
                               : "plain HTTP is allowed only to a loopback address";
                } else if (transfer->loopbackRefused) {
                    code = HttpErrorCode::ServerCertificateUntrusted;
                    text = "the loopback authority was offered by a peer that is no loopback address";
                }
                error = makeHttpError(code, text, transfer->url, result);
            } else if (std::any_of(transfer->gzip.begin(), transfer->gzip.end(),
                                   [](const auto& layer) { return layer->endsShort(); })) {
                // Whole by its framing, but its gzip stream stops inside:
                // no part of it is handed on for the whole.
                std::string().swap(transfer->body);
                error = makeHttpError(HttpErrorCode::CannotDecodeContent,
                                      "the reply's gzip body stops before its end", transfer->url);
            }
            finish(*transfer, std::move(error));
        }
        expireTransfers();
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(pollTimeoutMs()), nullptr);
    }
    // Shutting down: nothing more is delivered.
    std::vector<std::uint64_t> ids;
    for (auto& [id, transfer] : transfers_)
        ids.push_back(id);
    for (auto id : ids)
        release(id);
}

long HttpSessionWorker::pollTimeoutMs() const {
    // Nothing due: sleep until a command or stop wakes the poll (libcurl's
    // own timers cut it short while transfers run).
    long wait = std::numeric_limits<int>::max();
    auto now = SteadyClock::now();
    auto until = [&](SteadyClock::time_point due) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
        wait = std::min<long>(wait, std::max<long>(1, left.count() + 1));
    };
    for (const auto& [id, transfer] : transfers_) {
        if (transfer->deadline)
            until(*transfer->deadline);
        if (!transfer->suspended && transfer->timeout > Duration::zero())
            until(transfer->lastActivity + transfer->timeout);
    }
    return wait;
}

namespace {

std::string spokenDuration(Duration duration) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

} // namespace

void HttpSessionWorker::expireTransfers() {
    auto now = SteadyClock::now();
    std::vector<std::pair<Transfer*, Error>> expired;
    for (auto& [id, transfer] : transfers_) {
        auto& t = *transfer;
        // The deadline counts whatever the transfer is doing, suspended or not.
        if (t.deadline && now >= *t.deadline)
            expired.emplace_back(&t, makeHttpError(HttpErrorCode::TimedOut,
                                                   "the reply did not arrive whole within " +
                                                       spokenDuration(t.deadlineLength),
                                                   t.url, CURLE_OPERATION_TIMEDOUT));
        else if (!t.suspended && t.timeout > Duration::zero() && now - t.lastActivity >= t.timeout)
            expired.emplace_back(&t, makeHttpError(HttpErrorCode::TimedOut, "the request timed out", t.url,
                                                   CURLE_OPERATION_TIMEDOUT));
    }
    for (auto& [transfer, error] : expired)
        finish(*transfer, std::move(error));
}

void HttpSessionWorker::handle(Command& command) {
    switch (command.kind) {
    case Command::Kind::Start:
        startTransfer(command.id, std::move(*command.request), command.streaming);
        break;
    case Command::Kind::Cancel: {
        auto it = transfers_.find(command.id);
        if (it == transfers_.end())
            return; // already finished: its one completion is on its way
        auto url = it->second->url;
        release(command.id);
        post(command.id, {TransferEvent::Kind::Completion, std::nullopt, {},
                          makeHttpError(HttpErrorCode::Cancelled, "cancelled", url)});
        break;
    }
    case Command::Kind::Suspend:
    case Command::Kind::Resume: {
        auto it = transfers_.find(command.id);
        if (it == transfers_.end())
            return;
        auto& transfer = *it->second;
        transfer.suspended = command.kind == Command::Kind::Suspend;
        transfer.lastActivity = SteadyClock::now();
        curl_easy_pause(transfer.easy, transfer.suspended ? CURLPAUSE_ALL : CURLPAUSE_CONT);
        break;
    }
    }
}

std::optional<Error> HttpSessionWorker::validate(const HttpRequest& request) const {
    const auto& url = request.url();
    if (!isToken(request.method()))
        return makeHttpError(HttpErrorCode::InvalidRequest, "invalid method", url);
    for (const auto& entry : request.headerEntries()) {
        if (!isToken(entry.name) || (entry.value && !isSafeValue(*entry.value)))
            return makeHttpError(HttpErrorCode::InvalidRequest, "invalid header " + entry.name, url);
    }
    CURLU* parsed = curl_url();
    // No scheme guessing: "example.com" is not a URL.
    CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    std::string scheme;
    if (rc == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) {
            scheme = part;
            curl_free(part);
        }
        char* host = nullptr;
        if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host)
            rc = CURLUE_NO_HOST;
        curl_free(host);
    }
    curl_url_cleanup(parsed);
    if (rc != CURLUE_OK)
        return makeHttpError(HttpErrorCode::BadURL, std::string("bad URL: ") + curl_url_strerror(rc), url);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme == "http" && configuration_.plainHttp == PlainHttp::Refused)
        return makeHttpError(HttpErrorCode::PlainHttpRefused, "plain HTTP is not allowed", url);
    if (scheme != "http" && scheme != "https")
        return makeHttpError(HttpErrorCode::UnsupportedURL, "unsupported scheme " + scheme, url);
    return std::nullopt;
}

void HttpSessionWorker::startTransfer(std::uint64_t id, HttpRequest request, bool streaming) {
    if (auto error = validate(request)) {
        post(id, {TransferEvent::Kind::Completion, std::nullopt, {}, std::move(error)});
        return;
    }
    auto cache = urlCache();
    std::optional<HttpRequest> cacheable;
    std::optional<CachedResponse> stale;
    if (cache && HttpCacheRules::requestMayUseCache(request, UrlCache::credentialFields())) {
        if (auto stored = cache->cachedResponse(request)) {
            auto now = cache->now();
            if (!HttpCacheRules::requestRequiresValidation(request) && HttpCacheRules::isFresh(*stored, now)) {
                // Its age now, not the one it arrived with (RFC 9111, 5.1).
                auto age = std::chrono::duration_cast<std::chrono::seconds>(HttpCacheRules::currentAge(*stored, now));
                stored->headers.set("Age", std::to_string(age.count()));
                if (request.maximumResponseBytes() > 0 && stored->body.size() > request.maximumResponseBytes()) {
                    post(id, {TransferEvent::Kind::Completion, std::nullopt, {},
                              tooLargeError(request.url(), request.maximumResponseBytes(), std::nullopt)});
                    return;
                }
                answerFromCache(id, streaming, std::move(*stored));
                return;
            }
            if (HttpCacheRules::hasValidators(stored->headers))
                stale = std::move(stored);
        }
        cacheable = request;
        if (stale)
            HttpCacheRules::addConditionalFields(request, *stale);
    }
    const auto& verb = request.method();
    bool unsafe = verb != "GET" && verb != "HEAD" && verb != "OPTIONS" && verb != "TRACE";

    auto transfer = std::make_unique<Transfer>();
    auto& t = *transfer;
    if (cache && (cacheable || unsafe)) {
        t.cache = cache;
        t.cacheableRequest = std::move(cacheable);
        t.stale = std::move(stale);
        t.unsafeMethod = unsafe;
        t.requestTime = cache->now();
        t.cacheBodyLimit = cache->largestKeptBody();
    }
    t.worker = this;
    t.id = id;
    t.streaming = streaming;
    t.url = request.url();
    t.requestBody = request.body();
    t.timeout = request.timeout();
    t.limit = request.maximumResponseBytes();
    t.headOnly = request.method() == "HEAD";
    t.lastActivity = SteadyClock::now();
    auto deadline = request.deadline().value_or(streaming ? Duration::zero() : configuration_.wholeReplyDeadline);
    if (deadline > Duration::zero()) {
        t.deadline = t.lastActivity + deadline;
        t.deadlineLength = deadline;
    }
    t.easy = curl_easy_init();
    if (!t.easy) {
        post(id, {TransferEvent::Kind::Completion, std::nullopt, {},
                  makeHttpError(HttpErrorCode::Unknown, "curl_easy_init failed", t.url)});
        return;
    }
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpSessionWorker::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpSessionWorker::onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &HttpSessionWorker::onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.redirects() == Redirects::Follow ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl names no agent unless told, and many origins refuse a request
    // without one. A "User-Agent" among the request's headers replaces it.
    if (!configuration_.userAgent.empty())
        curl_easy_setopt(e, CURLOPT_USERAGENT, configuration_.userAgent.c_str());
    if (configuration_.loopbackCertificateAuthorityPem && namesLoopbackHost(t.url)) {
        // Only the local authority vouches for a loopback host.
        t.loopbackTrust = true;
        const std::string& pem = *configuration_.loopbackCertificateAuthorityPem;
        curl_blob authority{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &authority);
    } else if (configuration_.additionalCertificateAuthorities) {
        // OpenSSL loads the file and the system's directory side by side.
        curl_easy_setopt(e, CURLOPT_CAINFO, configuration_.additionalCertificateAuthorities->c_str());
        if (!systemCaPath_.empty())
            curl_easy_setopt(e, CURLOPT_CAPATH, systemCaPath_.c_str());
    }
    const char* protocols = configuration_.plainHttp == PlainHttp::Refused ? "https" : "http,https";
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    if (configuration_.plainHttp == PlainHttp::LoopbackOnly || t.loopbackTrust) {
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &HttpSessionWorker::onPrerequest);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    }
    if (t.timeout > Duration::zero()) {
        auto ms = std::max<long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(t.timeout).count());
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
    }
    if (request.contentDecoding() == ContentDecoding::Gzip) {
        // Asked for, and decoded here (GzipDecoder): libcurl's decoder takes
        // a gzip body that stops inside its stream for a whole one.
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
        t.decodesGzip = true;
    }
    // A body sent in a coding, content or transfer (chunked apart, which is
    // still taken off), comes to the transfer as it came. libcurl would
    // otherwise inflate a gzip transfer coding unasked, and fail the whole
    // exchange over one it doesn't know, where HTTP/1.1 reads such a body to
    // the connection's close.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);

    const auto& method = request.method();
    if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && t.requestBody.empty()) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        if (method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (method == "POST" || !t.requestBody.empty()) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.requestBody.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.requestBody.data());
        }
    }

    bool expectSet = false;
    for (const auto& entry : request.headerEntries()) {
        std::string line;
        if (!entry.value)
            line = entry.name + ":"; // drops libcurl's own header of that name
        else if (entry.value->empty())
            line = entry.name + ";"; // libcurl's form for a header sent empty
        else
            line = entry.name + ": " + *entry.value;
        expectSet = expectSet || HttpHeaders::namesEqual(entry.name, "Expect");
        t.headerList = curl_slist_append(t.headerList, line.c_str());
    }
    if (!expectSet) // no round trip waiting for "100 Continue" before a large body
        t.headerList = curl_slist_append(t.headerList, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);

    transfers_.emplace(id, std::move(transfer));
    curl_multi_add_handle(multi_, e);
}

void HttpSessionWorker::makeResponse(Transfer& t) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    char* effective = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
    HttpHeaders headers;
    for (auto& field : t.fields)
        headers.add(std::move(field.name), std::move(field.value));
    t.fields.clear();
    if (t.cache)
        t.responseTime = t.cache->now();
    // A 304 from wherever a redirect led says nothing of the kept reply.
    if (t.stale && code == 304 && (!effective || t.url == effective)) {
        // Still good: the kept reply answers, with the fields the server renewed.
        t.revalidated = true;
        t.revalidationUnstorable = HttpCacheRules::directive(headers, "no-store").has_value();
        t.stale->headers = HttpCacheRules::updatedHeaders(t.stale->headers, headers);
        t.response = HttpResponse(t.stale->statusCode, t.stale->headers, t.stale->url);
    } else {
        t.stale.reset();
        t.response = HttpResponse(static_cast<int>(code), std::move(headers), effective ? effective : t.url);
        if (t.decodesGzip) {
            // The codings in the order they were applied, over every field.
            for (const auto& value : t.response->headers().values("Content-Encoding")) {
                std::string_view list = value;
                while (!list.empty()) {
                    auto comma = list.find(',');
                    std::string name = trim(list.substr(0, comma));
                    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
                    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
                    if ((name == "gzip" || name == "x-gzip") && t.gzip.size() < maximumCodings)
                        t.gzip.push_back(std::make_unique<GzipDecoder>());
                    else if (!name.empty() && name != "identity")
                        t.otherCoding = true;
                }
            }
            if (t.otherCoding)
                t.gzip.clear();
        }
        // One buffer of the announced length, rather than one that doubles
        // its way there (and past it: 300 MB would end in a 512 MiB buffer).
        // A compressed reply's length is only where its body starts.
        if (!t.streaming && !t.headOnly) {
            if (auto announced = announcedLength(*t.response)) {
                auto bound = t.limit > 0 ? t.limit : unlimitedReserve;
                t.body.reserve(static_cast<std::size_t>(std::min(*announced, bound)));
            }
        }
    }
    t.responseReady = true;
    if (t.streaming && !t.responsePosted) {
        t.responsePosted = true;
        post(t.id, {TransferEvent::Kind::Response, t.response, {}, std::nullopt});
    }
}

size_t HttpSessionWorker::onHeader(char* buffer, size_t size, size_t count, void* context) {
    auto& t = *static_cast<Transfer*>(context);
    size_t length = size * count;
    t.lastActivity = SteadyClock::now();
    if (t.responseReady)
        return length; // trailers
    std::string_view line(buffer, length);
    if (line.starts_with("HTTP/")) {
        t.fields.clear();
        t.discardBody = false;
        t.received = 0;
        t.gzip.clear();
        t.otherCoding = false;
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 100 && code < 200)
            return length;
        bool hasLocation = std::any_of(t.fields.begin(), t.fields.end(), [](const auto& field) {
            return HttpHeaders::namesEqual(field.name, "Location");
        });
        if (code >= 300 && code < 400 && code != 304 && hasLocation) {
            // libcurl follows it; its body is not ours.
            t.discardBody = true;
            return length;
        }
        if (t.limit > 0 && !t.headOnly && code != 204 && code != 304) {
            HttpHeaders fields;
            for (const auto& field : t.fields)
                fields.add(field.name, field.value);
            auto announced = announcedLength(HttpResponse(static_cast<int>(code), std::move(fields), t.url));
            if (announced && *announced > t.limit) {
                // Refused on the head's word, before a byte of the body.
                t.tooLarge = true;
                t.announcedTooLarge = announced;
                return 0;
            }
        }
        t.worker->makeResponse(t);
        return length;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !t.fields.empty()) {
        t.fields.back().value += " " + trim(line);
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return length;
    t.fields.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
    return length;
}

size_t HttpSessionWorker::onWrite(char* buffer, size_t size, size_t count, void* context) {
    auto& t = *static_cast<Transfer*>(context);
    size_t length = size * count;
    t.lastActivity = SteadyClock::now();
    if (t.discardBody)
        return length;
    if (!t.responseReady)
        t.worker->makeResponse(t);
    // Returning less than was given ends the transfer.
    if (t.otherCoding) {
        t.undecodable = true;
        return 0;
    }
    if (!t.gzip.empty()) {
        bool decoded = decodeLayers(t, t.gzip.size(), std::string_view(buffer, length));
        if (!decoded && !t.tooLarge)
            t.undecodable = true;
        return decoded ? length : 0;
    }
    return takeBody(t, std::string_view(buffer, length)) ? length : 0;
}

bool HttpSessionWorker::decodeLayers(Transfer& t, std::size_t layers, std::string_view bytes) {
    if (layers == 0)
        return takeBody(t, bytes);
    return t.gzip[layers - 1]->decode(bytes, [&t, layers](std::string_view piece) {
        return decodeLayers(t, layers - 1, piece);
    });
}

bool HttpSessionWorker::takeBody(Transfer& t, std::string_view bytes) {
    if (t.limit > 0 && bytes.size() > t.limit - std::min(t.received, t.limit)) {
        // Past what the request takes: cut before the bytes are held.
        t.tooLarge = true;
        return false;
    }
    t.received += bytes.size();
    t.body.append(bytes);
    if (t.streaming && t.cacheableRequest) {
        if (t.cacheBody.size() + bytes.size() <= t.cacheBodyLimit) {
            t.cacheBody.append(bytes);
        } else {
            t.cacheableRequest.reset(); // too large to keep
            std::string().swap(t.cacheBody);
        }
    }
    return true;
}

int HttpSessionWorker::onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& t = *static_cast<Transfer*>(context);
    if (downloaded != t.lastDown || uploaded != t.lastUp) {
        t.lastDown = downloaded;
        t.lastUp = uploaded;
        t.lastActivity = SteadyClock::now();
    }
    return 0;
}

int HttpSessionWorker::onPrerequest(void* context, char* remoteIp, char*, int, int) {
    auto& t = *static_cast<Transfer*>(context);
    const char* scheme = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_SCHEME, &scheme);
    bool plain = scheme && (std::string_view(scheme) == "http" || std::string_view(scheme) == "HTTP");
    if (plain && !isLoopbackAddress(remoteIp)) {
        t.plainHttpRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    if (t.loopbackTrust && !isLoopbackAddress(remoteIp)) {
        t.loopbackRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

void HttpSessionWorker::flushData(Transfer& t) {
    if (t.body.empty())
        return;
    TransferEvent event{TransferEvent::Kind::Data, std::nullopt, std::move(t.body), std::nullopt};
    t.body.clear();
    post(t.id, std::move(event));
}

void HttpSessionWorker::finish(Transfer& t, std::optional<Error> error) {
    if (!error && !t.responseReady)
        makeResponse(t);
    if (!error && t.cache)
        keepInCache(t);
    // A kept reply answering a revalidation is held to the limit too.
    if (!error && t.limit > 0 && t.body.size() > t.limit) {
        std::string().swap(t.body);
        error = tooLargeError(t.url, t.limit, std::nullopt);
    }
    TransferEvent completion{TransferEvent::Kind::Completion, std::nullopt, {}, std::move(error)};
    if (t.streaming) {
        flushData(t);
    } else {
        completion.response = std::move(t.response);
        completion.data = std::move(t.body);
    }
    auto id = t.id;
    release(id);
    post(id, std::move(completion));
}

std::shared_ptr<UrlCache> HttpSessionWorker::urlCache() const {
    switch (configuration_.urlCacheUse) {
    case UrlCacheUse::Shared:
        return UrlCache::shared();
    case UrlCacheUse::Given:
        return configuration_.urlCache;
    case UrlCacheUse::None:
        break;
    }
    return nullptr;
}

void HttpSessionWorker::answerFromCache(std::uint64_t id, bool streaming, CachedResponse stored) {
    HttpResponse response(stored.statusCode, std::move(stored.headers), std::move(stored.url));
    if (streaming) {
        post(id, {TransferEvent::Kind::Response, response, {}, std::nullopt});
        if (!stored.body.empty())
            post(id, {TransferEvent::Kind::Data, std::nullopt, std::move(stored.body), std::nullopt});
        post(id, {TransferEvent::Kind::Completion, std::nullopt, {}, std::nullopt});
        return;
    }
    post(id, {TransferEvent::Kind::Completion, std::move(response), std::move(stored.body), std::nullopt});
}

void HttpSessionWorker::keepInCache(Transfer& t) {
    if (!t.response)
        return;
    int status = t.response->statusCode();
    if (t.unsafeMethod) {
        // What the request changed must not be answered from before it.
        if (status < 400)
            t.cache->removeCachedResponses(t.url);
        return;
    }
    if (!t.cacheableRequest)
        return;
    if (t.revalidated && t.revalidationUnstorable) {
        // Not to be stored, so nothing kept may stand for it either.
        t.body = std::move(t.stale->body);
        t.stale.reset();
        t.cache->removeCachedResponses(t.url);
        return;
    }
    if (t.revalidated) {
        t.stale->requestTime = t.requestTime;
        t.stale->responseTime = t.responseTime;
        t.body = t.stale->body;
        t.cache->storeCachedResponse(*t.cacheableRequest, std::move(*t.stale));
        t.stale.reset();
        return;
    }
    // A redirect's target is kept under its own URL only.
    if (t.response->url() != t.url || !HttpCacheRules::isStorable(status, t.response->headers()))
        return;
    // Measured before the copy: a reply the cache can't keep is never copied.
    if (!t.streaming && t.body.size() > t.cacheBodyLimit)
        return;
    CachedResponse kept;
    kept.url = t.url;
    kept.statusCode = status;
    kept.headers = HttpCacheRules::storableHeaders(t.response->headers());
    kept.body = t.streaming ? std::move(t.cacheBody) : t.body;
    kept.varyingRequestFields = HttpCacheRules::varyingFields(kept.headers, *t.cacheableRequest);
    kept.requestTime = t.requestTime;
    kept.responseTime = t.responseTime;
    t.cache->storeCachedResponse(*t.cacheableRequest, std::move(kept));
}

void HttpSessionWorker::release(std::uint64_t id) {
    auto it = transfers_.find(id);
    if (it == transfers_.end())
        return;
    auto& t = *it->second;
    curl_multi_remove_handle(multi_, t.easy);
    curl_easy_cleanup(t.easy);
    curl_slist_free_all(t.headerList);
    transfers_.erase(it);
}

namespace {

// The loopback authority as bytes, read here once (see the configuration).
// An unreadable file leaves no authority at all for loopback hosts, whose
// transfers then fail their verification.
HttpSessionConfiguration withLoopbackAuthorityRead(HttpSessionConfiguration configuration) {
    if (configuration.loopbackCertificateAuthorities && !configuration.loopbackCertificateAuthorityPem) {
        constexpr std::uint64_t maxBytes = 1024 * 1024;
        auto pem = Files::read(*configuration.loopbackCertificateAuthorities, maxBytes, Files::Links::Followed);
        if (!pem)
            std::fprintf(stderr, "HttpSession: the loopback certificate authority can't be read: %s\n",
                         pem.error().text().c_str());
        configuration.loopbackCertificateAuthorityPem = pem ? std::move(*pem) : std::string();
    }
    return configuration;
}

} // namespace

HttpSessionCore::HttpSessionCore(RunLoop& loop, HttpSessionConfiguration configuration)
    : loop_(loop), configuration_(withLoopbackAuthorityRead(std::move(configuration))) {}

HttpSessionCore::~HttpSessionCore() {
    shutDown();
}

void HttpSessionCore::startWorker() {
    worker_ = std::make_unique<HttpSessionWorker>(loop_, weak_from_this(), configuration_);
    worker_->start();
    // A running task's handler may hold the session itself (an owner kept
    // alive until its download ends), so the session can outlive its loop:
    // the loop's end stops the worker before it could post to a freed loop,
    // and drops the tasks, which breaks such a cycle.
    if (loop_.isCurrentThread())
        loopTeardown_ = loop_.onTeardown([core = weak_from_this()] {
            if (auto strong = core.lock())
                strong->shutDown();
        });
}

void HttpSessionCore::shutDown() {
    if (shutDown_)
        return;
    shutDown_ = true;
    if (worker_)
        worker_->stop();
    worker_.reset();
    // Tasks may be mid-callback (the session destroyed from inside one):
    // the dispatcher holds its own reference.
    auto tasks = std::move(tasks_);
    tasks_.clear();
    // Nothing will complete them now, so their handlers go; one may hold
    // whoever holds the task (an owner kept alive by its own download), and
    // would otherwise keep both for ever.
    std::vector<HttpCompletionHandler> handlers;
    for (auto& [id, task] : tasks)
        handlers.push_back(std::exchange(task->completion_, nullptr));
}

void HttpSessionCore::send(Command command) {
    if (!shutDown_ && worker_)
        worker_->send(std::move(command));
}

std::shared_ptr<HttpTask> HttpSessionCore::makeTask(HttpRequest request, HttpTask::Kind kind) {
    return std::make_shared<HttpTask>(nextId_++, std::move(request), kind, weak_from_this());
}

void HttpSessionCore::startTask(const std::shared_ptr<HttpTask>& task) {
    if (shutDown_)
        return;
    tasks_[task->identifier()] = task;
    send({Command::Kind::Start, task->identifier(), task->originalRequest(), task->kind() == HttpTask::Kind::Streaming});
}

void HttpSessionCore::cancelTask(const std::shared_ptr<HttpTask>& task, bool started) {
    if (shutDown_)
        return;
    if (started) {
        send({Command::Kind::Cancel, task->identifier(), std::nullopt, false});
        return;
    }
    if (task->kind() != HttpTask::Kind::Streaming)
        return;
    // Never started: the worker never heard of it, so the one completion
    // comes from here, on a later turn as it would from the worker.
    tasks_[task->identifier()] = task;
    loop_.post([core = weak_from_this(), id = task->identifier()] {
        if (auto strong = core.lock())
            strong->dispatch(id, {TransferEvent::Kind::Completion, std::nullopt, {}, std::nullopt});
    });
}

void HttpSessionCore::suspendTask(std::uint64_t identifier) {
    send({Command::Kind::Suspend, identifier, std::nullopt, false});
}

void HttpSessionCore::resumeTask(std::uint64_t identifier) {
    send({Command::Kind::Resume, identifier, std::nullopt, false});
}

void HttpSessionCore::dispatch(std::uint64_t id, TransferEvent event) {
    auto it = tasks_.find(id);
    if (it == tasks_.end())
        return;
    auto task = it->second; // alive through its callbacks, whatever they do
    auto self = shared_from_this();
    switch (event.kind) {
    case TransferEvent::Kind::Response:
        task->deliverResponse(std::move(*event.response));
        break;
    case TransferEvent::Kind::Data:
        task->deliverData(std::move(event.data));
        break;
    case TransferEvent::Kind::Completion:
        tasks_.erase(it);
        task->deliverCompletion(std::move(event.response), std::move(event.data), std::move(event.error));
        break;
    }
}

} // namespace detail

HttpSession::HttpSession(HttpSessionConfiguration configuration)
    : core_(std::make_shared<detail::HttpSessionCore>(RunLoop::main(), std::move(configuration))) {
    core_->startWorker();
}

HttpSession::~HttpSession() {
    core_->shutDown();
}

std::shared_ptr<HttpTask> HttpSession::send(HttpRequest request, HttpCompletionHandler completion) {
    auto task = core_->makeTask(std::move(request), HttpTask::Kind::Completion);
    task->setCompletionHandler(std::move(completion));
    task->resume();
    return task;
}

std::shared_ptr<HttpTask> HttpSession::dataTask(HttpRequest request, std::weak_ptr<HttpTaskDelegate> delegate) {
    auto task = core_->makeTask(std::move(request), HttpTask::Kind::Streaming);
    task->setDelegate(std::move(delegate));
    return task;
}

std::size_t HttpSession::runningTaskCount() const {
    return core_->runningCount();
}

bool HttpSession::hasShutDown() const {
    return core_->hasShutDown();
}

} // namespace quoravel::platform
