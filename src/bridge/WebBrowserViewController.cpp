/*
 * Wraps a single web page in a navigation controller with a visible toolbar, and finds that page
 * again as the first controller of the stack.
 */
#include "bridge/WebBrowserViewController.h"

namespace quoravel::bridge {

std::shared_ptr<WebBrowserViewController> WebBrowserViewController::create(const std::string& url) {
    auto browser = std::make_shared<WebBrowserViewController>();
    browser->setViewControllers({InnerWebViewController::create(url)}, platform::ui::Animated::No);
    browser->setToolbarHidden(false, platform::ui::Animated::No);
    return browser;
}

std::shared_ptr<InnerWebViewController> WebBrowserViewController::innerPage() const {
    // front() needs a non-empty list; the cast gives null if the first controller is of another
    // type.
    return viewControllers().empty() ? nullptr
                                     : std::dynamic_pointer_cast<InnerWebViewController>(viewControllers().front());
}

} // namespace quoravel::bridge
