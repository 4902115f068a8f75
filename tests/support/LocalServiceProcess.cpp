#include "support/LocalServiceProcess.h"

#include "platform/foundation/Paths.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quoravel::test {

// Made by the build from the local service's media-making code.
extern const char* const kMediaMakerDigest;

std::filesystem::path LocalServiceProcess::binary() {
    if (const char* given = std::getenv("QUORAVEL_LOCAL_SERVICE"); given && *given)
        return given;
    return platform::Paths::executableDirectory().parent_path() / "tools" / "local-service" / "quoravel_local_service";
}

LocalServiceProcess::LocalServiceProcess(Options options) : options_(std::move(options)) {}

LocalServiceProcess::~LocalServiceProcess() { stop(); }

std::string LocalServiceProcess::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LocalServiceProcess::webUrl(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
}

std::string LocalServiceProcess::readOutput() const {
    std::ifstream in(options_.dataFolder.parent_path() / (options_.dataFolder.filename().string() + ".out"));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::filesystem::path> LocalServiceProcess::mediaCacheEntry() const {
    if (!options_.reuseMedia || !options_.catalogue)
        return std::nullopt;
    std::ifstream in(*options_.catalogue, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream catalogue;
    catalogue << in.rdbuf();
    // Changed media-making code makes different media: its digest is in the
    // key. The service's build is not, so the sanitizer builds share them.
    std::ostringstream key;
    key << test::kMediaMakerDigest << '\n' << catalogue.str();
    std::ostringstream name;
    name << std::hex << std::hash<std::string>{}(key.str());
    std::filesystem::path root;
    if (const char* given = std::getenv("QUORAVEL_TEST_MEDIA_CACHE"); given && *given)
        root = given;
    else
        root = binary().parent_path() / "test-media";
    return root / name.str();
}

void LocalServiceProcess::seedMedia(const std::filesystem::path& entry) const {
    std::error_code ec;
    auto media = options_.dataFolder / "media";
    if (!std::filesystem::is_directory(entry, ec) || std::filesystem::exists(media, ec))
        return;
    std::filesystem::copy(entry, media, std::filesystem::copy_options::recursive, ec);
    if (ec)
        std::filesystem::remove_all(media, ec);
}

void LocalServiceProcess::keepMedia(const std::filesystem::path& entry) const {
    std::error_code ec;
    if (std::filesystem::exists(entry, ec))
        return;
    // Copied whole under a name of its own, then renamed into place, so that
    // a program running beside this one never sees half of it.
    auto partial = entry.parent_path() / (entry.filename().string() + ".partial-" + std::to_string(::getpid()));
    std::filesystem::remove_all(partial, ec);
    std::filesystem::copy(options_.dataFolder / "media", partial, std::filesystem::copy_options::recursive, ec);
    if (!ec)
        std::filesystem::rename(partial, entry, ec);
    if (ec)
        std::filesystem::remove_all(partial, ec);
}

bool LocalServiceProcess::start() {
    if (running())
        return true;
    exitCode_.reset();
    std::filesystem::create_directories(options_.dataFolder);
    auto entry = mediaCacheEntry();
    if (!entry)
        return launch();
    std::error_code ec;
    int lock = -1;
    if (!std::filesystem::exists(*entry, ec)) {
        // Programs starting side by side wait while the first makes them.
        std::filesystem::create_directories(entry->parent_path(), ec);
        lock = ::open((entry->string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lock >= 0)
            ::flock(lock, LOCK_EX);
    }
    seedMedia(*entry);
    bool started = launch();
    if (started)
        keepMedia(*entry);
    if (lock >= 0)
        ::close(lock);
    return started;
}

bool LocalServiceProcess::launch() {
    auto outFile = options_.dataFolder.parent_path() / (options_.dataFolder.filename().string() + ".out");
    // Ends with the test process too, should that crash before stopping it.
    std::vector<std::string> arguments = {binary().string(), "--port", std::to_string(options_.port), "--data", options_.dataFolder.string(),
                                          "--stop-with-parent"};
    if (options_.catalogue) {
        arguments.push_back("--catalogue");
        arguments.push_back(options_.catalogue->string());
    }
    arguments.insert(arguments.end(), options_.arguments.begin(), options_.arguments.end());
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int status = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        pid_ = -1;
        failure_ = "cannot start " + arguments[0];
        return false;
    }
    // A child process: polling its output with a deadline is the only way to
    // know it is listening.
    auto deadline = std::chrono::steady_clock::now() + options_.deadline;
    while (std::chrono::steady_clock::now() < deadline) {
        output_ = readOutput();
        if (output_.find("\nReady") != std::string::npos) {
            const std::string marker = "https://127.0.0.1:";
            auto at = output_.find(marker);
            if (at != std::string::npos)
                port_ = std::atoi(output_.c_str() + at + marker.size());
            if (port_ > 0)
                return true;
            failure_ = "no port in the output: " + output_;
            stop();
            return false;
        }
        int exitStatus = 0;
        if (waitpid(pid_, &exitStatus, WNOHANG) == pid_) {
            pid_ = -1;
            exitCode_ = WIFEXITED(exitStatus) ? WEXITSTATUS(exitStatus) : 128 + WTERMSIG(exitStatus);
            failure_ = "the service exited: " + readOutput();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    failure_ = "the service was not ready in time: " + readOutput();
    stop();
    return false;
}

bool LocalServiceProcess::stop() {
    if (pid_ <= 0)
        return false;
    ::kill(pid_, SIGTERM);
    int exitStatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid_, &exitStatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &exitStatus, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    output_ = readOutput();
    return WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0;
}

} // namespace quoravel::test
