#pragma once

#include "platform/web/WebView.h"

#include <functional>
#include <memory>

namespace quoravel::bridge {

// Where the app's web views come from: the desktop host installs one that
// places WebKit views in its window; headless tests and the gallery install
// one over the scripted engine. Making a web view before one is installed is
// a start-up fault and ends the process. Main thread only.
class WebViewSource {
public:
    using Maker = std::function<std::shared_ptr<platform::web::WebView>()>;

    WebViewSource() = delete;

    // Replaces the installed maker; an empty one uninstalls it.
    static void install(Maker maker);
    static bool isInstalled();
    static std::shared_ptr<platform::web::WebView> make();
};

} // namespace quoravel::bridge
