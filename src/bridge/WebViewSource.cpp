/*
 * Keeps one process-wide maker function and calls it for each web view asked for, ending the
 * process when the maker is empty or returns null.
 */
#include "bridge/WebViewSource.h"

#include "platform/foundation/Error.h"

namespace quoravel::bridge {

namespace {
// Built on first use, so start-up order does not matter.
WebViewSource::Maker& installed() {
    static WebViewSource::Maker maker;
    return maker;
}
} // namespace

void WebViewSource::install(Maker maker) { installed() = std::move(maker); }

bool WebViewSource::isInstalled() { return static_cast<bool>(installed()); }

std::shared_ptr<platform::web::WebView> WebViewSource::make() {
    if (!installed())
        platform::fatalError("no web view source installed");
    auto view = installed()();
    if (!view)
        platform::fatalError("the web view source made no web view");
    return view;
}

} // namespace quoravel::bridge
