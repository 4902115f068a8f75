#include "platform/web/ScriptedWebViewEngine.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"

namespace quoravel::platform::web {

bool ScriptedWebViewEngine::begin(const WebRequest& request, NavigationType type, std::optional<std::string> html,
                                  long historyTarget) {
    if (client_ && !client_->engineDecideNavigation(request, type))
        return false;
    loads_.push_back({request, std::move(html)});
    pending_ = Pending{request.url, historyTarget};
    loading_ = true;
    if (client_)
        client_->engineDidStartLoad();
    return true;
}

void ScriptedWebViewEngine::loadRequest(const WebRequest& request) {
    begin(request, NavigationType::Other, std::nullopt, -1);
}

void ScriptedWebViewEngine::loadHtml(const std::string& html, const std::string& baseUrl) {
    WebRequest request;
    request.url = baseUrl.empty() ? "about:blank" : baseUrl;
    begin(request, NavigationType::Other, html, -1);
}

void ScriptedWebViewEngine::goBack() {
    if (!canGoBack())
        return;
    begin(WebRequest{.url = history_[index_ - 1]}, NavigationType::BackForward, std::nullopt, index_ - 1);
}

void ScriptedWebViewEngine::goForward() {
    if (!canGoForward())
        return;
    begin(WebRequest{.url = history_[index_ + 1]}, NavigationType::BackForward, std::nullopt, index_ + 1);
}

void ScriptedWebViewEngine::reload() {
    if (index_ < 0)
        return;
    begin(WebRequest{.url = history_[index_]}, NavigationType::Reload, std::nullopt, index_);
}

std::string ScriptedWebViewEngine::url() const {
    if (pending_)
        return pending_->url;
    return index_ >= 0 ? history_[index_] : std::string();
}

bool ScriptedWebViewEngine::navigate(const WebRequest& request, NavigationType type) {
    return begin(request, type, std::nullopt, -1);
}

void ScriptedWebViewEngine::finishLoad(std::string title) {
    if (!pending_)
        fatalError("ScriptedWebViewEngine::finishLoad without a load in progress");
    if (pending_->historyTarget >= 0) {
        index_ = pending_->historyTarget;
    } else {
        history_.resize(static_cast<std::size_t>(index_ + 1));
        history_.push_back(pending_->url);
        index_ = static_cast<long>(history_.size()) - 1;
    }
    pending_.reset();
    loading_ = false;
    title_ = std::move(title);
    if (client_)
        client_->engineDidFinishLoad();
}

void ScriptedWebViewEngine::failLoad(const Error& error) {
    pending_.reset();
    loading_ = false;
    if (client_)
        client_->engineDidFailLoad(error);
}

void ScriptedWebViewEngine::evaluateScript(const std::string& script,
                                           std::function<void(Result<nlohmann::json>)> done) {
    scripts_.push_back(script);
    Result<nlohmann::json> result = script == "document.title" && scriptResult_ && scriptResult_->is_null()
                                        ? Result<nlohmann::json>(title_)
                                        : scriptResult_;
    if (done)
        RunLoop::main().post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

void ScriptedWebViewEngine::callPageHandler(const std::string& name, const nlohmann::json& value) {
    pageCalls_.push_back({name, value});
}

std::shared_ptr<ScriptedWebViewEngine::PageReply> ScriptedWebViewEngine::sendPageMessage(
    std::string text, bool wantsReply, bool fromMainFrame, std::optional<std::string> documentUrl) {
    auto record = std::make_shared<PageReply>();
    if (!bridgeEnabled_ || !client_)
        return record;
    BridgeEnvelope envelope{std::move(text), documentUrl.value_or(url()), fromMainFrame, {}};
    if (wantsReply)
        envelope.reply = [record](std::optional<nlohmann::json> value) {
            record->answered = true;
            record->value = std::move(value);
        };
    client_->engineBridgeMessage(std::move(envelope));
    return record;
}

void ScriptedWebViewEngine::endContentProcess(const std::string& reason) {
    pending_.reset();
    loading_ = false;
    if (client_)
        client_->engineContentProcessEnded(reason);
}

} // namespace quoravel::platform::web
