#pragma once

#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"
#include "platform/web/WebViewDelegate.h"
#include "platform/web/WebViewEngine.h"

#include <functional>
#include <memory>
#include <string>

namespace quoravel::platform::web {

class WebViewJavaScriptBridge;

// A view showing one web page through an engine (WebKit in the program, a
// scripted engine in headless tests). Not opaque, with a clear background,
// so what lies behind shows until the page draws. Main thread only.
//
// Load events go to the delegate (held weakly). Bridge messages go to the
// JavaScript bridge made for this view, which also takes the delegate role
// and passes the load events on.
//
// The scroll container is the seam for the refresh control and a banner:
// subviews added to it belong to the page's scrolling; the scroll view class
// takes its place when the toolkit has one. `contentInset` is kept for it.
class WebView : public ui::View {
public:
    explicit WebView(std::unique_ptr<WebViewEngine> engine, const ui::Rect& frame = {});
    ~WebView() override;
    static std::shared_ptr<WebView> create(std::unique_ptr<WebViewEngine> engine, const ui::Rect& frame = {}) {
        auto view = std::make_shared<WebView>(std::move(engine), frame);
        view->addSubview(view->scrollContainer_);
        return view;
    }

    std::weak_ptr<WebViewDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<WebViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // No user name or password reaches the engine, which would keep it in
    // its cache and history on disk: an address that holds one (its own, or
    // a link's inside it, plain or escaped) is loaded without it
    // (`platform::loggableText`), and a page's own navigation to such an
    // address is not followed. Each said in the web log.
    void loadRequest(const WebRequest& request);
    void loadHtml(const std::string& html, const std::string& baseUrl);
    void goBack();
    void goForward();
    void reload();
    void stopLoading();
    bool canGoBack() const;
    bool canGoForward() const;
    bool isLoading() const;
    std::string url() const;
    std::string title() const;
    // `done` runs later on the main thread with the script's value or error;
    // not at all when the web view is gone by then.
    void evaluateScript(const std::string& script, std::function<void(Result<nlohmann::json>)> done = {});
    // The page title through the page itself (document.title), later.
    void fetchTitle(std::function<void(std::string)> done);

    std::shared_ptr<ui::View> scrollContainer() const { return scrollContainer_; }
    ui::EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(ui::EdgeInsets insets) { contentInset_ = insets; }

    // Whether the web content process ended and the page needs a reload.
    bool contentProcessEnded() const { return contentProcessEnded_; }

    WebViewEngine& engine() { return *engine_; }

    void layoutSubviews() override;

private:
    friend class WebViewJavaScriptBridge;
    class EngineClient;

    std::unique_ptr<EngineClient> client_;
    std::unique_ptr<WebViewEngine> engine_;
    std::weak_ptr<WebViewDelegate> delegate_;
    // Set by the bridge made for this view; gets every page message.
    std::function<void(BridgeEnvelope)> bridgeSink_;
    std::shared_ptr<ui::View> scrollContainer_;
    ui::EdgeInsets contentInset_{};
    bool contentProcessEnded_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quoravel::platform::web
