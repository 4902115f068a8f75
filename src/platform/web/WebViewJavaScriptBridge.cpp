/*
 * Filters messages from a web page, queues those that pass and hands them as JSON to one app
 * handler; calls into the page go the other way under the same page check. A message enters
 * through the sink that `create` installs on the view, passes `receive`, waits in the sliced queue
 * and ends in `deliver`. Load events take a separate path, through the delegate role to the
 * wrapped delegate.
 */
#include "platform/web/WebViewJavaScriptBridge.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/Url.h"
#include "platform/web/WebLog.h"

#include <algorithm>
#include <cctype>

namespace quoravel::platform::web {

// The caller must keep the returned pointer, since the view gets only weak references to the
// bridge. Create it before loading the first page: the engine installs the page script only in
// later documents.
std::shared_ptr<WebViewJavaScriptBridge> WebViewJavaScriptBridge::create(std::shared_ptr<WebView> webView,
                                                                         std::weak_ptr<WebViewDelegate> delegate,
                                                                         HostCheck isTrustedHost,
                                                                         MessageHandler handler) {
    auto bridge = std::make_shared<WebViewJavaScriptBridge>(webView, std::move(delegate), std::move(isTrustedHost),
                                                            std::move(handler));
    std::weak_ptr<WebViewJavaScriptBridge> weak = bridge;
    webView->setDelegate(weak);
    webView->bridgeSink_ = [weak](BridgeEnvelope envelope) {
        if (auto self = weak.lock())
            self->receive(std::move(envelope));
        else
            webLog("page message dropped: its bridge is gone");
    };
    webView->engine().enableBridge();
    return bridge;
}

WebViewJavaScriptBridge::WebViewJavaScriptBridge(std::weak_ptr<WebView> webView,
                                                 std::weak_ptr<WebViewDelegate> delegate, HostCheck isTrustedHost,
                                                 MessageHandler handler)
    : webView_(std::move(webView)), delegate_(std::move(delegate)), isTrustedHost_(std::move(isTrustedHost)),
      handler_(std::move(handler)) {}

// Case is folded before both tests, so a scheme written `HTTPS` passes and the host check sees
// lower case. Without a host check every page is refused.
bool WebViewJavaScriptBridge::acceptsMessagesFrom(std::string_view text) const {
    auto url = Url::parse(text);
    if (!url || !url->scheme() || !url->host() || url->host()->empty())
        return false;
    std::string scheme = *url->scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "https")
        return false;
    std::string host = *url->host();
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return isTrustedHost_ && isTrustedHost_(host);
}

void WebViewJavaScriptBridge::receive(BridgeEnvelope envelope) {
    auto view = webView_.lock();
    if (!view)
        return;
    if (!envelope.fromMainFrame) {
        webLog("page message dropped: not from the main frame");
        return;
    }
    // Both addresses must pass, because the view may have moved to another page since the document
    // sent its message.
    if (!acceptsMessagesFrom(envelope.documentUrl) || !acceptsMessagesFrom(view->url())) {
        webLog("page message dropped: page " + envelope.documentUrl.substr(0, 200) + " is not a trusted HTTPS page");
        return;
    }
    // The limit itself is allowed: 1,048,576 bytes pass, one more is dropped.
    if (envelope.text.size() > maximumMessageBytes) {
        webLog("page message dropped: " + std::to_string(envelope.text.size()) + " bytes is over the limit");
        return;
    }
    // The queue is a member of this bridge, so a strong pointer in the queued work would make the
    // bridge keep itself alive.
    std::weak_ptr<WebViewJavaScriptBridge> weak = weak_from_this();
    messages_.add([weak, envelope = std::move(envelope)]() mutable {
        if (auto self = weak.lock())
            self->deliver(std::move(envelope));
    });
}

void WebViewJavaScriptBridge::deliver(BridgeEnvelope envelope) {
    // A message that waited for its turn is dropped with its page's view.
    if (webView_.expired())
        return;
    // Stays empty for an empty text, which reaches the handler as no value rather than as a parse
    // error.
    std::optional<nlohmann::json> value;
    if (!envelope.text.empty()) {
        auto parsed = parseJson(envelope.text).value_or(nlohmann::json::value_t::discarded);
        if (parsed.is_discarded()) {
            webLog("page message dropped: not JSON");
            return;
        }
        value = std::move(parsed);
    }
    ResponseCallback respond;
    if (envelope.reply) {
        // At most once, however often a handler calls it.
        auto once = std::make_shared<BridgeReply>(std::move(envelope.reply));
        // Copies of this callback share one reply slot, so a second call through any copy finds it
        // empty. The slot is cleared before the reply runs, so a nested call does nothing too.
        respond = [once](std::optional<nlohmann::json> v) {
            if (!*once)
                return;
            auto reply = std::move(*once);
            *once = nullptr;
            reply(std::move(v));
        };
    }
    // `respond` is empty when the page gave no callback, so a handler must test it before calling
    // it.
    if (handler_)
        handler_(std::move(value), std::move(respond));
}

void WebViewJavaScriptBridge::callHandler(const std::string& name, const nlohmann::json& value) {
    auto view = webView_.lock();
    if (!view)
        return;
    // Pushes carry the listener's state (what plays, every flag), so they
    // go only where messages are taken from: a page that script navigation,
    // a redirect or a link has moved elsewhere gets nothing. The engine
    // checks once more, in the page, that the document is still of this
    // page's origin when the call arrives.
    if (!acceptsMessagesFrom(view->url()))
        return;
    view->engine().callPageHandler(name, value);
}

// Without a living delegate the navigation is allowed, the same answer as the base class default.
bool WebViewJavaScriptBridge::shouldStartLoad(WebView& webView, const WebRequest& request, NavigationType type) {
    if (auto d = delegate_.lock())
        return d->shouldStartLoad(webView, request, type);
    return true;
}

void WebViewJavaScriptBridge::didStartLoad(WebView& webView) {
    if (auto d = delegate_.lock())
        d->didStartLoad(webView);
}

void WebViewJavaScriptBridge::didFinishLoad(WebView& webView) {
    if (auto d = delegate_.lock())
        d->didFinishLoad(webView);
}

void WebViewJavaScriptBridge::didFailLoad(WebView& webView, const Error& error) {
    if (auto d = delegate_.lock())
        d->didFailLoad(webView, error);
}

} // namespace quoravel::platform::web
