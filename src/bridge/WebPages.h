#pragma once

#include "bridge/BridgeFactories.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel {
class SetwavePlayer;
}
namespace quoravel::platform {
class Url;
}

namespace quoravel::bridge {

class ReactViewController;
class WebViewController;

// The page factories the shell hands to its screens, tied to each other:
// runtime pages open web pages, web pages hand over to runtime pages and
// open further web pages, and a web page opened by a runtime page asks that
// runtime page where its clicked links go (the runtime page is its link
// delegate, held weakly; web pages opened from it inherit that delegate).
//
// What the shell calls, once at start-up on the main thread:
//
//     auto factories = bridge::WebPages::make(setwavePlayer,
//         [/* bridge, registrar, outside browser... */](const std::string& module,
//                 std::optional<nlohmann::json> properties, bridge::WebViewControllerFactory webPages) {
//             return std::make_shared<bridge::ReactViewController>(module, std::move(properties), bridge,
//                 registrar, setwavePlayer, std::move(webPages), outsideBrowserFactory);
//         });
//     // factories.runtimePages: the root container's page factory ("RootPage", pushed pages).
//     // factories.webPages: a web page with no link delegate, e.g. for a deep link.
//
// Every page made anew at each call. The player info push and the five
// handlers web pages share with runtime pages are part of every web page
// already (WebViewController's defaults); nothing else needs installing.
class WebPages {
public:
    // Makes one runtime page for the module and its properties, keeping
    // `webPages` as its web page factory. Main thread. It must not hold the
    // factories `make` returns (they hold it), only what they hand it.
    using RuntimePageMaker = std::function<std::shared_ptr<ReactViewController>(
        const std::string& moduleName, std::optional<nlohmann::json> properties, WebViewControllerFactory webPages)>;
    using RuntimePageFactory = std::function<std::shared_ptr<ReactViewController>(
        const std::string& moduleName, std::optional<nlohmann::json> properties)>;
    using WebPageFactory = std::function<std::shared_ptr<WebViewController>(const platform::Url& url)>;

    struct Factories {
        // A runtime page: `makeRuntimePage` with the web page factory below.
        RuntimePageFactory runtimePages;
        // A web page whose links `linkDelegate` classifies (the shape
        // ReactViewController takes as its `webViewControllerFactory`).
        WebViewControllerFactory webPagesForRuntimePages;
        // A web page without a link delegate: its clicked links open nothing.
        WebPageFactory webPages;
    };

    WebPages() = delete;

    // `setwavePlayer` is given to every web page; `makeRuntimePage` makes the
    // runtime pages of hand-overs and of `runtimePages`.
    static Factories make(std::shared_ptr<SetwavePlayer> setwavePlayer, RuntimePageMaker makeRuntimePage);
};

} // namespace quoravel::bridge
