#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quoravel::test {

// The real local service binary as a child process on a free loopback port,
// over a data folder the test owns. Start waits (with a deadline) for its
// "Ready" line; the destructor stops it with SIGTERM and reaps it.
class LocalServiceProcess {
public:
    struct Options {
        std::filesystem::path dataFolder;
        // None: the catalogue shipped with the tool.
        std::optional<std::filesystem::path> catalogue;
        std::chrono::seconds deadline{180};
        // 0: a free one.
        int port = 0;
        // The audio and pictures a start with the same catalogue and the same
        // media-making code made before are copied into a new data folder, so
        // that only the first start of each runs ffmpeg. They are kept in
        // $QUORAVEL_TEST_MEDIA_CACHE, else beside the binary.
        bool reuseMedia = true;
        // More of the service's options, e.g. {"--request-deadline-ms", "300"}.
        std::vector<std::string> arguments = {};
    };

    // The binary: $QUORAVEL_LOCAL_SERVICE, else tools/local-service/ in the
    // build tree beside the test programs' folder.
    static std::filesystem::path binary();

    explicit LocalServiceProcess(Options options);
    ~LocalServiceProcess();
    LocalServiceProcess(const LocalServiceProcess&) = delete;
    LocalServiceProcess& operator=(const LocalServiceProcess&) = delete;

    // Starts and waits for readiness; false (with `failure()`) otherwise.
    bool start();
    // SIGTERM, then waits for the exit; gives whether it exited cleanly.
    bool stop();

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    // "https://127.0.0.1:<port>" + path; the web host is "localhost".
    std::string url(const std::string& path) const;
    std::string webUrl(const std::string& path) const;
    std::filesystem::path authority() const { return options_.dataFolder / "tls" / "authority.pem"; }
    std::filesystem::path deploymentFile() const { return options_.dataFolder / "deployment.json"; }
    const std::string& output() const { return output_; }
    const std::string& failure() const { return failure_; }
    // The exit status of a service that ended before it was ready; none otherwise.
    std::optional<int> exitCode() const { return exitCode_; }

private:
    std::string readOutput() const;
    // The folder of made media for this catalogue and binary; none when
    // media is not shared.
    std::optional<std::filesystem::path> mediaCacheEntry() const;
    void seedMedia(const std::filesystem::path& entry) const;
    void keepMedia(const std::filesystem::path& entry) const;
    bool launch();

    Options options_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string output_;
    std::string failure_;
    std::optional<int> exitCode_;
};

} // namespace quoravel::test
