#pragma once

#include "platform/ui/controllers/ViewController.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewDelegate.h"

#include <memory>
#include <string>

namespace quoravel::bridge {

// The one page of the in-app browser: a web view filling the page, a close
// button in the navigation bar, back, forward and refresh in the toolbar,
// and the document's title as the page title once a load finishes.
//
// Loads the URL as a plain request (no app headers, no bridge): the page
// is someone else's. Only http and https URLs are loaded; anything else
// leaves the page blank. Links clicked inside stay in this web view.
// Main thread only. Owns its web view and is its delegate (held weakly).
class InnerWebViewController : public platform::ui::ViewController, public platform::web::WebViewDelegate {
public:
    static constexpr double loadTimeoutSeconds = 60;

    explicit InnerWebViewController(std::string url);
    static std::shared_ptr<InnerWebViewController> create(std::string url) {
        return std::make_shared<InnerWebViewController>(std::move(url));
    }

    const std::string& url() const { return url_; }
    const std::shared_ptr<platform::web::WebView>& webView() const { return webView_; }

    void viewDidLoad() override;

    // Bar button actions.
    void closeButtonPressed();
    void backButtonPressed();
    void forwardButtonPressed();
    void refreshButtonPressed();

    // WebViewDelegate
    void didFinishLoad(platform::web::WebView& webView) override;

private:
    std::string url_;
    std::shared_ptr<platform::web::WebView> webView_;
};

} // namespace quoravel::bridge
