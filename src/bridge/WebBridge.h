#pragma once

#include "bridge/WebBridgeHandler.h"

#include "platform/web/WebView.h"
#include "platform/web/WebViewDelegate.h"
#include "platform/web/WebViewJavaScriptBridge.h"

#include <map>
#include <memory>
#include <string>

namespace quoravel::bridge {

// Connects the scripts of one service web page to native handlers by name.
// A page message {"handlerName": text, "data": any} runs the handler
// registered under that name with the data and, when the page gave a
// response callback, a callback that answers it. Names nobody registered
// are logged as warnings; messages of any other shape are dropped quietly.
//
// Trust: the underlying bridge passes on messages only from the main frame
// of an https page on one of the service's hosts; any other page still
// shows but reaches no handler, and calls into the page (the player's state,
// flag changes) are not made while it is shown. A page response callback is
// called only when a handler answers. The underlying bridge also takes the
// web view's delegate role and passes every load event on to the delegate
// given here.
//
// Main thread only. The page host owns the WebBridge; the WebBridge owns
// its handlers and the underlying bridge, which holds it weakly: a message
// after the WebBridge is gone is dropped.
class WebBridge : public std::enable_shared_from_this<WebBridge> {
public:
    static std::shared_ptr<WebBridge> create(const std::shared_ptr<platform::web::WebView>& webView,
                                             std::weak_ptr<platform::web::WebViewDelegate> webViewDelegate);

    // A later handler of the same name replaces the earlier one.
    void registerHandler(std::shared_ptr<WebBridgeHandler> handler);
    // Dispatches one page message (the underlying bridge calls it).
    void handleMessage(std::optional<nlohmann::json> message,
                       platform::web::WebViewJavaScriptBridge::ResponseCallback respond);

    // For calls into the page (no response callback).
    const std::shared_ptr<platform::web::WebViewJavaScriptBridge>& underlyingBridge() const {
        return underlyingBridge_;
    }
    std::shared_ptr<WebBridgeHandler> handler(const std::string& name) const;

    // Whether pages on `host` (over https) may talk to the handlers.
    static bool isServiceHost(std::string_view host);

    WebBridge() = default;

private:
    std::shared_ptr<platform::web::WebViewJavaScriptBridge> underlyingBridge_;
    std::map<std::string, std::shared_ptr<WebBridgeHandler>> handlers_;
};

} // namespace quoravel::bridge
