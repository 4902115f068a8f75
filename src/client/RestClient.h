#pragma once

#include "client/Request.h"
#include "client/RestOperation.h"

#include "platform/foundation/Error.h"
#include "platform/net/HttpRequest.h"
#include "platform/net/HttpResponse.h"
#include "platform/net/HttpSession.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quoravel {

// Sends Requests to the service through an HttpSession and hands back the
// parsed JSON reply or the error, on the main loop. Applies the login rule
// and sets the default headers, which carry the access token and therefore
// go only over HTTPS to the four service hosts: any other URL is refused
// with an error before anything is sent.
//
// Made, called and called back on the main thread; owned by a shared_ptr
// (its container, its screen). It owns its session, made on first use over
// RunLoop::main(): destroying the client stops its calls, and their
// callbacks never run.
class RestClient : public std::enable_shared_from_this<RestClient> {
public:
    static constexpr const char* RequiresLoginNotification = "com.quoravel.RestClientRequiresLoginNotification";
    static constexpr const char* errorDomain = "com.quoravel.RestClient";
    // executeRequestAndWait on the main thread, which would deadlock.
    static constexpr long waitOnMainThread = 1;
    // A status outside 200...299; userInfo "statusCode".
    static constexpr long badStatus = 2;
    // A 2xx reply that is not JSON; userInfo "statusCode".
    static constexpr long notJson = 3;
    // The largest reply body a call takes: the service's records and lists
    // are far smaller. A larger reply fails the call with the HTTP layer's
    // HttpErrorCode::ResponseTooLarge before the client holds it.
    static constexpr std::uint64_t maximumReplyBytes = 16ull * 1024 * 1024;

    // The response and the parsed JSON (null for an empty body).
    using Success = std::function<void(const platform::HttpResponse&, const nlohmann::json&)>;
    // The error and the failing response's JSON body, when it had one.
    using Failure = std::function<void(const platform::Error&, const std::optional<nlohmann::json>&)>;

    // `session` may be shared between clients; none makes one on first use.
    explicit RestClient(std::shared_ptr<platform::HttpSession> session = nullptr);
    virtual ~RestClient();
    RestClient(const RestClient&) = delete;
    RestClient& operator=(const RestClient&) = delete;

    // The shared client, made on first use over the main loop of that time.
    static std::shared_ptr<RestClient> globalInstance();

    // The session setup every client made afterwards uses (a test's extra
    // trusted authorities, say).
    // Starts with the loopback authority of the deployment that
    // $QUORAVEL_DEPLOYMENT names, if any (see Deployment).
    static platform::HttpSessionConfiguration& sessionConfiguration();

    // None when the login rule stopped the call (the login-required
    // notification was posted, no callback will run) or when the URL was
    // refused (the failure callback runs later with the error).
    virtual std::shared_ptr<RestOperation> executeRequest(const Request& request, bool requiresLogin,
                                                          Success success, Failure failure);

    // Off the main thread: sends through the main loop and blocks until the
    // call has ended, giving its JSON (null also when the login rule stopped
    // it) or its error. On the main thread: an error at once.
    platform::Result<nlohmann::json> executeRequestAndWait(const Request& request, bool requiresLogin);

    // The eight default headers, in their order, from a fresh snapshot.
    static void setDefaultHeaders(platform::HttpRequest& request);
    // Whether the default headers may go to `url`.
    static bool mayCarryDefaultHeaders(const platform::Url& url);
    // The request as it will be sent; an error for a refused URL.
    static platform::Result<platform::HttpRequest> httpRequest(const Request& request);

protected:
    platform::HttpSession& session();

private:
    static void deliver(platform::HttpResult result, const Success& success, const Failure& failure);

    std::shared_ptr<platform::HttpSession> session_;
    // A session the client made itself is made again once the loop it
    // answered on has ended (the process-wide client outlives a test's loop).
    bool madeSession_ = false;
};

} // namespace quoravel
