/*
 * Runs a real nginx as a child process, on a configuration generated into a temp folder, and stops
 * it when the object goes. The constructor does the hard part: it picks ports, writes the
 * configuration, forks, and polls until the port takes a connection, up to five times over. After
 * that only files link the two processes: put() places content under the root that nginx serves,
 * and accessLog() reads what nginx has logged. The folder has to outlive the server, so the
 * destructor waits for the process before it deletes anything.
 */
#include "support/NginxServer.h"

#include "support/LoopbackServer.h"
#include "support/TestCertificates.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utime.h>

namespace quoravel::test {

namespace {

constexpr const char* binary = "/usr/sbin/nginx";

// A single probe that closes the connection without any TLS handshake. True therefore means only
// that something listens on the port, not that a request would be answered.
bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open leaves the stream in a failed state, so this one test covers the open as well
    // as the insertion.
    if (!out)
        throw std::runtime_error("NginxServer: cannot write " + path.string());
}

} // namespace

std::optional<std::string> NginxServer::unavailableReason() {
    if (::access(binary, X_OK) != 0)
        return std::string(binary) + " is not installed (Debian package nginx-light)";
    return std::nullopt;
}

NginxServer::NginxServer(Front front, Files files, Agents agents) {
    if (auto reason = unavailableReason())
        throw std::runtime_error("NginxServer: " + *reason);
    // mkdtemp overwrites the six X characters in place, so this has to be a writable string, and
    // afterwards it holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "quoravel-nginx-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("NginxServer: cannot make a temp folder");
    folder_ = pattern;
    root_ = folder_ / "root";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(folder_ / "temp");

    const auto& identity = TestCertificates::shared().localhostIdentity();
    // A port probed free; another process taking it meanwhile makes start-up
    // fail loudly rather than talk to a stranger, so try a few.
    for (int attempt = 0; attempt < 5 && pid_ == 0; ++attempt) {
        port_ = freeLoopbackPort();
        // 0 means there is no second server; the direct configuration below never uses it.
        const int originPort = front == Front::direct ? 0 : freeLoopbackPort();
        std::ostringstream config;
        // Without a daemon or a master process, nginx stays in the very process forked below. That
        // keeps the child's pid valid for waitpid and for the signals the destructor sends.
        config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
               << "pid " << (folder_ / "nginx.pid").string() << ";\n"
               << "error_log " << (folder_ / "error.log").string() << " warn;\n"
               << "events { worker_connections 64; }\n"
               << "http {\n"
               << "  log_format quoravel escape=none"
               << " '$status $http_range $server_protocol if-range=$http_if_range agent=[$http_user_agent] uri=$uri';\n"
               << "  access_log " << (folder_ / "access.log").string() << " quoravel;\n"
               << "  client_body_temp_path " << (folder_ / "temp").string() << ";\n"
               << "  proxy_temp_path " << (folder_ / "temp").string() << ";\n"
               << "  fastcgi_temp_path " << (folder_ / "temp").string() << ";\n"
               << "  uwsgi_temp_path " << (folder_ / "temp").string() << ";\n"
               << "  scgi_temp_path " << (folder_ / "temp").string() << ";\n"
               << "  types { audio/mpeg mp3; audio/mp4 m4a; application/vnd.apple.mpegurl m3u8; video/mp2t ts; }\n"
               << "  default_type application/octet-stream;\n"
               << "  server {\n"
               << "    listen 127.0.0.1:" << port_ << " ssl http2;\n"
               << "    ssl_certificate " << identity.certificateChain.string() << ";\n"
               << "    ssl_certificate_key " << identity.privateKey.string() << ";\n";
        if (agents == Agents::namedOnly)
            config << "    if ($http_user_agent = \"\") { return 403; }\n";
        // This goes to whichever server block owns the root: the only one when direct, otherwise
        // the origin behind the proxy.
        const char* gzipStatic = files == Files::precompressed ? "    gzip_static always;\n" : "";
        if (front == Front::direct) {
            config << "    root " << root_.string() << ";\n" << gzipStatic;
        } else {
            // nginx leaves out a header whose value is set to the empty string, so the origin sees
            // a plain request and replies with the whole file.
            config << "    location / {\n"
                   << "      proxy_pass http://127.0.0.1:" << originPort << ";\n"
                   << "      proxy_set_header Range \"\";\n"
                   << "      proxy_set_header If-Range \"\";\n"
                   << "    }\n";
        }
        config << "  }\n";
        // The origin speaks plain HTTP on loopback. Its log is off so that each request appears
        // once, with the headers the client sent to the proxy.
        if (front != Front::direct)
            config << "  server {\n"
                   << "    listen 127.0.0.1:" << originPort << ";\n"
                   << "    access_log off;\n"
                   << "    root " << root_.string() << ";\n"
                   << gzipStatic
                   << "  }\n";
        config << "}\n";
        std::string text = config.str();
        writeText(folder_ / "nginx.conf", text);

        pid_t child = ::fork();
        if (child < 0)
            throw std::runtime_error("NginxServer: fork failed");
        // With -e, errors met before the configuration is read also land in the folder's log,
        // which the exception below quotes. If exec fails, _exit ends the copy without running the
        // parent's destructors or exit handlers, and the parent sees an ended child.
        if (child == 0) {
            std::string prefix = folder_.string() + "/";
            std::string conf = (folder_ / "nginx.conf").string();
            ::execl(binary, binary, "-p", prefix.c_str(), "-c", conf.c_str(), "-e",
                    (folder_ / "error.log").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The limit is per attempt, so five attempts that each time out take about 50 seconds
        // before the constructor throws.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool up = false;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child)
                break; // it ended: the port was taken or the config refused
            if (accepts(port_)) {
                up = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (up)
            pid_ = child;
        else
            ::kill(child, SIGKILL), ::waitpid(child, nullptr, 0);
    }
    // The destructor does not run for a constructor that throws, so the folder is removed here,
    // after its log has been read into the message.
    if (pid_ == 0) {
        std::ifstream log(folder_ / "error.log");
        std::stringstream text;
        text << log.rdbuf();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        throw std::runtime_error("NginxServer: nginx did not start: " + text.str());
    }
}

// SIGQUIT asks nginx to finish open requests first. A connection that keeps it busy for over 5
// seconds gets it killed instead, so destruction can't hang on a client.
NginxServer::~NginxServer() {
    if (pid_ > 0) {
        ::kill(static_cast<pid_t>(pid_), SIGQUIT);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(static_cast<pid_t>(pid_), SIGKILL);
                ::waitpid(static_cast<pid_t>(pid_), &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

std::string NginxServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// The file is completed in the temp folder and then renamed over the target. Both are under the
// same folder, so the rename is atomic and a request finds either the old file or the new one. No
// folders are created here: a name with a slash needs its subfolder under both "temp" and "root".
void NginxServer::put(std::string_view name, std::string_view bytes, std::optional<long> modifiedSeconds) {
    auto target = file(name);
    auto staging = folder_ / "temp" / std::string(name);
    writeText(staging, std::string(bytes));
    // The time is set before the rename, so the new bytes are never served with the time of the
    // upload.
    if (modifiedSeconds) {
        utimbuf times{static_cast<time_t>(*modifiedSeconds), static_cast<time_t>(*modifiedSeconds)};
        ::utime(staging.c_str(), &times);
    }
    std::filesystem::rename(staging, target);
}

// nginx logs a request when it finishes, so one still in progress is not in the text yet. A log
// that can't be opened gives an empty string.
std::string NginxServer::accessLog() const {
    std::ifstream log(folder_ / "access.log");
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
}

} // namespace quoravel::test
