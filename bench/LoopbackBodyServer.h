#pragma once

// A plain-HTTP loopback server answering one path with a fixed body of a
// given size, for the benchmarks that time fetches through HttpSession.
#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

class LoopbackBodyServer {
public:
    LoopbackBodyServer(std::size_t size, std::string path, std::string contentType, std::string cacheControl = {})
        : body_(size, '\0'), path_(std::move(path)) {
        for (std::size_t i = 0; i < size; ++i)
            body_[i] = static_cast<char>(i * 131 + 7);
        server_.Get(path_, [this, contentType = std::move(contentType), cacheControl = std::move(cacheControl)](
                               const httplib::Request&, httplib::Response& response) {
            if (!cacheControl.empty())
                response.set_header("Cache-Control", cacheControl);
            response.set_content(body_, contentType);
        });
        // Headers and body go out in two writes; without this, Nagle holds the
        // second behind a delayed ACK on a reused connection.
        server_.set_tcp_nodelay(true);
        // One connection for a client's whole run: the server's default
        // closes it every five requests, and a fresh connection's first
        // large replies wait on TCP's slow start (tens of milliseconds each
        // on a busy machine), which then made most of a timed figure.
        server_.set_keep_alive_max_count(1000000);
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            throw std::runtime_error("cannot bind");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackBodyServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + path_; }
    std::size_t size() const { return body_.size(); }

private:
    std::string body_;
    std::string path_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};
