#pragma once

#include "Catalogue.h"
#include "ConnectionStage.h"
#include "MediaMaker.h"
#include "ServiceState.h"

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace quoravel::localservice {

// The service's endpoints over one HTTPS server on loopback. The program's
// API host is "127.0.0.1:<port>", its app-internal and web hosts
// "localhost:<port>": the same server, told apart by the Host header where a
// key means a record on the API host and the page of the setwave or user on
// the others.
//
// Connections are read by the ConnectionStage; httplib's routing answers
// each whole request on one of the stage's worker threads. No handler lets
// an exception out, and anything a client sends that isn't what the
// endpoint takes gets a 4xx reply with an {"error": {"type", "message"}}
// body.
class LocalService {
public:
    struct Options {
        std::filesystem::path dataFolder;
        std::filesystem::path pagesFolder;
        std::string certificateChain;
        std::string privateKey;
        // From a connection's start (or a kept one's next request's first
        // byte) to the last byte of its request.
        std::chrono::milliseconds requestDeadline{5000};
    };

    LocalService(const Catalogue& catalogue, const MediaMaker& media, ServiceState& state, Options options);
    ~LocalService();

    // Binds 127.0.0.1 at `port` (0: a free one); gives the port, or -1 with
    // the reason in `bindError`. A port another process listens on is
    // refused, never shared.
    int bind(int port);
    const std::string& bindError() const { return bindError_; }
    // Serves until `stop` (from any thread or a signal handler's helper thread).
    void serve();
    void stop();
    bool valid() const;

private:
    void addRoutes();
    std::string apiBase() const;
    std::string webBase() const;
    bool isPageHost(const httplib::Request& req) const;

    nlohmann::json userJson(const Catalogue::User& user, const std::optional<std::string>& viewer) const;
    nlohmann::json setwaveJson(const Catalogue::Setwave& setwave, const std::optional<std::string>& viewer) const;
    nlohmann::json picturesJson(const std::string& colour) const;
    nlohmann::json streamInfo(const Catalogue::Setwave& setwave) const;
    // The shape the queue, the next-listen answer and the pages play from.
    nlohmann::json listItem(const Catalogue::Setwave& setwave, const nlohmann::json& situation) const;
    nlohmann::json browseItem(const Catalogue::Setwave& setwave) const;
    std::string scramble(const std::string& text) const;

    const Catalogue& catalogue_;
    const MediaMaker& media_;
    ServiceState& state_;
    Options options_;
    class Router;
    std::unique_ptr<Router> router_;
    std::unique_ptr<ConnectionStage> stage_;
    int port_ = 0;
    std::string bindError_;
};

} // namespace quoravel::localservice
