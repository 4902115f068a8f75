// N GETs of a 1 MB body, one after another, through HttpSession (worker
// thread, hand-off to the main loop) against a bare libcurl easy handle doing
// the same in the same run. "ratio" is session time over bare time.
#include "platform/foundation/RunLoop.h"
#include "platform/net/HttpSession.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace quoravel::platform;

class BodyServer {
public:
    explicit BodyServer(std::size_t size) : body_(size, '\0') {
        for (std::size_t i = 0; i < size; ++i)
            body_[i] = static_cast<char>(i * 131 + 7);
        server_.Get("/body", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(body_, "application/octet-stream");
        });
        // Headers and body go out in two writes; without this, Nagle holds the
        // second behind a delayed ACK on a reused connection.
        server_.set_tcp_nodelay(true);
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            throw std::runtime_error("cannot bind");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~BodyServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/body"; }
    std::size_t size() const { return body_.size(); }

private:
    std::string body_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

size_t collect(char* data, size_t size, size_t count, void* context) {
    static_cast<std::string*>(context)->append(data, size * count);
    return size * count;
}

double bareCurl(const std::string& url, int requests, std::size_t expected) {
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i) {
        body.clear();
        if (curl_easy_perform(easy) != CURLE_OK || body.size() != expected)
            throw std::runtime_error("bare transfer failed");
        benchmark::DoNotOptimize(body.data());
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    curl_easy_cleanup(easy);
    return std::chrono::duration<double>(elapsed).count();
}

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
    BodyServer server(size);
    RunLoop loop;
    MainRunLoopScope scope(loop);
    HttpSessionConfiguration configuration;
    configuration.plainHttp = PlainHttp::LoopbackOnly;
    HttpSession session(configuration);
    double sessionTotal = 0;
    double bareTotal = 0;
    for (auto _ : state) {
        double viaSession = throughSession(loop, session, server.url(), requests, size);
        double bare = bareCurl(server.url(), requests, size);
        sessionTotal += viaSession;
        bareTotal += bare;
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
