#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quoravel::test {

// nginx from the system, started on a free 127.0.0.1 port over HTTPS (the
// test authority's "localhost" certificate) with HTTP/1.1 and HTTP/2, serving
// the files of its own root folder as a real web server does: byte ranges,
// 416 with the size, ETag and Last-Modified. Config, logs, pid file and root
// live in a temp folder removed with the object; the server is stopped
// (and waited for) on destruction. Made and used on any one thread.
class NginxServer {
public:
    // Why nginx can't run here (no binary), or none when it can.
    static std::optional<std::string> unavailableReason();

    // How it is reached.
    enum class Front {
        direct,
        // Through a proxy of its own (nginx too) that drops "Range" and
        // "If-Range" on the way in and passes the answer's "Accept-Ranges",
        // "ETag" and "Last-Modified" on the way out: every request gets the
        // whole file, with a 200.
        rangeDroppingProxy,
    };

    // How its files are served.
    enum class Files {
        asTheyAre,
        // A file with a copy gzipped beside it ("<name>.gz") is answered
        // with that copy and "Content-Encoding: gzip", whatever the request
        // accepts (nginx's "gzip_static always"), as stores that keep
        // objects compressed answer.
        precompressed,
    };

    // Who it answers.
    enum class Agents {
        any,
        // A request that names no "User-Agent" gets 403, as a common web
        // firewall rule answers one.
        namedOnly,
    };

    // Starts it; throws std::runtime_error when it does not come up.
    explicit NginxServer(Front front = Front::direct, Files files = Files::asTheyAre, Agents agents = Agents::any);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:<port>" + path.
    std::string url(std::string_view path) const;
    // Where a file served at "/<name>" lives.
    std::filesystem::path file(std::string_view name) const { return root_ / std::string(name); }
    // Replaces the file served at "/<name>" with `bytes` (a new inode, as an
    // upload or deployment does); `modified` sets its time, which nginx puts in
    // ETag and Last-Modified, so a same-length change can be told apart.
    void put(std::string_view name, std::string_view bytes, std::optional<long> modifiedSeconds = std::nullopt);
    // Requests nginx saw (the proxy, when there is one), one access-log line
    // each ("<status> <range> <protocol> if-range=<if-range>
    // agent=[<User-Agent>] uri=<path>").
    std::string accessLog() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path root_;
    int port_ = 0;
    long pid_ = 0;
};

} // namespace quoravel::test
