#pragma once

#include "records/SetwaveMenuItem.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quoravel::platform {
class Url;
}
namespace quoravel::platform::ui {
class ViewController;
}

namespace quoravel::bridge {

class ReactViewController;

// The screens that handlers and page hosts open, made by the application
// shell's factories. Each runs on the main thread and gives a new controller,
// or none when it has nothing to show.

// A service web page in the app for `url`; `linkDelegate` is the runtime page
// that decides where links clicked in it open (held weakly by the web page).
using WebViewControllerFactory = std::function<std::shared_ptr<platform::ui::ViewController>(
    const platform::Url& url, std::weak_ptr<ReactViewController> linkDelegate)>;
// A browser outside the script application for an http or https `url` (the
// in-app browser). It is only ever asked for http and https URLs.
using OutsideBrowserFactory = std::function<std::shared_ptr<platform::ui::ViewController>(const platform::Url& url)>;
// The debug screens.
using DebugViewControllerFactory = std::function<std::shared_ptr<platform::ui::ViewController>()>;
// The menu of one setwave.
using SetwaveMenuViewControllerFactory = std::function<std::shared_ptr<platform::ui::ViewController>(
    const std::string& setwaveKey, std::vector<SetwaveMenuItem> items, bool isListenLater)>;
// Logs the listener out (the root container's logout).
using LogOutAction = std::function<void()>;

} // namespace quoravel::bridge
