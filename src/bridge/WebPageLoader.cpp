/*
 * Checks which URLs and replies count as the service's, and runs one page fetch at a time through
 * to its final reply. `load` cancels what is running, marks a new load in `current_` and starts
 * `fetch` at hop 0, which calls itself with the next URL for each redirect. The final reply goes
 * straight to `success`, while failures pass through `fail`, which posts them to the main run
 * loop. Work that finishes late is held back by weak pointers to `alive_` and `current_`.
 */
#include "bridge/WebPageLoader.h"

#include "client/QuoravelURL.h"
#include "client/RestClient.h"
#include "logging/Log.h"

#include "platform/foundation/Url.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/HttpRequest.h"

#include <algorithm>
#include <cctype>

namespace quoravel::bridge {

using platform::HttpRequest;
using platform::HttpResult;
using platform::Url;

WebPageLoader::WebPageLoader(std::shared_ptr<platform::HttpSession> session) : session_(std::move(session)) {}

WebPageLoader::~WebPageLoader() {
    *alive_ = false;
    cancel();
}

// Text that does not parse is refused, and so is a URL that names a user or password, even on a
// service host.
bool WebPageLoader::isServicePage(const std::string& text) {
    auto url = Url::parse(text);
    return url && url->scheme() == "https" && !url->user() && !url->password() && QuoravelURL::hasServiceHost(*url);
}

bool WebPageLoader::carriesDefaultHeaders(const std::string& text) {
    auto url = Url::parse(text);
    return url && url->scheme() == "https" && RestClient::mayCarryDefaultHeaders(*url);
}

void WebPageLoader::cancel() {
    // Dropping the mark also silences a failure already posted by `fail`, which could otherwise
    // reach the caller after the cancel.
    current_.reset();
    if (task_) {
        task_->cancel();
        task_.reset();
    }
}

bool WebPageLoader::isShowablePage(const platform::HttpResponse& response) {
    int status = response.statusCode();
    if (status < 200 || status > 299)
        return false;
    auto type = response.header("Content-Type");
    if (!type)
        return false;
    // "Text/HTML ; charset=utf-8" is cut to "Text/HTML ", lowered, then trimmed to "text/html".
    // Without a ';' the whole value is taken, and a blank one ends up empty and is refused.
    std::string media = type->substr(0, type->find(';'));
    std::transform(media.begin(), media.end(), media.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto first = media.find_first_not_of(" \t");
    auto last = media.find_last_not_of(" \t");
    media = first == std::string::npos ? std::string() : media.substr(first, last - first + 1);
    return media == "text/html" || media == "application/xhtml+xml";
}

void WebPageLoader::load(const std::string& url, Success success, Failure failure) {
    cancel();
    current_ = std::make_shared<bool>(true);
    fetch(url, 0, std::move(success), std::move(failure));
}

void WebPageLoader::fail(Failure failure, platform::Error error) {
    Log::warning("web page not loaded: " + error.text());
    if (!failure)
        return;
    // Later, never inside `load`: the caller may be in the middle of setting up.
    std::weak_ptr<bool> current = current_;
    platform::RunLoop::main().post([current, failure = std::move(failure), error = std::move(error)] {
        if (!current.expired())
            failure(error);
    });
}

void WebPageLoader::fetch(const std::string& url, int hops, Success success, Failure failure) {
    auto parsed = Url::parse(url);
    // Redirect targets come through here too, so a hop to another scheme ends as NotAWebAddress.
    if (!parsed || (parsed->scheme() != "https" && parsed->scheme() != "http")) {
        fail(std::move(failure), platform::Error(ErrorDomain, NotAWebAddress, "not a web address: " + url));
        return;
    }
    HttpRequest request(url);
    if (carriesDefaultHeaders(url))
        RestClient::setDefaultHeaders(request);
    // Every hop is decided here, headers included.
    request.setRedirects(platform::Redirects::Refuse);
    request.setMaximumResponseBytes(maximumPageBytes);
    if (!session_)
        session_ = std::make_shared<platform::HttpSession>(RestClient::sessionConfiguration());
    std::weak_ptr<bool> alive = alive_;
    task_ = session_->send(std::move(request), [this, alive, url, hops, success, failure](HttpResult result) {
        if (alive.expired())
            return;
        // Cleared before anything else, because a redirect below stores the next hop's task in the
        // same member.
        task_.reset();
        if (result.error || !result.response) {
            fail(failure, platform::Error(ErrorDomain, FetchFailed,
                                          "fetch of " + url + " failed" +
                                              (result.error ? " (" + result.error->text() + ")" : "")));
            return;
        }
        const auto& response = *result.response;
        int status = response.statusCode();
        // A 304 is no redirect to follow, so it goes to `success` as a final reply.
        if (status >= 300 && status < 400 && status != 304) {
            auto location = response.header("Location");
            auto base = Url::parse(url);
            // Resolved against the current hop's URL, so a relative Location works.
            auto next = location && base ? Url::parse(*location, *base) : std::nullopt;
            // Hops 0 to 9 may redirect and hop 10 may not, so one load sends at most 11 requests.
            if (!next || hops >= maximumRedirects) {
                fail(failure, platform::Error(ErrorDomain, RedirectNotFollowed, "redirect not followed from " + url));
                return;
            }
            fetch(next->absoluteString(), hops + 1, success, failure);
            return;
        }
        success(response, result.body, url);
    });
}

} // namespace quoravel::bridge
