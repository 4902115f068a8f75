// The local stand-in of the service. Usage:
//   quoravel_local_service [--port N] [--data DIR] [--catalogue FILE] [--pages DIR]
//                          [--request-deadline-ms N] [--stop-with-parent] [--make-media-only]
// It prints its address, the certificate authority to trust, the deployment
// file for the program and the demo account, then serves until SIGINT/SIGTERM.
// With --make-media-only it makes the catalogue's audio and pictures in the
// data folder and ends, serving nothing (the test command makes the tests'
// media so before they start).
#include "Catalogue.h"
#include "Certificates.h"
#include "LocalService.h"
#include "MediaMaker.h"
#include "ServiceState.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <optional>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quoravel::localservice;

namespace quoravel::localservice {
// The folder of this program's sources (written by the build).
extern const char* const kSourceFolder;
}
using nlohmann::json;

namespace {

std::filesystem::path defaultDataFolder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "quoravel-local-service";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local/share/quoravel-local-service";
    return "quoravel-local-service";
}

int usage(const char* message) {
    std::cerr << "quoravel_local_service: " << message << "\n"
              << "usage: quoravel_local_service [--port N] [--data DIR] [--catalogue FILE] [--pages DIR]"
                 " [--request-deadline-ms N] [--stop-with-parent] [--make-media-only]\n";
    return 2;
}

bool writeOwnerOnly(const std::filesystem::path& file, const std::string& text) {
    auto temporary = file;
    temporary += ".partial";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    std::error_code ec;
    if (ok)
        std::filesystem::rename(temporary, file, ec);
    return ok && !ec;
}

// Below Linux's range of ephemeral ports (32768 to 60999 by default), so a
// client's outgoing connection can't happen to hold it.
constexpr int kDefaultPort = 27120;

// What to do about a port that is taken: the run command reads the
// variable, the service its option.
std::string portRemedy() {
    return "the port is already in use (another local service, or another program, listens there): "
           "start it on another port with --port N (scripts/run: QUORAVEL_LOCAL_SERVICE_PORT=N), or 0 for a free one";
}

// Whether 127.0.0.1:`port` can be listened on, asked before the long work
// of making the media; the real bind later still says so if it is taken
// meanwhile.
bool portIsFree(int port) {
    if (port == 0)
        return true;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true; // the real bind will say what is wrong
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool available = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno != EADDRINUSE;
    ::close(fd);
    return available;
}

} // namespace

int main(int argc, char** argv) {
    // Everything written under the data folder (tokens, keys, logs, media)
    // is its owner's alone.
    ::umask(0077);
    std::filesystem::path source = kSourceFolder;
    std::filesystem::path data = defaultDataFolder();
    std::filesystem::path catalogueFile = source / "catalogue.json";
    std::filesystem::path pages = source / "pages";
    int port = kDefaultPort;
    std::chrono::milliseconds requestDeadline{5000};
    bool stopWithParent = false;
    bool mediaOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--stop-with-parent") {
            stopWithParent = true;
            continue;
        }
        if (arg == "--make-media-only") {
            mediaOnly = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage(("missing value after " + arg).c_str());
        std::string value = argv[++i];
        if (arg == "--port") {
            char* end = nullptr;
            long n = std::strtol(value.c_str(), &end, 10);
            if (!end || *end || n < 0 || n > 65535)
                return usage("the port is a number in 0..65535");
            port = static_cast<int>(n);
        } else if (arg == "--request-deadline-ms") {
            char* end = nullptr;
            long n = std::strtol(value.c_str(), &end, 10);
            if (!end || *end || n < 1 || n > 600000)
                return usage("the request deadline is a number of milliseconds in 1..600000");
            requestDeadline = std::chrono::milliseconds(n);
        } else if (arg == "--data") {
            data = value;
        } else if (arg == "--catalogue") {
            catalogueFile = value;
        } else if (arg == "--pages") {
            pages = value;
        } else {
            return usage(("unknown option " + arg).c_str());
        }
    }

    // Signals are taken by one thread of ours, so none lands in a server thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    if (stopWithParent) {
        // The run command execs the program in its own process; when that
        // ends, so does the service.
        pid_t parent = getppid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            return 0;
    }

    if (!mediaOnly && !portIsFree(port)) {
        std::cerr << "quoravel_local_service: cannot listen on 127.0.0.1:" << port << ": " << portRemedy() << "\n";
        return 1;
    }

    std::string error;
    auto catalogue = Catalogue::load(catalogueFile, error);
    if (!catalogue) {
        std::cerr << "quoravel_local_service: " << error << "\n";
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    std::filesystem::permissions(data, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    // A folder an earlier version wrote is made owner-only as well.
    for (auto it = std::filesystem::recursive_directory_iterator(data, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        if (!it->is_symlink(ignored))
            std::filesystem::permissions(it->path(),
                                         std::filesystem::perms::group_all | std::filesystem::perms::others_all,
                                         std::filesystem::perm_options::remove, ignored);
    }
    ec.clear();

    // A signal is taken from here on: while the media are made it ends the
    // ffmpeg runs under way (a start stopped then keeps what it finished),
    // and once the service exists it stops it.
    std::stop_source stopping;
    std::mutex servingLock;
    LocalService* serving = nullptr;
    std::atomic<bool> finished{false};
    std::thread signalWaiter([&] {
        int received = 0;
        sigwait(&signals, &received);
        stopping.request_stop();
        // A signal that came before the server was listening would find
        // nothing to stop: ask again until it has ended.
        while (!finished) {
            {
                std::lock_guard lock(servingLock);
                if (serving)
                    serving->stop();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    // Ends the waiter on the way out, if no signal came.
    struct WaiterEnd {
        std::thread& waiter;
        std::atomic<bool>& finished;
        ~WaiterEnd() {
            finished = true;
            pthread_kill(waiter.native_handle(), SIGTERM);
            waiter.join();
        }
    } waiterEnd{signalWaiter, finished};

    std::optional<quoravel::devsupport::LoopbackCertificates> certificates;
    if (!mediaOnly) {
        certificates = Certificates::ensure(data / "tls", error);
        if (!certificates) {
            std::cerr << "quoravel_local_service: " << error << "\n";
            return 1;
        }
    }
    MediaMaker media(data / "media");
    if (!media.complete(*catalogue)) {
        std::cout << "Preparing the audio and pictures in " << (data / "media").string() << " ..." << std::endl;
        if (!media.make(*catalogue, error, stopping.get_token())) {
            std::cerr << "quoravel_local_service: " << error << "\n";
            return 1;
        }
    }
    if (mediaOnly)
        return 0;
    ServiceState state(data);
    LocalService service(*catalogue, media, state,
                         {data, pages, certificates->chain.string(), certificates->privateKey.string(), requestDeadline});
    if (!service.valid()) {
        std::cerr << "quoravel_local_service: the TLS server could not start with " << certificates->chain << "\n";
        return 1;
    }
    {
        std::lock_guard lock(servingLock);
        serving = &service;
    }
    // The signal waiter lets go of the service before it is gone.
    struct LetGo {
        std::mutex& lock;
        LocalService*& serving;
        ~LetGo() {
            std::lock_guard held(lock);
            serving = nullptr;
        }
    } letGo{servingLock, serving};
    int bound = service.bind(port);
    if (bound <= 0) {
        std::cerr << "quoravel_local_service: cannot listen on 127.0.0.1:" << port << ": "
                  << (portIsFree(port) ? service.bindError() : portRemedy()) << "\n";
        return 1;
    }
    state.repairEventLog();

    std::string api = "127.0.0.1:" + std::to_string(bound);
    std::string web = "localhost:" + std::to_string(bound);
    json deployment = {
        // The app-internal host serves the pages a push or a link opens as
        // well as endpoints, so it is the host that answers keys with pages.
        {"service_hosts", {{"appInternal", web}, {"api", api}, {"web", web}, {"mobileWeb", web}}},
        {"web_url", "https://" + web},
        {"api_url", "https://" + api},
        {"loopback_certificate_authority", std::filesystem::absolute(certificates->authority).string()},
        {"loopback_server_certificate", std::filesystem::absolute(certificates->server).string()},
    };
    auto deploymentFile = std::filesystem::absolute(data / "deployment.json");
    if (!writeOwnerOnly(deploymentFile, deployment.dump(2) + "\n")) {
        std::cerr << "quoravel_local_service: cannot write " << deploymentFile << "\n";
        return 1;
    }

    std::cout << "Quoravel local service at https://" << api << " (web pages at https://" << web << ")\n"
              << "Certificate authority: " << certificates->authority.string() << "\n"
              << "Deployment file: " << deploymentFile.string() << "\n"
              << "Event log: " << state.eventLogFile().string() << "\n"
              << "Demo account: " << catalogue->account().email << " / " << catalogue->account().password << "\n"
              << "Ready" << std::endl;
    service.serve();
    return 0;
}
