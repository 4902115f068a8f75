#include "platform/web/WebKitWebViewEngine.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/net/UserAgent.h"
#include "platform/web/WebLog.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>
#include <utility>
#include <vector>

namespace quoravel::platform::web {

namespace {

constexpr const char* channelName = "quoravelBridge";

// Runs in the bridge's own world, top frame only. The page talks to it
// through DOM events carrying JSON text; only this script can reach the
// native channel.
constexpr const char* isolatedScript = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.quoravelBridge;
  if (!channel) return;
  document.addEventListener('quoravel-bridge-send', function (event) {
    if (typeof event.detail !== 'string') return;
    var message;
    try { message = JSON.parse(event.detail); } catch (e) { message = null; }
    var id = message && typeof message === 'object' ? message.id : undefined;
    var wantsReply = typeof id === 'number';
    var text = message && typeof message.text === 'string' ? message.text : event.detail;
    if (!message || typeof message !== 'object') text = event.detail;
    // A string is the app's answer; anything else (or a failure) means no
    // answer will ever come, and the page's callback is let go uncalled.
    var settle = function (reply) {
      if (!wantsReply) return;
      var detail = typeof reply === 'string' ? { id: id, reply: reply } : { id: id, unanswered: true };
      document.dispatchEvent(new CustomEvent('quoravel-bridge-reply', { detail: JSON.stringify(detail) }));
    };
    channel.postMessage(JSON.stringify({ text: text, url: String(document.location.href), wantsReply: wantsReply }))
      .then(settle, function () { settle(undefined); });
  });
})();)JS";

// Runs in the page's world, top frame only: the page's API.
constexpr const char* pageScript = R"JS((function () {
  if (window.QuoravelBridge) return;
  var callbacks = {}, handlers = {}, nextId = 1;
  document.addEventListener('quoravel-bridge-reply', function (event) {
    var message;
    try { message = JSON.parse(event.detail); } catch (e) { return; }
    var callback = callbacks[message.id];
    if (!callback) return;
    delete callbacks[message.id];
    if (message.unanswered === true || typeof message.reply !== 'string') return;
    var reply;
    try { reply = JSON.parse(message.reply); } catch (e) { reply = {}; }
    callback(reply && Object.prototype.hasOwnProperty.call(reply, 'value') ? reply.value : undefined);
  });
  document.addEventListener('quoravel-bridge-call', function (event) {
    var message;
    try { message = JSON.parse(event.detail); } catch (e) { return; }
    var handler = handlers[message.name];
    if (typeof handler === 'function') handler(message.value);
  });
  window.QuoravelBridge = Object.freeze({
    send: function (value, callback) {
      var message = { text: value === undefined ? '' : JSON.stringify(value) };
      if (typeof callback === 'function') { message.id = nextId++; callbacks[message.id] = callback; }
      document.dispatchEvent(new CustomEvent('quoravel-bridge-send', { detail: JSON.stringify(message) }));
    },
    registerHandler: function (name, handler) { handlers[String(name)] = handler; }
  });
})();)JS";

bool isLoopbackHost(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

NavigationType navigationType(WebKitNavigationType type) {
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::LinkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::FormResubmitted;
    default: return NavigationType::Other;
    }
}

WebRequest requestFrom(WebKitURIRequest* uriRequest) {
    WebRequest request;
    if (const char* uri = webkit_uri_request_get_uri(uriRequest))
        request.url = uri;
    if (const char* method = webkit_uri_request_get_http_method(uriRequest))
        request.method = method;
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uriRequest))
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer out) {
                static_cast<WebRequest*>(out)->headers.emplace_back(name, value);
            },
            &request);
    return request;
}

// The reply of one page message. Dropped unanswered, it settles the bridge
// script's promise with `undefined`, which the script reads as "no answer":
// the page's callback is released without being called.
struct ReplyHolder {
    WebKitScriptMessageReply* reply;
    // The message's own context: the reply value must live in it.
    JSCContext* context;
    ReplyHolder(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~ReplyHolder() {
        if (reply) {
            JSCValue* nothing = jsc_value_new_undefined(context);
            webkit_script_message_reply_return_value(reply, nothing);
            g_object_unref(nothing);
            webkit_script_message_reply_unref(reply);
        }
        g_object_unref(context);
    }
    ReplyHolder(const ReplyHolder&) = delete;
    ReplyHolder& operator=(const ReplyHolder&) = delete;
    void send(const std::string& text) {
        if (!reply)
            return;
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
        reply = nullptr;
    }
};

} // namespace

struct WebKitWebViewEngine::Signals {
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
        auto* self = static_cast<WebKitWebViewEngine*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        WebRequest request = requestFrom(webkit_navigation_action_get_request(action));
        NavigationType kind = navigationType(webkit_navigation_action_get_navigation_type(action));
        bool allowed = !self->client_ || self->client_->engineDecideNavigation(request, kind);
        // A page never opens windows of its own; the decision above is
        // where the app sends such a link elsewhere.
        if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        static_cast<WebKitWebViewEngine*>(data)->loadEvent(event);
    }
    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
        static_cast<WebKitWebViewEngine*>(data)->loadFailed(uri ? uri : "", error ? error->message : "load failed",
                                                              error ? error->code : 0);
        return TRUE;
    }
    static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<WebKitWebViewEngine*>(data);
        self->timeout_.invalidate();
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED              ? "crashed"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                                 : "terminated by the app";
        if (self->client_)
            self->client_->engineContentProcessEnded(why);
    }
    static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
        auto* self = static_cast<WebKitWebViewEngine*>(data);
        auto holder = std::make_shared<ReplyHolder>(reply, jsc_value_get_context(value));
        if (!jsc_value_is_string(value)) {
            webLog("page message dropped: not from the bridge script");
            return TRUE;
        }
        char* raw = jsc_value_to_string(value);
        std::string text = raw ? raw : "";
        g_free(raw);
        auto envelope = parseJson(text).value_or(nlohmann::json::value_t::discarded);
        if (!envelope.is_object() || !envelope["text"].is_string() || !envelope["url"].is_string()) {
            webLog("page message dropped: malformed envelope");
            return TRUE;
        }
        BridgeEnvelope out;
        out.text = envelope["text"].get<std::string>();
        out.documentUrl = envelope["url"].get<std::string>();
        // The bridge script lives in the top frame only.
        out.fromMainFrame = true;
        if (envelope.value("wantsReply", false))
            out.reply = [holder](std::optional<nlohmann::json> v) {
                nlohmann::json wrapped = nlohmann::json::object();
                if (v)
                    wrapped["value"] = std::move(*v);
                holder->send(wrapped.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
            };
        if (self->client_)
            self->client_->engineBridgeMessage(std::move(out));
        return TRUE;
    }
};

Result<std::unique_ptr<WebKitWebViewEngine>> WebKitWebViewEngine::create() {
    if (!gtk_init_check())
        return makeError("WebView", 1, "no display: GTK could not start");
    return std::unique_ptr<WebKitWebViewEngine>(new WebKitWebViewEngine());
}

namespace {

// Certificates accepted for loopback hosts, held until the default network
// session is first wanted: making it starts WebKit's network process, which
// the program's start need not wait for (nor share its processors with)
// before a web page is opened or its process warmed up.
struct SessionState {
    WebKitNetworkSession* session = nullptr;
    std::vector<std::pair<std::string, GTlsCertificate*>> pendingTrust;
};

SessionState& sessionState() {
    static SessionState state;
    return state;
}

void allowCertificate(WebKitNetworkSession* session, const std::string& host, GTlsCertificate* certificate) {
    webkit_network_session_allow_tls_certificate_for_host(session, certificate, host.c_str());
    g_object_unref(certificate);
}

// The process's default network session, with TLS errors failing loads and
// the accepted loopback certificates given to it. Main thread.
WebKitNetworkSession* defaultSession() {
    auto& state = sessionState();
    if (!state.session) {
        state.session = webkit_network_session_get_default();
        webkit_network_session_set_tls_errors_policy(state.session, WEBKIT_TLS_ERRORS_POLICY_FAIL);
        for (auto& [host, certificate] : state.pendingTrust)
            allowCertificate(state.session, host, certificate);
        state.pendingTrust.clear();
    }
    return state.session;
}

} // namespace

Result<void> WebKitWebViewEngine::trustLoopbackCertificate(const LoopbackCertificate& certificate) {
    if (!isLoopbackHost(certificate.host))
        return makeError("WebView", 2, "only loopback hosts may have a test certificate: " + certificate.host);
    // Read now, so an unreadable file is said at once rather than at the
    // first page; by the program's reader, which refuses a FIFO rather
    // than wait on it.
    std::string pem;
    if (certificate.pem) {
        pem = *certificate.pem;
    } else {
        auto read = Files::read(certificate.certificatePem, 1024 * 1024, Files::Links::Followed);
        if (!read)
            return makeError("WebView", 2, read.error().description);
        pem = std::move(*read);
    }
    GError* error = nullptr;
    GTlsCertificate* tls = g_tls_certificate_new_from_pem(pem.data(), static_cast<gssize>(pem.size()), &error);
    if (!tls) {
        std::string message = error ? error->message : "unreadable certificate";
        g_clear_error(&error);
        return makeError("WebView", 2, message);
    }
    auto& state = sessionState();
    if (state.session)
        allowCertificate(state.session, certificate.host, tls);
    else
        state.pendingTrust.emplace_back(certificate.host, tls);
    return {};
}

void WebKitWebViewEngine::prewarm(const std::string& url, std::function<void()> released) {
    // Lives until its load ends or its time is up, whichever comes first.
    struct Warmer {
        WebKitWebView* view = nullptr;
        TimerHandle timeout;
        std::function<void()> released;
        static void release(Warmer* warmer) {
            warmer->timeout.invalidate();
            // Not from inside WebKit's own signal: on the next turn.
            g_signal_handlers_disconnect_by_data(warmer->view, warmer);
            RunLoop::main().post([warmer] {
                g_object_unref(warmer->view);
                auto released = std::move(warmer->released);
                delete warmer;
                if (released)
                    released();
            });
        }
    };
    auto* warmer = new Warmer;
    warmer->released = std::move(released);
    WebKitNetworkSession* session = defaultSession();
    warmer->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
    g_object_ref_sink(warmer->view);
    g_signal_connect(warmer->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             Warmer::release(static_cast<Warmer*>(data));
                     }),
                     warmer);
    // Only a load that never ends should meet this: a slow machine's web
    // process took longer than ten seconds to start and load the empty page,
    // and was ended half started when the view was let go, so the first
    // page then waited for a process after all.
    warmer->timeout = RunLoop::main().scheduleTimer(std::chrono::seconds(60), Repeats::No,
                                                    [warmer] { Warmer::release(warmer); });
    webkit_web_view_load_html(warmer->view, "", url.c_str());
}

WebKitWebViewEngine::WebKitWebViewEngine() {
    WebKitNetworkSession* session = defaultSession();
    content_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "user-content-manager",
                                         content_, nullptr));
    g_object_ref_sink(view_);
    // The engine's own agent, with the program's name and version after it
    // as the HTTP session sends them.
    const auto& product = programProduct();
    webkit_settings_set_user_agent_with_application_details(webkit_web_view_get_settings(view_),
                                                            product.name.c_str(), product.version.c_str());
    cancellable_ = g_cancellable_new();
    g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::loadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::loadFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::processTerminated), this);
}

WebKitWebViewEngine::~WebKitWebViewEngine() {
    *alive_ = false;
    g_cancellable_cancel(cancellable_);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    if (bridgeEnabled_)
        webkit_user_content_manager_unregister_script_message_handler(content_, channelName, bridgeWorld);
    g_object_unref(view_);
    g_object_unref(content_);
    g_object_unref(cancellable_);
}

GtkWidget* WebKitWebViewEngine::widget() const { return GTK_WIDGET(view_); }

void WebKitWebViewEngine::armTimeout(Duration timeout) {
    timeout_.invalidate();
    if (timeout <= Duration::zero())
        return;
    timeout_ = RunLoop::main().scheduleTimer(timeout, Repeats::No, [this] {
        failed_ = true;
        webkit_web_view_stop_loading(view_);
        webLog("page load timed out");
        if (client_)
            client_->engineDidFailLoad(Error("WebView", 4, "the page load timed out"));
    });
}

void WebKitWebViewEngine::loadRequest(const WebRequest& request) {
    WebKitURIRequest* uriRequest = webkit_uri_request_new(request.url.c_str());
    // WebKit's loads from the app are GET; `method` describes navigations.
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uriRequest)) {
        for (const auto& [name, value] : request.headers)
            soup_message_headers_replace(headers, name.c_str(), value.c_str());
        // WebKit has no per-load cache mode; the header asks every cache on
        // the way, ours included, for a fresh copy.
        if (request.cachePolicy == WebCachePolicy::ReloadIgnoringCache)
            soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    }
    failed_ = false;
    armTimeout(request.timeout);
    webkit_web_view_load_request(view_, uriRequest);
    g_object_unref(uriRequest);
}

void WebKitWebViewEngine::loadHtml(const std::string& html, const std::string& baseUrl) {
    failed_ = false;
    timeout_.invalidate();
    webkit_web_view_load_html(view_, html.c_str(), baseUrl.empty() ? nullptr : baseUrl.c_str());
}

void WebKitWebViewEngine::goBack() { webkit_web_view_go_back(view_); }
void WebKitWebViewEngine::goForward() { webkit_web_view_go_forward(view_); }
void WebKitWebViewEngine::reload() {
    failed_ = false;
    webkit_web_view_reload(view_);
}
void WebKitWebViewEngine::stop() {
    timeout_.invalidate();
    webkit_web_view_stop_loading(view_);
}
bool WebKitWebViewEngine::canGoBack() const { return webkit_web_view_can_go_back(view_); }
bool WebKitWebViewEngine::canGoForward() const { return webkit_web_view_can_go_forward(view_); }
bool WebKitWebViewEngine::isLoading() const { return webkit_web_view_is_loading(view_); }
std::string WebKitWebViewEngine::url() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}
std::string WebKitWebViewEngine::title() const {
    const char* title = webkit_web_view_get_title(view_);
    return title ? title : "";
}

void WebKitWebViewEngine::loadEvent(int event) {
    if (event == WEBKIT_LOAD_STARTED) {
        failed_ = false;
        if (client_)
            client_->engineDidStartLoad();
    } else if (event == WEBKIT_LOAD_FINISHED) {
        timeout_.invalidate();
        if (!failed_ && client_)
            client_->engineDidFinishLoad();
    }
}

void WebKitWebViewEngine::loadFailed(const std::string& uri, const std::string& message, long code) {
    timeout_.invalidate();
    if (failed_)
        return; // already reported (a time-out stops the load)
    failed_ = true;
    webLog("page load failed: " + uri.substr(0, 200) + ": " + message);
    if (client_)
        client_->engineDidFailLoad(Error("WebView", 100 + code, message, {{"url", uri}}));
}

void WebKitWebViewEngine::evaluateScript(const std::string& script,
                                         std::function<void(Result<nlohmann::json>)> done) {
    struct Call {
        std::weak_ptr<bool> alive;
        std::function<void(Result<nlohmann::json>)> done;
    };
    auto* call = new Call{alive_, std::move(done)};
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            Result<nlohmann::json> out = nlohmann::json();
            if (!value) {
                out = makeError("WebView", 5, error ? error->message : "script failed");
                g_clear_error(&error);
            } else {
                if (!jsc_value_is_undefined(value)) {
                    char* json = jsc_value_to_json(value, 0);
                    if (json) {
                        auto parsed = parseJson(json).value_or(nlohmann::json::value_t::discarded);
                        if (!parsed.is_discarded())
                            out = std::move(parsed);
                        g_free(json);
                    }
                }
                g_object_unref(value);
            }
            if (call->alive.lock() && call->done)
                call->done(std::move(out));
        },
        call);
}

void WebKitWebViewEngine::enableBridge() {
    if (bridgeEnabled_)
        return;
    bridgeEnabled_ = true;
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, channelName, bridgeWorld);
    g_signal_connect(content_, "script-message-with-reply-received::quoravelBridge", G_CALLBACK(Signals::message),
                     this);
    WebKitUserScript* isolated =
        webkit_user_script_new_for_world(isolatedScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridgeWorld, nullptr, nullptr);
    WebKitUserScript* page = webkit_user_script_new(pageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, isolated);
    webkit_user_content_manager_add_script(content_, page);
    webkit_user_script_unref(isolated);
    webkit_user_script_unref(page);
}

void WebKitWebViewEngine::callPageHandler(const std::string& name, const nlohmann::json& value) {
    nlohmann::json call = {{"name", name}, {"value", value}};
    std::string detail = call.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    std::string literal = nlohmann::json(detail).dump(-1, ' ', true);
    // The view's address can run ahead of its document (a load not yet
    // committed), so the document itself must still be of that origin.
    std::string expected = nlohmann::json(url()).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    std::string script = "(function () { var origin; try { origin = new URL(" + expected +
                         ").origin; } catch (e) { return; }"
                         " if (origin === 'null' || String(document.location.origin) !== origin) return;"
                         " document.dispatchEvent(new CustomEvent('quoravel-bridge-call', { detail: " +
                         literal + " })); })(); undefined;";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), bridgeWorld,
                                        nullptr, cancellable_, nullptr, nullptr);
}

void WebKitWebViewEngine::setTransparentBackground(bool transparent) {
    GdkRGBA color = transparent ? GdkRGBA{0, 0, 0, 0} : GdkRGBA{1, 1, 1, 1};
    webkit_web_view_set_background_color(view_, &color);
}

} // namespace quoravel::platform::web
