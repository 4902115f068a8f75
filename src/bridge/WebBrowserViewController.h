#pragma once

#include "bridge/InnerWebViewController.h"

#include "platform/ui/controllers/NavigationController.h"

#include <memory>
#include <string>

namespace quoravel::bridge {

// A small browser for one outside page, presented modally over the app by
// its caller (animated): a navigation controller with one
// InnerWebViewController and its toolbar shown. It stays until its close
// button dismisses it. Independent of the script bridge: no app headers,
// no handlers, no link routing. Main thread only.
class WebBrowserViewController : public platform::ui::NavigationController {
public:
    // initWithURL:
    static std::shared_ptr<WebBrowserViewController> create(const std::string& url);

    std::shared_ptr<InnerWebViewController> innerPage() const;
};

} // namespace quoravel::bridge
