#pragma once

#include "platform/ui/controllers/NavigationController.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace quoravel::bridge {

// How links put pages onto a navigation stack, so that no page, link or
// later start can pile them up: every web page holds a web process of its
// own. A link to the address the top page already shows opens nothing new
// (the top page stays); a stack of `maximumDepth` pages lets its oldest page
// above the root go to make room, releasing its web view. The root stays, so
// the stack keeps its way out. Main thread only.
class PageStack {
public:
    static constexpr std::size_t maximumDepth = 5;

    PageStack() = delete;

    // Whether the top page of `navigation` (or the one it is moving to) is
    // a web page at `url`.
    static bool showsOnTop(const platform::ui::NavigationController& navigation, const std::string& url);

    // Pushes `page` (animated), letting the oldest pages above the root go
    // past `maximumDepth`.
    static void push(platform::ui::NavigationController& navigation, const std::shared_ptr<platform::ui::ViewController>& page);

    // `makePage`'s page pushed, unless the top page already shows `url`;
    // whether a page was made.
    static bool open(platform::ui::NavigationController& navigation, const std::string& url,
                     const std::function<std::shared_ptr<platform::ui::ViewController>()>& makePage);
};

} // namespace quoravel::bridge
