#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace quoravel::test {

// An HTTP proxy on loopback, standing for the listener's, that forwards
// nothing: each request's first line ("CONNECT localhost:27120 HTTP/1.1",
// "GET http://127.0.0.1:41000/... HTTP/1.1") is kept and refused (502).
// Its own thread serves the connections one at a time.
class ProxyLog {
public:
    ProxyLog() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 64) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ProxyLog() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    ProxyLog(const ProxyLog&) = delete;
    ProxyLog& operator=(const ProxyLog&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // The requests that reached it, a line each, those that have connected
    // and wait to be served among them.
    std::string requests() {
        for (pollfd waiting{fd_, POLLIN, 0}; port_ > 0 && (serving_ || ::poll(&waiting, 1, 0) > 0);)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{fd_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            serving_ = true;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                serving_ = false;
                continue;
            }
            std::string head;
            char buffer[4096];
            // The head, or what came of it in a few seconds.
            for (int rounds = 0; head.find("\r\n") == std::string::npos && head.size() < 16384 && rounds < 100;
                 ++rounds) {
                pollfd reading{client, POLLIN, 0};
                if (::poll(&reading, 1, 50) <= 0)
                    continue;
                ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            {
                std::lock_guard lock(mutex_);
                requests_ += head.substr(0, head.find("\r\n")) + "\n";
            }
            const std::string refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)!::send(client, refusal.data(), refusal.size(), MSG_NOSIGNAL);
            ::close(client);
            serving_ = false;
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> serving_{false};
    std::mutex mutex_;
    std::string requests_;
    std::thread thread_;
};

} // namespace quoravel::test
