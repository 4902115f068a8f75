#pragma once

#include <chrono>
#include <expected>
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
        // For the whole start, media made when missing included.
        std::chrono::seconds deadline{180};
        // 0: a free one.
        int port = 0;
        // The audio and pictures for the catalogue come from a shared folder
        // (sharedMedia), made there first when missing, and are copied into
        // the data folder (cloned where the file system can), so the service
        // runs ffmpeg once per catalogue rather than once per start.
        bool reuseMedia = true;
        // More of the service's options, e.g. {"--request-deadline-ms", "300"}.
        std::vector<std::string> arguments = {};
    };

    // The binary: $QUORAVEL_LOCAL_SERVICE, else tools/local-service/ in the
    // build tree beside the test programs' folder.
    static std::filesystem::path binary();

    // Where the media for `catalogue` are shared: in
    // $QUORAVEL_TEST_MEDIA_CACHE, else test-media/ beside the binary, under
    // a key made from the catalogue's content and the digest of the code
    // that makes media, so that changed code makes new ones and every build
    // folder shares one set. None for a file that is no JSON.
    static std::optional<std::filesystem::path> sharedMedia(const std::filesystem::path& catalogue);

    enum class MediaMade { Found, Made };
    // Makes the shared media for `catalogue` unless they are there: the
    // service with --make-media-only over a folder beside them, renamed into
    // place once whole, so a program beside this one never sees half of
    // them. A process that finds another making them waits. Gives why not by
    // `deadline`; what was finished by then is kept for the next try. Blocks;
    // any thread (the service ends with the thread that started it).
    static std::expected<MediaMade, std::string> makeSharedMedia(const std::filesystem::path& catalogue,
                                                                 std::chrono::steady_clock::time_point deadline);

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
    void seedMedia(const std::filesystem::path& shared) const;
    bool launch(std::chrono::steady_clock::time_point deadline);

    Options options_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string output_;
    std::string failure_;
    std::optional<int> exitCode_;
};

} // namespace quoravel::test
