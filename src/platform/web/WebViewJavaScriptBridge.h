#pragma once

#include "platform/foundation/SlicedQueue.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewDelegate.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quoravel::platform::web {

// Carries messages between a page's scripts and the app for one web view.
//
// Page side (our own script, injected at document start in the main frame):
//   window.QuoravelBridge.send(value [, function(reply) {...}])
//   window.QuoravelBridge.registerHandler(name, function(value) {...})
//
// App side: every page message reaches the one default handler with its
// JSON value and, when the page gave a callback, a reply that calls it.
// `callHandler` runs a page-side handler by name with one value.
//
// The bridge takes the web view's delegate role and passes every load event
// on to the delegate it was made with (held weakly).
//
// Trust: the handlers act on the listener's account, so a message is taken
// only when it comes from the main frame of a page shown over HTTPS on a
// host that `isTrustedHost` accepts (the service's hosts; loopback in
// tests), both by the sending document's address and by the view's current
// address. Anything else, and any message that is not JSON or is larger
// than `maximumMessageBytes`, is dropped with a log line and never answered:
// the page's callback is not called. Calls into the page follow the same
// rule: a page that fails it receives none.
//
// Messages are handled in the order they came, at most `messagesPerTurn`
// in one turn of the main loop: a page's burst waits its turns, so the
// window's events and the timers still run between slices.
//
// Main thread only. The web view owns nothing of the bridge; a message that
// arrives after the bridge is gone is dropped, as is one still waiting for
// its turn when the bridge goes.
class WebViewJavaScriptBridge : public WebViewDelegate,
                                public std::enable_shared_from_this<WebViewJavaScriptBridge> {
public:
    using ResponseCallback = std::function<void(std::optional<nlohmann::json>)>;
    // The message value (none when the page sent `undefined`) and the page's
    // response callback, when it gave one.
    using MessageHandler = std::function<void(std::optional<nlohmann::json>, ResponseCallback)>;
    using HostCheck = std::function<bool(std::string_view host)>;

    static constexpr std::size_t maximumMessageBytes = 1 << 20;
    static constexpr std::size_t messagesPerTurn = 64;

    static std::shared_ptr<WebViewJavaScriptBridge> create(std::shared_ptr<WebView> webView,
                                                           std::weak_ptr<WebViewDelegate> delegate,
                                                           HostCheck isTrustedHost, MessageHandler handler);

    // Runs the page-side handler `name` with `value`; nothing when the page
    // registered none under that name, and nothing at all unless the page
    // shown passes the same check as incoming messages (main frame, https,
    // trusted host).
    void callHandler(const std::string& name, const nlohmann::json& value);

    std::shared_ptr<WebView> webView() const { return webView_.lock(); }

    // Whether `url` is a page whose messages are taken.
    bool acceptsMessagesFrom(std::string_view url) const;

    // WebViewDelegate: passed on.
    bool shouldStartLoad(WebView& webView, const WebRequest& request, NavigationType type) override;
    void didStartLoad(WebView& webView) override;
    void didFinishLoad(WebView& webView) override;
    void didFailLoad(WebView& webView, const Error& error) override;

    WebViewJavaScriptBridge(std::weak_ptr<WebView> webView, std::weak_ptr<WebViewDelegate> delegate,
                            HostCheck isTrustedHost, MessageHandler handler);

private:
    void receive(BridgeEnvelope envelope);
    // Parses a message that passed the checks and hands it to the handler.
    void deliver(BridgeEnvelope envelope);

    std::weak_ptr<WebView> webView_;
    std::weak_ptr<WebViewDelegate> delegate_;
    HostCheck isTrustedHost_;
    MessageHandler handler_;
    SlicedQueue messages_{messagesPerTurn};
};

} // namespace quoravel::platform::web
