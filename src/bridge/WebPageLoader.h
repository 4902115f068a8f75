#pragma once

#include "platform/net/HttpResponse.h"
#include "platform/net/HttpSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quoravel::bridge {

// Fetches the text of one service web page for a page host, so the host can
// look at the reply before the web view shows it.
//
// The default request headers (the access tokens among them) go only to an
// https URL on one of the service's hosts. Redirects are followed here, one
// hop at a time (at most `maximumRedirects`, http and https only), and the
// headers are decided again for every hop, so a redirect never carries
// them off the service. The final URL comes back with the reply: the page
// must be shown under it, never under the address first asked for.
//
// Main thread only. One fetch at a time: a new `load` cancels the one under
// way. A fetch that fails (no connection, TLS, a refused scheme, a redirect
// not followed) calls `failure` once, always on a later turn of the main
// loop. Destroying the loader cancels its fetch; nothing is called
// afterwards.
class WebPageLoader {
public:
    static constexpr int maximumRedirects = 10;
    // The largest page body taken (a service page is tens of kilobytes); a
    // larger reply fails the load before it is held.
    static constexpr std::uint64_t maximumPageBytes = 16ull * 1024 * 1024;
    // Domain of the errors `failure` receives; the code is one of these.
    static constexpr const char* ErrorDomain = "WebPageLoaderErrorDomain";
    enum ErrorCode : long { NotAWebAddress = 1, FetchFailed = 2, RedirectNotFollowed = 3 };

    // The final response (any status), its body as text and the URL it came
    // from.
    using Success = std::function<void(const platform::HttpResponse& response, const std::string& body,
                                       const std::string& url)>;
    using Failure = std::function<void(const platform::Error& error)>;

    // `session`: shared with others, or none to make one on first use.
    explicit WebPageLoader(std::shared_ptr<platform::HttpSession> session = nullptr);
    ~WebPageLoader();
    WebPageLoader(const WebPageLoader&) = delete;
    WebPageLoader& operator=(const WebPageLoader&) = delete;

    void load(const std::string& url, Success success, Failure failure = {});
    void cancel();
    bool isLoading() const { return task_ != nullptr; }

    // Whether the default headers may go with a page fetch of `url`.
    static bool carriesDefaultHeaders(const std::string& url);
    // Whether a reply from `url` comes from the service (https, a service host).
    static bool isServicePage(const std::string& url);
    // Whether `response` is a page to show: a success (2xx) whose type is
    // HTML. Anything else is a failed load, never text under the page's
    // origin.
    static bool isShowablePage(const platform::HttpResponse& response);

private:
    void fetch(const std::string& url, int hops, Success success, Failure failure);
    void fail(Failure failure, platform::Error error);

    std::shared_ptr<platform::HttpSession> session_;
    std::shared_ptr<platform::HttpTask> task_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The load under way; a failure posted for an older one finds it gone.
    std::shared_ptr<bool> current_;
};

} // namespace quoravel::bridge
