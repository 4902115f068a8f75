#include "bridge/WebPageLoader.h"

#include "client/QuoravelURL.h"
#include "client/RestClient.h"
#include "logging/Log.h"

#include "platform/foundation/Url.h"
#include "platform/net/HttpRequest.h"

namespace quoravel::bridge {

using platform::HttpRequest;
using platform::HttpResult;
using platform::Url;

WebPageLoader::WebPageLoader(std::shared_ptr<platform::HttpSession> session) : session_(std::move(session)) {}

WebPageLoader::~WebPageLoader() {
    *alive_ = false;
    cancel();
}

bool WebPageLoader::isServicePage(const std::string& text) {
    auto url = Url::parse(text);
    return url && url->scheme() == "https" && !url->user() && !url->password() && QuoravelURL::hasServiceHost(*url);
}

bool WebPageLoader::carriesDefaultHeaders(const std::string& text) {
    auto url = Url::parse(text);
    return url && url->scheme() == "https" && RestClient::mayCarryDefaultHeaders(*url);
}

void WebPageLoader::cancel() {
    if (task_) {
        task_->cancel();
        task_.reset();
    }
}

void WebPageLoader::load(const std::string& url, Success success) {
    cancel();
    fetch(url, 0, std::move(success));
}

void WebPageLoader::fetch(const std::string& url, int hops, Success success) {
    auto parsed = Url::parse(url);
    if (!parsed || (parsed->scheme() != "https" && parsed->scheme() != "http")) {
        Log::warning("web page not fetched, not a web address: " + url);
        return;
    }
    HttpRequest request(url);
    if (carriesDefaultHeaders(url))
        RestClient::setDefaultHeaders(request);
    // Every hop is decided here, headers included.
    request.setRedirects(platform::Redirects::Refuse);
    if (!session_)
        session_ = std::make_shared<platform::HttpSession>(RestClient::sessionConfiguration());
    std::weak_ptr<bool> alive = alive_;
    task_ = session_->send(std::move(request), [this, alive, url, hops, success](HttpResult result) {
        if (alive.expired())
            return;
        task_.reset();
        if (result.error || !result.response) {
            Log::warning("web page fetch failed: " + url + (result.error ? " (" + result.error->text() + ")" : ""));
            return;
        }
        const auto& response = *result.response;
        int status = response.statusCode();
        if (status >= 300 && status < 400 && status != 304) {
            auto location = response.header("Location");
            auto base = Url::parse(url);
            auto next = location && base ? Url::parse(*location, *base) : std::nullopt;
            if (!next || hops >= maximumRedirects) {
                Log::warning("web page redirect not followed from " + url);
                return;
            }
            fetch(next->absoluteString(), hops + 1, success);
            return;
        }
        success(response, result.body, url);
    });
}

} // namespace quoravel::bridge
