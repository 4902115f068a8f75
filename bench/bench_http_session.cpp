// N GETs of a 1 MB body, one after another, through HttpSession (worker
// thread, hand-off to the main loop) against a bare libcurl easy handle doing
// the same in the same run. "ratio" is session time over bare time.
#include "platform/foundation/RunLoop.h"
#include "platform/net/HttpSession.h"

#include "BenchSupport.h"
#include "LoopbackBodyServer.h"
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace quoravel::platform;

size_t collect(char* data, size_t size, size_t count, void* context) {
    static_cast<std::string*>(context)->append(data, size * count);
    return size * count;
}

// The anchor: one easy handle kept for the whole run, as the session keeps
// its connection; made, and its connection opened, before any timing.
class BareCurl {
public:
    explicit BareCurl(const std::string& url) : easy_(curl_easy_init()) {
        curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    }
    ~BareCurl() { curl_easy_cleanup(easy_); }
    BareCurl(const BareCurl&) = delete;
    BareCurl& operator=(const BareCurl&) = delete;

    // Seconds for `requests` GETs one after another, each checked for the
    // whole body.
    double run(int requests, std::size_t expected) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < requests; ++i) {
            body_.clear();
            if (curl_easy_perform(easy_) != CURLE_OK || body_.size() != expected)
                throw std::runtime_error("bare transfer failed");
            benchmark::DoNotOptimize(body_.data());
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    CURL* easy_;
    std::string body_;
};

double throughSession(RunLoop& loop, HttpSession& session, const std::string& url, int requests,
                      std::size_t expected) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i) {
        bool done = false;
        bool ok = false;
        session.send(HttpRequest(url), [&](HttpResult result) {
            ok = !result.error && result.body.size() == expected;
            benchmark::DoNotOptimize(result.body.data());
            done = true;
        });
        if (!loop.runUntil([&] { return done; }, std::chrono::seconds(30)) || !ok)
            throw std::runtime_error("session transfer failed");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_HttpSessionVsBareCurl(benchmark::State& state) {
    const bool smoke = quoravel::bench::smoke();
    const std::size_t size = smoke ? 64 * 1024 : 1024 * 1024;
    const int requests = smoke ? 4 : static_cast<int>(state.range(0));
    LoopbackBodyServer server(size, "/body", "application/octet-stream");
    RunLoop loop;
    MainRunLoopScope scope(loop);
    HttpSessionConfiguration configuration;
    configuration.plainHttp = PlainHttp::LoopbackOnly;
    HttpSession session(configuration);
    BareCurl bare(server.url());
    // Untimed: each side's connection opened, so that neither times a
    // connection's start (see LoopbackBodyServer).
    throughSession(loop, session, server.url(), 1, size);
    bare.run(1, size);
    double sessionTotal = 0;
    double bareTotal = 0;
    for (auto _ : state) {
        // Take turns going first.
        double viaSession = 0, anchor = 0;
        if (state.iterations() % 2 == 0) {
            viaSession = throughSession(loop, session, server.url(), requests, size);
            anchor = bare.run(requests, size);
        } else {
            anchor = bare.run(requests, size);
            viaSession = throughSession(loop, session, server.url(), requests, size);
        }
        sessionTotal += viaSession;
        bareTotal += anchor;
        state.SetIterationTime(viaSession);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * requests * static_cast<int64_t>(size));
    state.counters["session_ms_per_get"] = sessionTotal * 1000 / (state.iterations() * requests);
    state.counters["bare_ms_per_get"] = bareTotal * 1000 / (state.iterations() * requests);
    state.counters["ratio"] = bareTotal > 0 ? sessionTotal / bareTotal : 0;
}
BENCHMARK(BM_HttpSessionVsBareCurl)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
