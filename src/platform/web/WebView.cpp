/*
 * Puts a web engine inside the view tree. Page loads pass through the view to the engine, and the
 * engine's events come back through `EngineClient` to a weakly held delegate or to the bridge
 * sink. Addresses holding a login are handled at both ends: loads the view starts are cleaned
 * first, while navigations the engine asks about are refused. The view must be owned by a
 * `shared_ptr`, since each engine event calls `shared_from_this`.
 */
#include "platform/web/WebView.h"

#include "platform/foundation/LoggableText.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Color.h"
#include "platform/web/WebLog.h"

namespace quoravel::platform::web {

namespace {

// Whether a user name or password stands anywhere in `url`: the cleaned
// text differs exactly when one does.
bool holdsLogin(const std::string& url) { return loggableText(url) != url; }

} // namespace

class WebView::EngineClient : public WebViewEngineClient {
public:
    explicit EngineClient(WebView& view) : view_(view) {}

    bool engineDecideNavigation(const WebRequest& request, NavigationType type) override {
        // Holds the view until this returns, as the delegate may drop the last other reference to
        // it; the other events do the same.
        auto keep = view_.shared_from_this();
        // Checked before the delegate is asked, so no delegate can allow such an address.
        if (holdsLogin(request.url)) {
            // Cleaned first, then cut to 200 bytes: a cut in mid-address could leave part of a
            // login that no longer reads as one.
            webLog("navigation not followed: its address holds a user name or password: " +
                   loggableText(request.url).substr(0, 200));
            return false;
        }
        if (auto d = view_.delegate_.lock())
            return d->shouldStartLoad(view_, request, type);
        // With no delegate alive, a navigation without a login goes ahead.
        return true;
    }
    void engineDidStartLoad() override {
        auto keep = view_.shared_from_this();
        view_.contentProcessEnded_ = false;
        if (auto d = view_.delegate_.lock())
            d->didStartLoad(view_);
    }
    void engineDidFinishLoad() override {
        auto keep = view_.shared_from_this();
        if (auto d = view_.delegate_.lock())
            d->didFinishLoad(view_);
    }
    void engineDidFailLoad(const Error& error) override {
        auto keep = view_.shared_from_this();
        if (auto d = view_.delegate_.lock())
            d->didFailLoad(view_, error);
    }
    void engineBridgeMessage(BridgeEnvelope envelope) override {
        auto keep = view_.shared_from_this();
        if (view_.bridgeSink_)
            view_.bridgeSink_(std::move(envelope));
        else
            webLog("page message dropped: no bridge on this web view");
    }
    void engineContentProcessEnded(const std::string& reason) override {
        auto keep = view_.shared_from_this();
        webLog("web content process ended (" + reason + "); the page can be reloaded");
        // Set before the delegate hears of it, so that a load started from within that call can
        // clear the flag and have it stay cleared.
        view_.contentProcessEnded_ = true;
        if (auto d = view_.delegate_.lock())
            d->didFailLoad(view_, Error("WebView", 3, "web content process ended: " + reason));
    }

private:
    WebView& view_;
};

// The client only stores the reference here. `shared_from_this` does not work until construction
// is over, so the engine must not report events from the two calls below.
WebView::WebView(std::unique_ptr<WebViewEngine> engine, const ui::Rect& frame)
    : View(frame), client_(std::make_unique<EngineClient>(*this)), engine_(std::move(engine)),
      scrollContainer_(ui::View::create({0, 0, frame.width(), frame.height()})) {
    setOpaque(false);
    setBackgroundColor(ui::Color::clear());
    engine_->setClient(client_.get());
    engine_->setTransparentBackground(true);
}

WebView::~WebView() {
    *alive_ = false;
    // The engine holds a bare pointer to the client, which dies with this view.
    engine_->setClient(nullptr);
}

void WebView::layoutSubviews() {
    // The container joins the tree at the first layout, and again if it has since been moved
    // elsewhere.
    if (scrollContainer_->superview() != this)
        addSubview(scrollContainer_);
    scrollContainer_->setFrame({0, 0, bounds().width(), bounds().height()});
}

void WebView::loadRequest(const WebRequest& request) {
    if (!holdsLogin(request.url)) {
        engine_->loadRequest(request);
        return;
    }
    // A copy, so method, headers, timeout and cache policy stay as the caller set them; only the
    // address changes.
    WebRequest cleaned = request;
    cleaned.url = loggableText(request.url);
    webLog("page loaded without the user name or password its address held: " + cleaned.url.substr(0, 200));
    engine_->loadRequest(cleaned);
}

void WebView::loadHtml(const std::string& html, const std::string& baseUrl) {
    if (!holdsLogin(baseUrl)) {
        engine_->loadHtml(html, baseUrl);
        return;
    }
    std::string cleaned = loggableText(baseUrl);
    webLog("page shown without the user name or password its address held: " + cleaned.substr(0, 200));
    engine_->loadHtml(html, cleaned);
}
void WebView::goBack() { engine_->goBack(); }
void WebView::goForward() { engine_->goForward(); }
void WebView::reload() { engine_->reload(); }
void WebView::stopLoading() { engine_->stop(); }
bool WebView::canGoBack() const { return engine_->canGoBack(); }
bool WebView::canGoForward() const { return engine_->canGoForward(); }
bool WebView::isLoading() const { return engine_->isLoading(); }
std::string WebView::url() const { return engine_->url(); }
std::string WebView::title() const { return engine_->title(); }

void WebView::evaluateScript(const std::string& script, std::function<void(Result<nlohmann::json>)> done) {
    // The callback holds no pointer to the view. If the view has gone when the result arrives, the
    // lock fails and `done` is never run, so callers cannot count on an answer.
    std::weak_ptr<bool> alive = alive_;
    engine_->evaluateScript(script, [alive, done = std::move(done)](Result<nlohmann::json> result) {
        if (!alive.lock() || !done)
            return;
        done(std::move(result));
    });
}

void WebView::fetchTitle(std::function<void(std::string)> done) {
    // By reference: g++ 12 warns, wrongly, that a json moved into an expected may be read unset.
    evaluateScript("document.title", [done = std::move(done)](const Result<nlohmann::json>& r) {
        // A failed script or a result that is not a string gives an empty title.
        done(r && r->is_string() ? r->get<std::string>() : std::string());
    });
}

} // namespace quoravel::platform::web
