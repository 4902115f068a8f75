/*
 * Carries a Request to the service and brings its JSON back. executeRequest applies the login
 * rule, has httpRequest check the URL and build the headers, query and body, then hands the result
 * to the session. The session's completion goes through deliver, which picks the callback, and
 * only then finishes the operation's state. executeRequestAndWait offers the same path to other
 * threads: it posts the call to the main loop and blocks on a future.
 */
#include "client/RestClient.h"

#include "platform/net/UrlCache.h"

#include "client/Deployment.h"
#include "client/Properties.h"
#include "client/QuoravelPlayer.h"
#include "client/QuoravelURL.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "records/QuoravelError.h"

#include <future>

namespace quoravel {

using platform::Error;
using platform::HttpRequest;
using platform::HttpResult;
using platform::RunLoop;
using nlohmann::json;

namespace {

std::optional<json> parseJson(const std::string& body) {
    auto parsed = platform::parseJson(body);
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

// An empty body counts as blank too, since the search then finds no other character.
bool isBlank(const std::string& body) {
    return body.find_first_not_of(" \t\r\n") == std::string::npos;
}

bool isJsonContentType(const std::optional<std::string>& contentType) {
    if (!contentType)
        return false;
    // Parameters are cut off before comparing, so "Application/JSON ; charset=utf-8" is compared
    // as "application/json". Without a semicolon, find gives npos and substr keeps the whole text.
    std::string type = contentType->substr(0, contentType->find(';'));
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    for (auto& c : type)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type == "application/json" || type == "text/json" || type == "text/javascript";
}

} // namespace

RestClient::RestClient(std::shared_ptr<platform::HttpSession> session)
    : session_(std::move(session)), madeSession_(!session_) {}

RestClient::~RestClient() = default;

std::shared_ptr<RestClient> RestClient::globalInstance() {
    static std::shared_ptr<RestClient> instance = std::make_shared<RestClient>();
    return instance;
}

// Filled once, on the first call, and then handed out as the same mutable object. session() reads
// it when it makes a session, so a change made after a client's construction but before its first
// send still counts.
platform::HttpSessionConfiguration& RestClient::sessionConfiguration() {
    static platform::HttpSessionConfiguration configuration = [] {
        platform::HttpSessionConfiguration made;
        // Errors in the file are reported once, by Settings.
        if (auto deployment = Deployment::fromEnvironment(); deployment && *deployment)
            (*deployment)->applyTo(made);
        return made;
    }();
    return configuration;
}

platform::HttpSession& RestClient::session() {
    // Only a session this client made is replaced after shutting down. One passed to the
    // constructor stays in use, because madeSession_ is false for it.
    if (!session_ || (madeSession_ && session_->hasShutDown()))
        session_ = std::make_shared<platform::HttpSession>(sessionConfiguration());
    return *session_;
}

void RestClient::setDefaultHeaders(HttpRequest& request) {
    // A reply to the listener's token is theirs: no URL cache keeps it for
    // whoever logs in next.
    static const bool credentialsKnown = [] {
        platform::UrlCache::registerCredentialField("X-QUORAVEL-ACCESSTOKEN");
        platform::UrlCache::registerCredentialField("X-QUORAVEL-FB-ACCESSTOKEN");
        return true;
    }();
    (void)credentialsKnown;
    // Both tokens and the device fields come from this one snapshot, so they describe the same
    // moment.
    auto properties = QuoravelPlayer::propertiesGenerator().generate();
    // An absent token removes the header instead of leaving it alone, so a request that is given
    // its headers again after a logout does not keep the old token. The second token follows the
    // same rule.
    if (properties->accessToken())
        request.setHeader("X-QUORAVEL-ACCESSTOKEN", *properties->accessToken());
    else
        request.removeHeader("X-QUORAVEL-ACCESSTOKEN");
    if (properties->facebookAccessToken())
        request.setHeader("X-QUORAVEL-FB-ACCESSTOKEN", *properties->facebookAccessToken());
    else
        request.removeHeader("X-QUORAVEL-FB-ACCESSTOKEN");
    request.setHeader("X-QUORAVEL-DEVICE-ID", properties->uuid());
    request.setHeader("X-QUORAVEL-DEVICE", properties->device());
    request.setHeader("X-QUORAVEL-VERSION", properties->appVersion());
    request.setHeader("X-QUORAVEL-PLATFORM", properties->platform());
    request.setHeader("Accept-Encoding", "gzip");
    request.setContentDecoding(platform::ContentDecoding::Gzip);
    std::string capabilities;
    // Joined with commas and no spaces: "a" and "b" give "a,b". With no capabilities the header is
    // still set, with an empty value.
    for (std::size_t i = 0; i < properties->capabilities().size(); ++i)
        capabilities += (i ? "," : "") + properties->capabilities()[i];
    request.setHeader("X-QUORAVEL-CAPABILITIES", capabilities);
    // The token must not follow a redirect to wherever it points.
    request.setRedirects(platform::Redirects::Refuse);
}

bool RestClient::mayCarryDefaultHeaders(const platform::Url& url) {
    // The token travels over TLS only, a local deployment's included.
    return url.scheme() == "https" && QuoravelURL::hasServiceHost(url) && !url.user() && !url.password();
}

platform::Result<HttpRequest> RestClient::httpRequest(const Request& request) {
    // This check has to come before setDefaultHeaders, which adds the tokens without looking at
    // where the request goes.
    if (!request.url() || !mayCarryDefaultHeaders(*request.url())) {
        auto error = QuoravelError::HTTP::noSuchURL();
        error.description = request.url() ? "not a service URL: " + request.url()->absoluteString()
                                          : "the request has no URL";
        return std::unexpected(error);
    }
    std::string url = request.url()->absoluteString();
    // Only a GET puts its parameters on the URL; for the other methods they are not sent.
    if (request.method() == Request::Method::GET && request.getParameters() && !request.getParameters()->empty()) {
        // Before a fragment, if any.
        auto hash = url.find('#');
        std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
        url = url.substr(0, hash);
        url += (request.url()->query() ? "&" : "?") + Request::formEncoded(*request.getParameters()) + fragment;
    }
    HttpRequest http(url, Request::rawValue(request.method()));
    setDefaultHeaders(http);
    http.setMaximumResponseBytes(maximumReplyBytes);
    // A DELETE goes out with headers alone; body and Content-Type belong to POST.
    if (request.method() == Request::Method::POST) {
        if (request.serializer() == Request::Serializer::Json) {
            http.setHeader("Content-Type", "application/json");
            http.setBody(request.body() ? request.body()->dump() : "null");
        } else {
            http.setHeader("Content-Type", "application/x-www-form-urlencoded");
            // Turns the stored JSON object back into name and text pairs for the encoder. Without
            // a body the map stays empty and an empty form is sent.
            Request::Parameters form;
            if (request.body() && request.body()->is_object())
                for (const auto& [name, value] : request.body()->items())
                    form[name] = value.is_string() ? value.get<std::string>() : value.dump();
            http.setBody(Request::formEncoded(form));
        }
    }
    return http;
}

std::shared_ptr<RestOperation> RestClient::executeRequest(const Request& request, bool requiresLogin, Success success,
                                                          Failure failure) {
    // The login rule comes before the URL check, so a call that breaks both only posts the
    // notification. A null return alone does not tell the caller whether a failure callback will
    // follow.
    if (requiresLogin && !QuoravelPlayer::propertiesGenerator().generate()->isLoggedIn()) {
        platform::NotificationCenter::defaultCenter().post(RequiresLoginNotification);
        return nullptr;
    }
    auto http = httpRequest(request);
    if (!http) {
        // Never synchronously: callers count on callbacks running after
        // the send has returned.
        RunLoop::main().post([failure = std::move(failure), error = http.error()] {
            if (failure)
                failure(error, std::nullopt);
        });
        return nullptr;
    }
    auto operation = std::make_shared<RestOperation>();
    // The state is finished after deliver returns, so finish handlers find the callback's work
    // done. executeRequestAndWait relies on this order to read its result.
    auto task = session().send(std::move(*http), [state = operation->state(), success = std::move(success),
                                                  failure = std::move(failure)](HttpResult result) {
        deliver(std::move(result), success, failure);
        state->finish();
    });
    operation->setTask(std::move(task));
    return operation;
}

// Runs at most one of the two callbacks; either may be empty and is then skipped. The order of the
// checks decides the outcome: transport error, missing response, status, blank body, then JSON.
void RestClient::deliver(HttpResult result, const Success& success, const Failure& failure) {
    auto fail = [&](Error error, std::optional<json> body) {
        if (failure)
            failure(error, body);
    };
    // An error may arrive together with a response; its body is then passed on if it parses as
    // JSON.
    if (result.error) {
        fail(*result.error, result.response ? parseJson(result.body) : std::nullopt);
        return;
    }
    if (!result.response) {
        fail(Error(errorDomain, badStatus, "no response"), std::nullopt);
        return;
    }
    const auto& response = *result.response;
    int status = response.statusCode();
    json info{{"statusCode", status}, {"url", response.url()}};
    // The status is judged before the body, so a 404 with a JSON body still fails, but hands that
    // JSON to the failure callback. The content type is not consulted here.
    if (status < 200 || status >= 300) {
        fail(Error(errorDomain, badStatus, "Request failed: " + std::to_string(status), info),
             parseJson(result.body));
        return;
    }
    // A blank 2xx body, such as that of a 204, is a success with null JSON, whatever its content
    // type.
    if (isBlank(result.body)) {
        if (success)
            success(response, json());
        return;
    }
    // Both the content type and the body must be JSON: a 200 reply of "{}" sent as "text/html"
    // ends as notJson.
    auto parsed = isJsonContentType(response.header("Content-Type")) ? parseJson(result.body) : std::nullopt;
    if (!parsed) {
        fail(Error(errorDomain, notJson, "the reply is not JSON", info), std::nullopt);
        return;
    }
    if (success)
        success(response, *parsed);
}

platform::Result<json> RestClient::executeRequestAndWait(const Request& request, bool requiresLogin) {
    if (RunLoop::main().isCurrentThread())
        return std::unexpected(Error(errorDomain, waitOnMainThread,
                                     "executeRequestAndWait would block the main loop that delivers its reply"));
    // Shared by the waiting thread and the main loop. The callbacks only fill in the result;
    // finish then passes it to the promise. If neither callback ran, the result is still the
    // initial null.
    struct State {
        std::promise<platform::Result<json>> promise;
        platform::Result<json> result = json();
        bool done = false;
        void finish() {
            // A promise throws when its value is set twice, so later calls must do nothing.
            if (done)
                return;
            done = true;
            promise.set_value(result);
        }
    };
    auto state = std::make_shared<State>();
    auto future = state->promise.get_future();
    // Keeps the client alive for the whole wait: destroying it would stop the call without a
    // callback and leave the future unanswered. The client must therefore already be owned by a
    // shared_ptr, or this throws.
    auto self = shared_from_this();
    RunLoop::main().post([self, state, request, requiresLogin] {
        auto operation = self->executeRequest(
            request, requiresLogin, [state](const platform::HttpResponse&, const json& body) { state->result = body; },
            [state](const Error& error, const std::optional<json>&) { state->result = std::unexpected(error); });
        // If the operation has already finished, the handler runs at once, so the wait still ends.
        if (operation)
            operation->addFinishHandler([state] { state->finish(); });
        else // after a refusal's posted failure, if any
            RunLoop::main().post([state] { state->finish(); });
    });
    // There is no timeout here: the main loop must keep running until the call has ended.
    return future.get();
}

} // namespace quoravel
