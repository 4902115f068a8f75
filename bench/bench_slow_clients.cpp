// The local service under slow clients: how long an ordinary request (a new
// TLS connection, GET /config/mobile/) takes while 200 connections send their
// request a byte a second (half still in the TLS handshake, half in the
// request head), against the same request with no one else connected. Every
// slow connection the service cuts off at its deadline is opened again, so
// 200 stay open throughout. Loopback only; a fixed number of requests over a
// few seconds.
//
// Counters: quiet_ms_* and slow_ms_* (median, min, max of the ordinary
// request's time), ratio_median (slow / quiet), answered (the share of
// ordinary requests answered while the slow clients were connected) and
// within_1s (the share answered within one second).
//
// BM_UnreadReplies: the service's resident memory while 600 clients (50 in
// smoke mode), each offering a 4 KB receive window, have asked for a 1.9 MB
// file and read none of it, and again once they have gone, against the same
// service idle after serving the file once (the anchor). Counters: idle_mb,
// unread_mb, after_mb, ratio_unread and ratio_after (to idle),
// held_kb_per_client, replies_begun (of the readers, how many replies had
// sent their first bytes when unread_mb was read) and ended_unanswered.
#include "BenchSupport.h"
#include "devsupport/ChildProcess.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The service built beside this benchmark (written by the build); empty when
// it is not built.
extern const char* const kSlowClientsServiceProgram;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int slowClients = 200;

struct Service {
    pid_t pid = -1;
    int port = 0;
    fs::path authority;
    ~Service() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            quoravel::devsupport::waitForProgram(pid);
        }
    }
};

// A catalogue of one setwave of `seconds`: short, so that the first start's
// ffmpeg work is short, or four minutes for 1.9 MB of audio.
std::string catalogueOf(int seconds) {
    return R"({
 "account": {"email": "bench@quoravel.test", "password": "bench-password", "user": "/bench/"},
 "stream_scramble_key": "PLACEHOLDERKEYNOTAREALDEPLOYMENTVALUEREPLACEMEXXXXXXX",
 "configuration": {"feature_switches": {}, "upload_log_interval": 60},
 "users": [{"key": "/bench/", "username": "bench", "name": "Bench", "color": "#112233"}],
 "setwaves": [{"id": 1, "key": "/bench/tone/", "name": "Tone", "user": "/bench/", "seconds": )" +
           std::to_string(seconds) + R"(, "audio": "sine",
               "frequency": 440, "color": "#aa3300"}],
 "browse": [{"slug": "all", "title": "All", "setwaves": ["/bench/tone/"]}]
})";
}

bool start(Service& service, const fs::path& folder, const std::string& catalogue, std::string& why) {
    std::string binary = kSlowClientsServiceProgram;
    if (binary.empty() || !fs::exists(binary)) {
        why = "the local service is not built beside this benchmark";
        return false;
    }
    std::ofstream(folder / "catalogue.json") << catalogue;
    auto output = folder / "service.out";
    service.pid = quoravel::devsupport::startProgram(
        {binary, "--port", "0", "--data", (folder / "data").string(), "--catalogue",
         (folder / "catalogue.json").string(), "--stop-with-parent"},
        {}, output.string());
    if (service.pid < 0) {
        why = "the local service could not be started";
        return false;
    }
    const std::string marker = "local service at https://127.0.0.1:";
    for (auto end = Clock::now() + std::chrono::minutes(3); Clock::now() < end;) {
        std::ifstream in(output);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.find("\nReady") != std::string::npos) {
            auto at = text.find(marker);
            service.port = at == std::string::npos ? 0 : std::atoi(text.c_str() + at + marker.size());
            service.authority = folder / "data" / "tls" / "authority.pem";
            return service.port > 0;
        }
        int status = 0;
        if (quoravel::devsupport::programEnded(service.pid, status)) {
            service.pid = -1;
            why = "the local service ended: " + text;
            return false;
        }
        ::poll(nullptr, 0, 50);
    }
    why = "the local service was not ready within 3 minutes";
    return false;
}

// `receiveBuffer` (bytes; 0: the system's) bounds the window the client offers.
int connectTo(int port, int receiveBuffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

struct Tls {
    SSL* ssl = nullptr;
    int fd = -1;
    Tls() = default;
    Tls(Tls&& other) noexcept : ssl(std::exchange(other.ssl, nullptr)), fd(std::exchange(other.fd, -1)) {}
    Tls& operator=(Tls&& other) noexcept {
        std::swap(ssl, other.ssl);
        std::swap(fd, other.fd);
        return *this;
    }
    ~Tls() {
        if (ssl)
            SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
    }
};

std::optional<Tls> openTls(SSL_CTX* context, int port, int receiveBuffer = 0) {
    Tls tls;
    tls.fd = connectTo(port, receiveBuffer);
    if (tls.fd < 0)
        return std::nullopt;
    tls.ssl = SSL_new(context);
    SSL_set1_host(tls.ssl, "127.0.0.1");
    SSL_set_fd(tls.ssl, tls.fd);
    if (SSL_connect(tls.ssl) != 1)
        return std::nullopt;
    return tls;
}

// One ordinary request on a new connection; its time in milliseconds, or
// none when it was not answered with a 200.
std::optional<double> ordinaryRequest(SSL_CTX* context, int port) {
    auto started = Clock::now();
    auto tls = openTls(context, port);
    if (!tls)
        return std::nullopt;
    std::string request = "GET /config/mobile/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n\r\n";
    if (SSL_write(tls->ssl, request.data(), static_cast<int>(request.size())) <= 0)
        return std::nullopt;
    std::string reply;
    char buffer[4096];
    int n;
    while ((n = SSL_read(tls->ssl, buffer, sizeof buffer)) > 0)
        reply.append(buffer, static_cast<std::size_t>(n));
    if (reply.rfind("HTTP/1.1 200", 0) != 0)
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// 200 connections sending a byte a second until told to stop; any the
// service closes is opened again.
class SlowClients {
public:
    SlowClients(SSL_CTX* context, int port) : context_(context), port_(port) {
        for (int i = 0; i < slowClients; ++i)
            clients_.push_back(open(i));
        thread_ = std::thread([this] { run(); });
    }
    ~SlowClients() {
        stop_ = true;
        thread_.join();
    }
    int reopened() const { return reopened_; }

private:
    struct Client {
        Tls tls;
        bool inHandshake = false;
        std::size_t sent = 0;
    };
    // Even ones stay in the TLS handshake: the first bytes of a ClientHello
    // record, one at a time. Odd ones finish it and send a request head.
    Client open(int index) {
        Client client;
        client.inHandshake = index % 2 == 0;
        if (client.inHandshake)
            client.tls.fd = connectTo(port_);
        else if (auto tls = openTls(context_, port_))
            client.tls = std::move(*tls);
        return client;
    }
    bool sendByte(Client& client) {
        static const std::string hello = std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(500, 'h');
        static const std::string head = "GET /config/mobile/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(500, 's');
        const std::string& text = client.inHandshake ? hello : head;
        char byte = text[client.sent++ % text.size()];
        if (client.tls.fd < 0)
            return false;
        if (client.inHandshake)
            return ::send(client.tls.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
        return SSL_write(client.tls.ssl, &byte, 1) == 1;
    }
    void run() {
        while (!stop_) {
            for (int i = 0; i < slowClients && !stop_; ++i) {
                auto& client = clients_[static_cast<std::size_t>(i)];
                // Closed by the service: an end of stream or an error (what
                // TLS sent after its handshake may wait unread before it).
                char peek;
                ssize_t n = client.tls.fd < 0 ? 0 : ::recv(client.tls.fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
                bool gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
                if (gone || !sendByte(client)) {
                    client = open(i);
                    ++reopened_;
                    sendByte(client);
                }
            }
            for (int waited = 0; waited < 10 && !stop_; ++waited)
                ::poll(nullptr, 0, 100);
        }
    }

    SSL_CTX* context_;
    int port_;
    std::vector<Client> clients_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reopened_{0};
    std::thread thread_;
};

// Starts the service and a client context that trusts it; none (and the
// benchmark skipped) when it did not start.
std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> startWithClient(benchmark::State& state, Service& service,
                                                              const fs::path& folder, const std::string& catalogue) {
    ::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context(nullptr, SSL_CTX_free);
    std::string why;
    if (!start(service, folder, catalogue, why)) {
        state.SkipWithError(why.c_str());
        return context;
    }
    context.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_load_verify_locations(context.get(), service.authority.c_str(), nullptr);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    return context;
}

void BM_OrdinaryRequestUnderSlowClients(benchmark::State& state) {
    quoravel::bench::TempFolder folder("slow-clients");
    Service service;
    auto context = startWithClient(state, service, folder.path, catalogueOf(10));
    if (!context)
        return;
    const int samples = quoravel::bench::smoke() ? 3 : 20;
    for (auto _ : state) {
        std::vector<double> quiet, slow;
        for (int i = 0; i < samples; ++i)
            if (auto ms = ordinaryRequest(context.get(), service.port))
                quiet.push_back(*ms);
        int answered = 0, within = 0, reopened = 0;
        {
            SlowClients attack(context.get(), service.port);
            // Over several of the service's 5 s deadlines, so that cut-off
            // clients come back as they would.
            const auto gap = std::chrono::milliseconds(quoravel::bench::smoke() ? 100 : 600);
            for (int i = 0; i < samples; ++i) {
                if (auto ms = ordinaryRequest(context.get(), service.port)) {
                    slow.push_back(*ms);
                    ++answered;
                    within += *ms < 1000.0;
                }
                ::poll(nullptr, 0, static_cast<int>(gap.count()));
            }
            reopened = attack.reopened();
        }
        auto median = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return values.empty() ? 0.0 : values[values.size() / 2];
        };
        quoravel::bench::reportSpread(state, "quiet_ms", quiet);
        quoravel::bench::reportSpread(state, "slow_ms", slow);
        if (!quiet.empty() && !slow.empty())
            state.counters["ratio_median"] = median(slow) / median(quiet);
        state.counters["answered"] = static_cast<double>(answered) / samples;
        state.counters["within_1s"] = static_cast<double>(within) / samples;
        state.counters["slow_clients"] = slowClients;
        state.counters["reopened"] = reopened;
    }
}
BENCHMARK(BM_OrdinaryRequestUnderSlowClients)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double residentMegabytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void BM_UnreadReplies(benchmark::State& state) {
    quoravel::bench::TempFolder folder("unread-replies");
    Service service;
    auto context = startWithClient(state, service, folder.path, catalogueOf(240));
    if (!context)
        return;
    const std::string request = "GET /audio/1.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const int readers = quoravel::bench::smoke() ? 50 : 600;
    for (auto _ : state) {
        // The anchor: the file served once, whole, to a client that reads it.
        std::size_t fileBytes = 0;
        if (auto tls = openTls(context.get(), service.port)) {
            std::string text = "GET /audio/1.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            SSL_write(tls->ssl, text.data(), static_cast<int>(text.size()));
            char buffer[65536];
            int n;
            while ((n = SSL_read(tls->ssl, buffer, sizeof buffer)) > 0)
                fileBytes += static_cast<std::size_t>(n);
        }
        ::poll(nullptr, 0, 500);
        const double idle = residentMegabytes(service.pid);
        int asked = 0, begun = 0, ended = 0;
        double unread = 0;
        {
            std::vector<Tls> clients;
            for (int i = 0; i < readers; ++i)
                if (auto tls = openTls(context.get(), service.port, 4096))
                    if (SSL_write(tls->ssl, request.data(), static_cast<int>(request.size())) > 0) {
                        clients.push_back(std::move(*tls));
                        ++asked;
                    }
            // Every reply begun (its first bytes in the client's window), or
            // 20 s. A readable socket is not a reply begun: with TLS 1.3 the
            // server's session tickets arrive before any byte of it, so each
            // client peeks for a byte of the reply itself (which leaves the
            // rest of the window unread).
            for (auto& client : clients)
                ::fcntl(client.fd, F_SETFL, ::fcntl(client.fd, F_GETFL) | O_NONBLOCK);
            std::vector<bool> settled(clients.size(), false);
            std::size_t waiting = clients.size();
            for (auto end = Clock::now() + std::chrono::seconds(20); waiting > 0 && Clock::now() < end;) {
                for (std::size_t i = 0; i < clients.size(); ++i) {
                    if (settled[i])
                        continue;
                    char byte;
                    const int n = SSL_peek(clients[i].ssl, &byte, 1);
                    if (n > 0) {
                        ++begun;
                    } else {
                        const int error = SSL_get_error(clients[i].ssl, n);
                        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
                            continue;
                        ++ended; // closed or failed before any reply byte
                    }
                    settled[i] = true;
                    --waiting;
                }
                if (waiting > 0)
                    ::poll(nullptr, 0, 100);
            }
            unread = residentMegabytes(service.pid);
        }
        ::poll(nullptr, 0, 1000);
        const double after = residentMegabytes(service.pid);
        state.counters["file_mb"] = static_cast<double>(fileBytes) / (1024.0 * 1024.0);
        state.counters["readers"] = asked;
        // How many replies had begun when the sample was taken, and how many
        // connections ended without one.
        state.counters["replies_begun"] = begun;
        state.counters["ended_unanswered"] = ended;
        state.counters["idle_mb"] = idle;
        state.counters["unread_mb"] = unread;
        state.counters["after_mb"] = after;
        if (idle > 0) {
            state.counters["ratio_unread"] = unread / idle;
            state.counters["ratio_after"] = after / idle;
        }
        if (asked > 0)
            state.counters["held_kb_per_client"] = (unread - idle) * 1024.0 / asked;
    }
}
BENCHMARK(BM_UnreadReplies)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
