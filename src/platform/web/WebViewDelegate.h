#pragma once

#include "platform/foundation/Error.h"
#include "platform/web/WebRequest.h"

namespace quoravel::platform::web {

class WebView;

// Receives a web view's load events, on the main thread. The web view holds
// its delegate weakly.
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    // Whether the navigation may go ahead; a refused one never starts.
    virtual bool shouldStartLoad(WebView& webView, const WebRequest& request, NavigationType type) { return true; }
    virtual void didStartLoad(WebView& webView) {}
    virtual void didFinishLoad(WebView& webView) {}
    virtual void didFailLoad(WebView& webView, const Error& error) {}
};

} // namespace quoravel::platform::web
