#pragma once

#include "platform/net/HttpRequest.h"
#include "platform/net/HttpTask.h"
#include "platform/net/HttpTaskDelegate.h"
#include "platform/net/UserAgent.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace quoravel::platform {

class RunLoop;
class UrlCache;

// Which URL cache a session's requests go through.
enum class UrlCacheUse {
    // UrlCache::shared() as it stands when each request starts (none while
    // there is none).
    Shared,
    // HttpSessionConfiguration::urlCache.
    Given,
    // Every request goes to the network and nothing is kept.
    None,
};

enum class PlainHttp {
    // HTTPS only.
    Refused,
    // Plain HTTP only to a loopback address (127.0.0.0/8, ::1), checked on
    // the connection itself, so a redirect or a name cannot get round it.
    LoopbackOnly,
};

// How long a reply read whole may take by default (HttpRequest::deadline):
// the service's replies, pictures and pages are a few hundred KB at most and
// arrive in seconds even over a slow mobile link, so only a reply that
// trickles or never ends comes near it. Twice the quiet-spell time-out, so a
// reply that goes quiet still fails as it always did, at the time-out.
inline constexpr Duration defaultWholeReplyDeadline = std::chrono::minutes(2);

struct HttpSessionConfiguration {
    // Certificate authorities (PEM) trusted besides the system's. TLS peer
    // and host verification are always on; nothing turns them off.
    std::optional<std::filesystem::path> additionalCertificateAuthorities;
    PlainHttp plainHttp = PlainHttp::Refused;
    // Certificate authorities (PEM) trusted only for requests to a loopback
    // host (a 127.0.0.0/8 or ::1 literal, or "localhost"): a local stand-in
    // of the service. Such a transfer also refuses to go on (say after a
    // redirect) when the connection's peer is not a loopback address.
    std::optional<std::filesystem::path> loopbackCertificateAuthorities;
    // The same authorities as PEM text, used in place of the file when
    // given. Without it the session reads the file once, as it is made, as
    // a regular file only: no transfer opens it, so a file changed or a FIFO
    // put in its place later can't hold the transfers up.
    std::optional<std::string> loopbackCertificateAuthorityPem;
    // Replies to GET requests follow HTTP's caching rules (RFC 9111) in this
    // cache: a fresh one is answered without a request, a stale one with
    // validators is revalidated (a 304 answers with the kept body). Requests
    // with a login (UrlCache::registerCredentialField) never use it.
    UrlCacheUse urlCacheUse = UrlCacheUse::Shared;
    std::shared_ptr<UrlCache> urlCache = nullptr;
    // The deadline of each request sent with a completion handler (`send`,
    // whose reply is read whole) that sets none of its own. Zero or less:
    // none.
    Duration wholeReplyDeadline = defaultWholeReplyDeadline;
    // Sent as "User-Agent" with every request that sets none of its own (a
    // request's own header, or its removal, wins). Empty: none is sent.
    std::string userAgent = programUserAgent();
};

namespace detail {
class HttpSessionCore;
}

// HTTP(S) transfers over libcurl. Crosses threads: one worker thread owns
// libcurl's multi handle and every easy handle; the session itself, its
// tasks and every callback belong to the main thread (the RunLoop::main()
// current when the session was made). The worker never runs the caller's
// code: it posts each response, data chunk and completion to that loop.
// Should the loop end first, the session shuts down with it: the worker is
// joined and the running tasks are dropped undelivered, their handlers
// released on the loop's thread. Nothing here blocks the main thread except the
// destructor, which cancels every transfer and joins the worker (it never
// waits for the main loop, so destroying the session from inside one of its
// own callbacks is safe too). After destruction nothing more is delivered.
class HttpSession {
public:
    explicit HttpSession(HttpSessionConfiguration configuration = {});
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Starts at once. The handler runs once on the main loop with the whole
    // body, unless the task is cancelled first, in which case it never runs.
    // The reply has until the request's deadline (by default the
    // configuration's wholeReplyDeadline) to arrive whole.
    std::shared_ptr<HttpTask> send(HttpRequest request, HttpCompletionHandler completion);
    // Made suspended: nothing is sent before `resume`. Events go to the
    // delegate (held weakly) as HttpTaskDelegate describes.
    std::shared_ptr<HttpTask> dataTask(HttpRequest request, std::weak_ptr<HttpTaskDelegate> delegate);

    // Tasks started and not yet completed.
    std::size_t runningTaskCount() const;
    // True once its loop has ended: it sends nothing more.
    bool hasShutDown() const;

private:
    std::shared_ptr<detail::HttpSessionCore> core_;
};

} // namespace quoravel::platform
