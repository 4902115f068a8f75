#pragma once

#include "platform/foundation/RunLoop.h"
#include "platform/web/WebViewEngine.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GCancellable GCancellable;

namespace quoravel::platform::web {

// A certificate that the web views accept for one loopback host, for tests
// that serve pages from a loopback HTTPS server with their own authority.
// Verification stays on for every other host and certificate.
struct LoopbackCertificate {
    std::string host; // "127.0.0.1", "localhost" or "::1"; anything else is refused
    std::filesystem::path certificatePem;
    // The certificate's PEM text, used in place of the file when given.
    // Otherwise the file is read at once, as a regular file only.
    std::optional<std::string> pem;
};

// The real engine: a WebKitWebView (WebKitGTK 6) in the process's default
// network session, with TLS errors failing the load. The bridge's page-side
// script runs in its own script world, injected into the top frame only, so
// frames and the page's own scripts cannot reach the native channel except
// through it.
//
// Needs GTK initialised on a display; `create` says so when there is none.
// Main thread only; WebKit's signals arrive on GLib's main context, which a
// GLibRunLoopBridge joins to the RunLoop. The engine owns one reference to
// its widget; the window host parents it where the web view sits.
class WebKitWebViewEngine : public WebViewEngine {
public:
    static Result<std::unique_ptr<WebKitWebViewEngine>> create();
    // Adds `certificate` as accepted for its loopback host in the default
    // network session, once that is first wanted (a view or a warm-up: making
    // it starts WebKit's network process, which start-up need not wait for).
    // Errors at once for a non-loopback host or an unreadable file.
    static Result<void> trustLoopbackCertificate(const LoopbackCertificate& certificate);
    // Starts a web process for the site of `url` before the first page of it
    // is opened, so that page does not wait for one: a hidden view loads an
    // empty document under that address and is let go once it has loaded
    // (or failed, or after 10 s), and WebKit keeps the process for the next
    // page of that site. Nothing is fetched. `released`, if given, runs on
    // the main loop once the hidden view is gone. Main thread, after GTK
    // starts.
    static void prewarm(const std::string& url, std::function<void()> released = {});

    ~WebKitWebViewEngine() override;
    WebKitWebViewEngine(const WebKitWebViewEngine&) = delete;
    WebKitWebViewEngine& operator=(const WebKitWebViewEngine&) = delete;

    GtkWidget* widget() const;

    void setClient(WebViewEngineClient* client) override { client_ = client; }
    void loadRequest(const WebRequest& request) override;
    void loadHtml(const std::string& html, const std::string& baseUrl) override;
    void goBack() override;
    void goForward() override;
    void reload() override;
    void stop() override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    bool isLoading() const override;
    std::string url() const override;
    std::string title() const override;
    void evaluateScript(const std::string& script, std::function<void(Result<nlohmann::json>)> done) override;
    void enableBridge() override;
    void callPageHandler(const std::string& name, const nlohmann::json& value) override;
    void setTransparentBackground(bool transparent) override;

    // The script world of the bridge's own script.
    static constexpr const char* bridgeWorld = "quoravel-bridge";

private:
    WebKitWebViewEngine();
    struct Signals;
    void armTimeout(Duration timeout);
    void loadEvent(int event);
    void loadFailed(const std::string& uri, const std::string& message, long code);

    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    WebViewEngineClient* client_ = nullptr;
    bool bridgeEnabled_ = false;
    bool failed_ = false;
    TimerHandle timeout_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quoravel::platform::web
