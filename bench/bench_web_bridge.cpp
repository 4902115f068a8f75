// A page message to a native handler and its reply back to the page, over
// the real WebKit engine and our JavaScript bridge, next to a bare
// evaluate-script round trip on the same page. Both are timed on the native
// side (the page's clock moves in whole milliseconds): the page sends its
// next message from the previous one's reply callback, so the time between
// two arrivals at the native handler is one whole round trip. Counters:
// median and 99th percentile of each in milliseconds, and "ratio" of the
// medians. Needs a display; without one it says so and skips.
#include "platform/foundation/RunLoop.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/web/WebKitWebViewEngine.h"
#include "platform/web/WebLog.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewJavaScriptBridge.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quoravel::platform;
using namespace quoravel::platform::web;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Finished : WebViewDelegate {
    bool done = false;
    void didFinishLoad(WebView&) override { done = true; }
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

void BM_BridgeRoundTripVsEvaluateScript(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display (DISPLAY unset); skipped");
        return;
    }
    RunLoop loop;
    MainRunLoopScope scope(loop);
    quoravel::platform::ui::gtk::GLibRunLoopBridge glib(loop);
    auto engine = WebKitWebViewEngine::create();
    if (!engine) {
        state.SkipWithError(engine.error().text().c_str());
        return;
    }
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_child(window, (*engine)->widget());
    gtk_window_present(window);
    auto webView = WebView::create(std::move(*engine), {0, 0, 320, 480});
    auto finished = std::make_shared<Finished>();
    std::vector<Clock::time_point> arrivals;
    auto bridge = WebViewJavaScriptBridge::create(
        webView, finished, [](std::string_view host) { return host == "bench.quoravel.invalid"; },
        [&arrivals](std::optional<nlohmann::json> value, WebViewJavaScriptBridge::ResponseCallback respond) {
            arrivals.push_back(Clock::now());
            if (respond)
                respond(value ? value->value("data", nlohmann::json()) : nlohmann::json());
        });
    webView->loadHtml(R"(<html><body><script>
        // Sequential round trips: send, native reply, callback; the next
        // starts from the callback.
        window.runTrips = function (n) {
          var sent = 0;
          var one = function () {
            QuoravelBridge.send({handlerName: 'echo', data: {n: sent++}}, function () {
              if (sent < n) one();
            });
          };
          one();
        };
        </script></body></html>)",
                      "https://bench.quoravel.invalid/");
    if (!loop.runUntil([&] { return finished->done; }, 30s)) {
        state.SkipWithError("the page did not load");
        return;
    }
    const int samples = quoravel::bench::smoke() ? 5 : 300;
    std::vector<double> bridgeMs, evalMs;
    for (auto _ : state) {
        arrivals.clear();
        // One more message than samples: each sample lies between two.
        webView->evaluateScript("runTrips(" + std::to_string(samples + 1) + "); undefined");
        if (!loop.runUntil([&] { return arrivals.size() == std::size_t(samples) + 1; }, 60s)) {
            state.SkipWithError("the page's round trips did not all arrive");
            break;
        }
        for (std::size_t i = 1; i < arrivals.size(); ++i)
            bridgeMs.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
        for (int i = 0; i < samples; ++i) {
            bool done = false;
            auto t0 = Clock::now();
            webView->evaluateScript("1 + 1", [&](Result<nlohmann::json>) { done = true; });
            loop.runUntil([&] { return done; }, 10s);
            evalMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    state.counters["bridge_median_ms"] = percentile(bridgeMs, 0.5);
    state.counters["bridge_p99_ms"] = percentile(bridgeMs, 0.99);
    state.counters["eval_median_ms"] = percentile(evalMs, 0.5);
    state.counters["eval_p99_ms"] = percentile(evalMs, 0.99);
    state.counters["ratio"] = percentile(evalMs, 0.5) > 0 ? percentile(bridgeMs, 0.5) / percentile(evalMs, 0.5) : 0;
    bridge.reset();
    webView.reset();
    gtk_window_destroy(window);
}
BENCHMARK(BM_BridgeRoundTripVsEvaluateScript)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
