/*
 * Adds pages to a navigation stack while keeping it short: open makes a page only if needed, and
 * push trims the stack around it.
 */
#include "bridge/PageStack.h"

#include "bridge/WebViewController.h"

#include <algorithm>

namespace quoravel::bridge {

using platform::ui::Animated;

bool PageStack::showsOnTop(const platform::ui::NavigationController& navigation, const std::string& url) {
    // The cast gives null for an empty stack or another kind of page. The address must match
    // exactly, character for character.
    auto* top = dynamic_cast<WebViewController*>(navigation.topViewController());
    return top && top->url() == url;
}

void PageStack::push(platform::ui::NavigationController& navigation,
                     const std::shared_ptr<platform::ui::ViewController>& page) {
    if (!page)
        return;
    auto pages = navigation.viewControllers();
    if (pages.empty() || std::find(pages.begin(), pages.end(), page) != pages.end()) {
        // Not a stack to grow: the navigation says why.
        navigation.pushViewController(page, Animated::Yes);
        return;
    }
    pages.push_back(page);
    // Index 1 is the oldest page above the root: pushing E onto R, A, B, C, D makes six, so A goes
    // and R, B, C, D, E remain.
    while (pages.size() > maximumDepth)
        pages.erase(pages.begin() + 1);
    navigation.setViewControllers(std::move(pages), Animated::Yes);
}

bool PageStack::open(platform::ui::NavigationController& navigation, const std::string& url,
                     const std::function<std::shared_ptr<platform::ui::ViewController>()>& makePage) {
    if (showsOnTop(navigation, url))
        return false;
    // Made after the check, so a repeated link creates no page.
    auto page = makePage ? makePage() : nullptr;
    if (!page)
        return false;
    push(navigation, page);
    return true;
}

} // namespace quoravel::bridge
