#pragma once

#include "platform/web/WebViewEngine.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform::web {

// A web view engine that a test steps by hand, so page hosts run without a
// display: loads start when asked and finish or fail when the test says;
// navigation decisions, page messages (with or without a response
// callback) and script results are scripted; loads, scripts and page-side
// handler calls are recorded. Main thread only; results that a real engine
// gives later are posted to the main run loop.
class ScriptedWebViewEngine : public WebViewEngine {
public:
    // What a page's response callback received, once it ran.
    struct PageReply {
        bool answered = false;
        std::optional<nlohmann::json> value;
    };
    struct PageHandlerCall {
        std::string name;
        nlohmann::json value;
    };
    struct LoadRecord {
        WebRequest request;
        std::optional<std::string> html;
    };

    ScriptedWebViewEngine() = default;

    void setClient(WebViewEngineClient* client) override { client_ = client; }
    void loadRequest(const WebRequest& request) override;
    void loadHtml(const std::string& html, const std::string& baseUrl) override;
    void goBack() override;
    void goForward() override;
    void reload() override;
    void stop() override { loading_ = false; pending_.reset(); }
    bool canGoBack() const override { return index_ > 0; }
    bool canGoForward() const override { return index_ + 1 < static_cast<long>(history_.size()); }
    bool isLoading() const override { return loading_; }
    std::string url() const override;
    std::string title() const override { return title_; }
    void evaluateScript(const std::string& script, std::function<void(Result<nlohmann::json>)> done) override;
    void enableBridge() override { bridgeEnabled_ = true; }
    void callPageHandler(const std::string& name, const nlohmann::json& value) override;
    void setTransparentBackground(bool transparent) override { transparent_ = transparent; }

    // --- for the test ---
    // A navigation the page itself starts (a clicked link, a form): asks the
    // client, and starts the load when allowed. Returns the decision.
    bool navigate(const WebRequest& request, NavigationType type);
    // The pending load commits and finishes with this title.
    void finishLoad(std::string title = {});
    void failLoad(const Error& error);
    // The page's script sends `text` through the bridge; with `wantsReply`
    // the returned record fills in when the native side answers.
    std::shared_ptr<PageReply> sendPageMessage(std::string text, bool wantsReply, bool fromMainFrame = true,
                                               std::optional<std::string> documentUrl = std::nullopt);
    void endContentProcess(const std::string& reason);
    // The value the next evaluated scripts give (an error when set so).
    void setScriptResult(Result<nlohmann::json> result) { scriptResult_ = std::move(result); }

    const std::vector<LoadRecord>& loads() const { return loads_; }
    const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
    const std::vector<PageHandlerCall>& pageHandlerCalls() const { return pageCalls_; }
    bool bridgeEnabled() const { return bridgeEnabled_; }
    bool transparentBackground() const { return transparent_; }
    bool hasClient() const { return client_ != nullptr; }

private:
    bool begin(const WebRequest& request, NavigationType type, std::optional<std::string> html, long historyTarget);

    WebViewEngineClient* client_ = nullptr;
    std::vector<LoadRecord> loads_;
    std::vector<std::string> scripts_;
    std::vector<PageHandlerCall> pageCalls_;
    std::vector<std::string> history_;
    long index_ = -1;
    struct Pending {
        std::string url;
        long historyTarget; // -1: a new entry
    };
    std::optional<Pending> pending_;
    bool loading_ = false;
    std::string title_;
    bool bridgeEnabled_ = false;
    bool transparent_ = false;
    Result<nlohmann::json> scriptResult_ = nlohmann::json();
};

} // namespace quoravel::platform::web
