#pragma once

#include "Catalogue.h"
#include "MediaMaker.h"
#include "ServiceState.h"

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>

namespace quoravel::localservice {

// The service's endpoints over one HTTPS server on loopback. The program's
// API and app-internal hosts are "127.0.0.1:<port>", its web hosts
// "localhost:<port>": the same server, told apart by the Host header where a
// path means a web page on one and a record on the other.
//
// Every handler runs on one of the server's threads; none lets an exception
// out, and anything a client sends that isn't what the endpoint takes gets
// a 4xx reply with an {"error": {"type", "message"}} body.
class LocalService {
public:
    struct Options {
        std::filesystem::path dataFolder;
        std::filesystem::path pagesFolder;
        std::string certificateChain;
        std::string privateKey;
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
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::string bindError_;
};

} // namespace quoravel::localservice
