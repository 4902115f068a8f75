#pragma once

#include "platform/foundation/Clock.h"

#include <string>
#include <utility>
#include <vector>

namespace quoravel::platform::web {

// How a load may use cached replies.
enum class WebCachePolicy { UseProtocol, ReloadIgnoringCache, ReturnCacheElseLoad };

// What made a navigation happen, as the page host's decision sees it.
enum class NavigationType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

// One load of a web view: a plain value, main thread.
struct WebRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers = {};
    // Zero: the engine's own limit.
    Duration timeout = Duration::zero();
    WebCachePolicy cachePolicy = WebCachePolicy::UseProtocol;
    // Whether this load is of the page itself rather than a frame inside it.
    bool isMainFrame = true;
};

} // namespace quoravel::platform::web
