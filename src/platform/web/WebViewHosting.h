#pragma once

#include "platform/foundation/Error.h"
#include "platform/web/WebView.h"

#include <memory>

namespace quoravel::platform::ui::gtk {
class WindowHost;
}

namespace quoravel::platform::web {

// A web view over WebKit, its WebKitWebView placed over the view's frame in
// the window host (clipped to its ancestors) for as long as the view lives.
// Main thread; errors when there is no display.
Result<std::shared_ptr<WebView>> makeHostedWebView(ui::gtk::WindowHost& host, const ui::Rect& frame = {});

} // namespace quoravel::platform::web
