#pragma once

#include "platform/foundation/Error.h"
#include "platform/web/WebRequest.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel::platform::web {

// Answers one bridge message of the page. Call it at most once, on the main
// thread; no value answers "nothing" (the page's callback runs without a
// value). Dropping it unanswered never calls the page's callback.
using BridgeReply = std::function<void(std::optional<nlohmann::json>)>;

// One message that the page's bridge script sent, as the engine received
// it: raw text, not yet trusted or parsed.
struct BridgeEnvelope {
    std::string text;
    // The address of the document that sent it, as the engine knows it.
    std::string documentUrl;
    bool fromMainFrame = true;
    // Present when the page attached a response callback.
    BridgeReply reply;
};

// What an engine reports to its web view. Main thread.
class WebViewEngineClient {
public:
    virtual ~WebViewEngineClient() = default;
    virtual bool engineDecideNavigation(const WebRequest& request, NavigationType type) = 0;
    virtual void engineDidStartLoad() = 0;
    virtual void engineDidFinishLoad() = 0;
    virtual void engineDidFailLoad(const Error& error) = 0;
    virtual void engineBridgeMessage(BridgeEnvelope envelope) = 0;
    // The web content process ended; the view is blank until a reload.
    virtual void engineContentProcessEnded(const std::string& reason) = 0;
};

// The engine behind a WebView: the real WebKit one, or a scripted one for
// headless tests. Main thread only. The client is the web view, which owns
// the engine and outlives it.
class WebViewEngine {
public:
    virtual ~WebViewEngine() = default;
    virtual void setClient(WebViewEngineClient* client) = 0;

    virtual void loadRequest(const WebRequest& request) = 0;
    virtual void loadHtml(const std::string& html, const std::string& baseUrl) = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void reload() = 0;
    virtual void stop() = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual bool isLoading() const = 0;
    virtual std::string url() const = 0;
    virtual std::string title() const = 0;

    // The result (the script's completion value as JSON) or the error comes
    // later, on the main thread; never inside this call.
    virtual void evaluateScript(const std::string& script, std::function<void(Result<nlohmann::json>)> done) = 0;

    // Installs the page-side bridge script in every later document's main
    // frame, at document start.
    virtual void enableBridge() = 0;
    // Runs the page-side handler registered under `name` with `value`, in
    // the main frame, only while its document is of the origin of `url()`.
    virtual void callPageHandler(const std::string& name, const nlohmann::json& value) = 0;

    virtual void setTransparentBackground(bool transparent) = 0;
};

} // namespace quoravel::platform::web
