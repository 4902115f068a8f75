/*
 * Builds a WebKit engine, wraps it in a web view and attaches the engine's widget to the window
 * host.
 */
#include "platform/web/WebViewHosting.h"

#include "platform/ui/gtk/WindowHost.h"
#include "platform/web/WebKitWebViewEngine.h"

namespace quoravel::platform::web {

Result<std::shared_ptr<WebView>> makeHostedWebView(ui::gtk::WindowHost& host, const ui::Rect& frame) {
    auto engine = WebKitWebViewEngine::create();
    if (!engine)
        return std::unexpected(engine.error());
    // Read before the move below, which empties the engine pointer.
    GtkWidget* widget = (*engine)->widget();
    auto view = WebView::create(std::move(*engine), frame);
    host.attachWidget(view, widget);
    return view;
}

} // namespace quoravel::platform::web
