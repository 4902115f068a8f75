/*
 * Routes page messages to native handlers by name. create() makes the object first and then
 * connects the underlying bridge to it. From there each message enters handleMessage, which checks
 * its shape, looks the name up in the handler map and wraps the page's response callback before
 * running the handler.
 */
#include "bridge/WebBridge.h"

#include "client/QuoravelURL.h"
#include "logging/Log.h"

#include "platform/foundation/Url.h"

namespace quoravel::bridge {

using platform::web::WebViewJavaScriptBridge;

bool WebBridge::isServiceHost(std::string_view host) {
    // These characters would change which part of the URL built below is the host: "x@y" would
    // parse with y as the host. They are refused before parsing.
    if (host.empty() || host.find_first_of("/@?#") != std::string_view::npos)
        return false;
    auto url = platform::Url::parse("https://" + std::string(host) + "/");
    return url && QuoravelURL::hasServiceHost(*url);
}

std::shared_ptr<WebBridge> WebBridge::create(const std::shared_ptr<platform::web::WebView>& webView,
                                             std::weak_ptr<platform::web::WebViewDelegate> webViewDelegate) {
    auto bridge = std::make_shared<WebBridge>();
    // The callback must not hold a strong pointer: the WebBridge owns the underlying bridge, so
    // the two would keep each other alive.
    std::weak_ptr<WebBridge> weak = bridge;
    bridge->underlyingBridge_ = WebViewJavaScriptBridge::create(
        webView, std::move(webViewDelegate), &WebBridge::isServiceHost,
        [weak](std::optional<nlohmann::json> message, WebViewJavaScriptBridge::ResponseCallback respond) {
            if (auto self = weak.lock())
                self->handleMessage(std::move(message), std::move(respond));
        });
    return bridge;
}

void WebBridge::registerHandler(std::shared_ptr<WebBridgeHandler> handler) {
    auto name = handler->handlerName();
    handlers_[name] = std::move(handler);
}

std::shared_ptr<WebBridgeHandler> WebBridge::handler(const std::string& name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : it->second;
}

void WebBridge::handleMessage(std::optional<nlohmann::json> message, WebViewJavaScriptBridge::ResponseCallback respond) {
    if (!message || !message->is_object())
        return;
    auto name = message->find("handlerName");
    if (name == message->end() || !name->is_string())
        return;
    // This local shared pointer keeps the handler alive until handle returns, even if another one
    // is registered under its name meanwhile.
    auto handler = this->handler(name->get<std::string>());
    if (!handler) {
        Log::warning("No such bridge call: " + name->get<std::string>());
        return;
    }
    nlohmann::json data = nullptr;
    if (auto it = message->find("data"); it != message->end())
        data = *it;
    // Stays empty when the page gave no response callback, which is how a handler knows that no
    // answer is wanted.
    BridgeCallback reply;
    if (respond)
        reply = [respond = std::move(respond)](nlohmann::json value) {
            // Only null becomes "no value"; false, 0 and an empty string are sent to the page as
            // they are.
            if (value.is_null())
                respond(std::nullopt);
            else
                respond(std::move(value));
        };
    handler->handle(data, std::move(reply));
}

} // namespace quoravel::bridge
