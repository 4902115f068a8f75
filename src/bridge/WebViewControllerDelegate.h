#pragma once

#include "bridge/URLType.h"

#include <functional>
#include <string>

namespace quoravel::bridge {

// Decides where links clicked in a web page open (the runtime page that
// opened it). Held weakly by the web page. Main thread only.
class WebViewControllerDelegate {
public:
    virtual ~WebViewControllerDelegate() = default;
    // Calls `completion` once when it knows, possibly later, or never.
    virtual void classifyLink(const std::string& url, std::function<void(URLType)> completion) = 0;
};

} // namespace quoravel::bridge
