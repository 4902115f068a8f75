// Opening a web page of the service over loopback, from nothing to a loaded
// page in a new view: our road (the page fetched by WebPageLoader through
// HttpSession, shown by our WebKit engine with the JavaScript bridge) next to
// a bare WebKit view loading the same address, in the same run. Each site is
// a loopback address of its own, as WebKit keeps a web process per site:
// "ours_cold_ms" opens a site no process serves yet, "ours_warmed_ms" one
// the program's start-up warms (WebKitWebViewEngine::prewarm), against
// "bare_cold_ms", a bare view's first page of a site ("warmed_ratio").
// Then passes of new views of one site, each pair taking turns: "ours_ms"
// and "bare_ms" spreads, "ratio" of their medians. Needs a display; without
// one it says so and skips.
#include "bridge/WebPageLoader.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/net/HttpSession.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/web/WebKitWebViewEngine.h"
#include "platform/web/WebLog.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewJavaScriptBridge.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quoravel::platform;
using namespace quoravel::platform::web;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A page like the service's list of setwaves: styles, six rows with their
// pictures, and a script that reports to the app when it can.
std::string pageHtml() {
    std::string rows;
    for (int i = 0; i < 6; ++i)
        rows += "<li><img src=\"/pictures/" + std::to_string(i) + ".png\" alt=\"\"><div class=\"text\"><div class=\"name\">"
                "Setwave " + std::to_string(i) + "</div><div class=\"user\">Someone</div></div><button>Play</button></li>";
    return R"(<!doctype html><html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1"><title>Setwaves</title>
<style>body { font-family: "Open Sans", sans-serif; margin: 0; background: #f4f6f8; color: #233; }
header { background: #52aad8; color: #fff; padding: 16px; } ul { list-style: none; margin: 0; padding: 0 8px; }
li { display: flex; align-items: center; background: #fff; margin: 8px 0; border-radius: 6px; padding: 8px; }
li img { width: 56px; height: 56px; border-radius: 4px; margin-right: 12px; } li .text { flex: 1; }
button { border: 0; border-radius: 16px; padding: 6px 12px; background: #52aad8; color: #fff; }</style>
</head><body><header><h1>Setwaves on this machine</h1></header><ul>)" +
           rows + R"(</ul><script>
if (window.QuoravelBridge) QuoravelBridge.send({ handlerName: 'pageload', data: { title: 'All setwaves' } });
</script></body></html>)";
}

class PageServer {
public:
    // Each on its own loopback address: a site of its own to WebKit.
    explicit PageServer(std::string address) : address_(std::move(address)) {
        std::vector<std::uint8_t> pixels(64 * 64 * 4, 0x80);
        picture_ = *Image::fromRgba(64, 64, std::move(pixels))->pngData();
        server_.Get("/pages/welcome/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(pageHtml(), "text/html; charset=utf-8");
        });
        server_.Get(R"(/pictures/\d+\.png)", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(picture_, "image/png");
        });
        server_.set_tcp_nodelay(true);
        port_ = server_.bind_to_any_port(address_);
        if (port_ <= 0)
            throw std::runtime_error("cannot bind");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PageServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://" + address_ + ":" + std::to_string(port_) + "/pages/welcome/"; }
    std::string origin() const { return "http://" + address_ + ":" + std::to_string(port_) + "/"; }

private:
    std::string address_;
    std::string picture_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

struct Finished : WebViewDelegate {
    bool done = false;
    void didFinishLoad(WebView&) override { done = true; }
};

// Our road: fetch, then show with the bridge on, in a window of its own.
double openThroughOurs(RunLoop& loop, const std::string& url, std::shared_ptr<HttpSession> session) {
    auto start = Clock::now();
    auto engine = WebKitWebViewEngine::create();
    if (!engine)
        throw std::runtime_error(engine.error().text());
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 375, 667);
    gtk_window_set_child(window, (*engine)->widget());
    gtk_window_present(window);
    auto webView = WebView::create(std::move(*engine), {0, 0, 375, 667});
    auto finished = std::make_shared<Finished>();
    auto bridge = WebViewJavaScriptBridge::create(
        webView, finished, [](std::string_view host) { return host.starts_with("127."); },
        [](std::optional<nlohmann::json>, WebViewJavaScriptBridge::ResponseCallback) {});
    quoravel::bridge::WebPageLoader loader(std::move(session));
    bool failed = false;
    loader.load(
        url,
        [&](const HttpResponse&, const std::string& body, const std::string& from) { webView->loadHtml(body, from); },
        [&](const Error&) { failed = true; });
    bool loaded = loop.runUntil([&] { return finished->done || failed; }, 60s) && !failed;
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    bridge.reset();
    webView.reset();
    gtk_window_destroy(window);
    if (!loaded)
        throw std::runtime_error("our page did not load");
    return ms;
}

// The anchor: a bare WebKit view loading the address itself.
double openBare(RunLoop& loop, const std::string& url) {
    auto start = Clock::now();
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 375, 667);
    GtkWidget* view = webkit_web_view_new();
    gtk_window_set_child(window, view);
    gtk_window_present(window);
    bool done = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             *static_cast<bool*>(flag) = true;
                     }),
                     &done);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    bool loaded = loop.runUntil([&] { return done; }, 60s);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    g_signal_handlers_disconnect_by_data(view, &done);
    gtk_window_destroy(window);
    if (!loaded)
        throw std::runtime_error("the bare page did not load");
    return ms;
}

void BM_WebPageOpenVsBareWebKit(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display (DISPLAY unset); skipped");
        return;
    }
    setWebLogSink([](const std::string&) {});
    RunLoop loop;
    MainRunLoopScope scope(loop);
    quoravel::platform::ui::gtk::GLibRunLoopBridge glib(loop);
    if (!gtk_init_check()) {
        state.SkipWithError("GTK could not start");
        return;
    }
    // Sites: one for the network process's start (the program has it
    // started before its first page, as it warms its web host), one opened cold, one warmed as the program warms its web
    // host, one for the bare view's cold open, one for the passes.
    PageServer start("127.0.0.2"), cold("127.0.0.3"), warmed("127.0.0.4"), bareCold("127.0.0.5"), passes("127.0.0.6");
    HttpSessionConfiguration configuration;
    configuration.plainHttp = PlainHttp::LoopbackOnly;
    configuration.urlCacheUse = UrlCacheUse::None;
    auto session = std::make_shared<HttpSession>(configuration);
    auto settle = [&] { loop.runUntil([] { return false; }, 300ms); };
    std::vector<double> ours, bare;
    double oursCold = 0, oursWarmed = 0, bareColdMs = 0;
    try {
        openBare(loop, start.url());
        settle();
        for (auto _ : state) {
            oursCold = openThroughOurs(loop, cold.url(), session);
            settle();
            bareColdMs = openBare(loop, bareCold.url());
            settle();
            bool ready = false;
            WebKitWebViewEngine::prewarm(warmed.origin(), [&] { ready = true; });
            if (!loop.runUntil([&] { return ready; }, 30s))
                throw std::runtime_error("the web process was not warmed");
            settle();
            oursWarmed = openThroughOurs(loop, warmed.url(), session);
            settle();
            const int count = quoravel::bench::smoke() ? 1 : 5;
            for (int i = 0; i < count; ++i) {
                // Turn about, so neither always follows the other.
                if (i % 2 == 0) {
                    ours.push_back(openThroughOurs(loop, passes.url(), session));
                    bare.push_back(openBare(loop, passes.url()));
                } else {
                    bare.push_back(openBare(loop, passes.url()));
                    ours.push_back(openThroughOurs(loop, passes.url(), session));
                }
                settle();
            }
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    quoravel::bench::reportSpread(state, "ours_ms", ours);
    quoravel::bench::reportSpread(state, "bare_ms", bare);
    state.counters["ours_cold_ms"] = oursCold;
    state.counters["ours_warmed_ms"] = oursWarmed;
    state.counters["bare_cold_ms"] = bareColdMs;
    std::sort(ours.begin(), ours.end());
    std::sort(bare.begin(), bare.end());
    double oursMedian = ours[ours.size() / 2], bareMedian = bare[bare.size() / 2];
    state.counters["ratio"] = bareMedian > 0 ? oursMedian / bareMedian : 0;
    state.counters["warmed_ratio"] = bareColdMs > 0 ? oursWarmed / bareColdMs : 0;
}
BENCHMARK(BM_WebPageOpenVsBareWebKit)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
