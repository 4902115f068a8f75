#include "bridge/InnerWebViewController.h"

#include "bridge/WebViewSource.h"

#include "platform/foundation/Url.h"
#include "platform/ui/Image.h"
#include "platform/ui/controls/BarButtonItem.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "platform/web/WebLog.h"

namespace quoravel::bridge {

using namespace platform::ui;
using platform::web::WebRequest;
using platform::web::WebView;

namespace {

bool isWebUrl(const std::string& text) {
    auto url = platform::Url::parse(text);
    return url && url->scheme() && (*url->scheme() == "http" || *url->scheme() == "https") && url->host() &&
           !url->host()->empty();
}

} // namespace

InnerWebViewController::InnerWebViewController(std::string url)
    : url_(std::move(url)), webView_(WebViewSource::make()) {}

void InnerWebViewController::viewDidLoad() {
    webView_->setDelegate(std::dynamic_pointer_cast<InnerWebViewController>(shared_from_this()));
    view()->addSubview(webView_);
    layout::constrainToSuperviewBounds(*webView_);

    if (isWebUrl(url_))
        webView_->loadRequest(WebRequest{.url = url_, .timeout = platform::seconds(loadTimeoutSeconds)});
    else
        platform::web::webLog("in-app browser: not a web address, nothing loaded: " + url_);

    std::weak_ptr<InnerWebViewController> weak =
        std::dynamic_pointer_cast<InnerWebViewController>(shared_from_this());
    auto button = [&](const char* image, const char* identifier, void (InnerWebViewController::*action)()) {
        auto item = BarButtonItem::withImage(Image::named(image), BarButtonItemStyle::Plain,
                                             [weak, action](BarButtonItem&) {
                                                 if (auto self = weak.lock())
                                                     ((*self).*action)();
                                             });
        item->setAccessibilityIdentifier(identifier);
        return item;
    };
    navigationItem().setRightBarButtonItem(
        button("Icon Cancel", "browser_close", &InnerWebViewController::closeButtonPressed));
    auto gap = BarButtonItem::withSystemItem(BarButtonSystemItem::FixedSpace);
    gap->setWidth(20);
    setToolbarItems({button("Browser Arrow Left", "browser_back", &InnerWebViewController::backButtonPressed), gap,
                     button("Browser Arrow Right", "browser_forward", &InnerWebViewController::forwardButtonPressed),
                     BarButtonItem::withSystemItem(BarButtonSystemItem::FlexibleSpace),
                     button("Browser Refresh", "browser_refresh", &InnerWebViewController::refreshButtonPressed)});
}

void InnerWebViewController::closeButtonPressed() { dismiss(Animated::Yes); }

void InnerWebViewController::backButtonPressed() {
    if (webView_->canGoBack())
        webView_->goBack();
}

void InnerWebViewController::forwardButtonPressed() {
    if (webView_->canGoForward())
        webView_->goForward();
}

void InnerWebViewController::refreshButtonPressed() { webView_->reload(); }

void InnerWebViewController::didFinishLoad(WebView& webView) {
    std::weak_ptr<InnerWebViewController> weak =
        std::dynamic_pointer_cast<InnerWebViewController>(shared_from_this());
    webView.evaluateScript("document.title", [weak](platform::Result<nlohmann::json> result) {
        auto self = weak.lock();
        if (!self)
            return;
        if (result && result->is_string())
            self->setTitle(result->get<std::string>());
        else
            self->setTitle(std::nullopt);
    });
}

} // namespace quoravel::bridge
