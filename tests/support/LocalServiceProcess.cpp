#include "support/LocalServiceProcess.h"

#include "devsupport/ChildProcess.h"
#include "platform/foundation/Paths.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <linux/fs.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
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

std::optional<std::filesystem::path> LocalServiceProcess::sharedMedia(const std::filesystem::path& catalogue) {
    std::ifstream in(catalogue, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // Its content, not its spelling: the tests write one catalogue with
    // and without indentation, and the test command writes them again.
    auto content = nlohmann::json::parse(text.str(), nullptr, false);
    if (content.is_discarded())
        return std::nullopt;
    // Changed media-making code makes different media: its digest is in the
    // key. The service's build is not, so the sanitizer builds share them.
    std::ostringstream key;
    key << test::kMediaMakerDigest << '\n' << content.dump();
    std::ostringstream name;
    name << std::hex << std::hash<std::string>{}(key.str());
    std::filesystem::path root;
    if (const char* given = std::getenv("QUORAVEL_TEST_MEDIA_CACHE"); given && *given)
        root = given;
    else
        root = binary().parent_path() / "test-media";
    return root / name.str();
}

namespace {

// A file of the shared media as the test's own: a clone where the file
// system makes one (a copy that shares the blocks until either is written),
// else a copy. Never a hard link: a link shares the file's times and mode,
// and tests read and clear a segment's access time to see what the service
// read.
bool cloneFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return false;
    int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool cloned = target >= 0 && ::ioctl(target, FICLONE, source) == 0;
    ::close(source);
    if (target >= 0)
        ::close(target);
    if (cloned)
        return true;
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

void LocalServiceProcess::seedMedia(const std::filesystem::path& shared) const {
    std::error_code ec;
    const auto media = options_.dataFolder / "media";
    if (!std::filesystem::is_directory(shared, ec) || std::filesystem::exists(media, ec))
        return;
    bool copied = std::filesystem::create_directory(media, ec);
    for (auto it = std::filesystem::recursive_directory_iterator(shared, ec);
         copied && !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto target = media / it->path().lexically_relative(shared);
        if (it->is_directory(ec))
            copied = std::filesystem::create_directory(target, ec);
        else
            copied = cloneFile(it->path(), target);
    }
    // The service makes them itself from what is there.
    if (!copied || ec)
        std::filesystem::remove_all(media, ec);
}

std::expected<LocalServiceProcess::MediaMade, std::string>
LocalServiceProcess::makeSharedMedia(const std::filesystem::path& catalogue,
                                     std::chrono::steady_clock::time_point deadline) {
    const auto shared = sharedMedia(catalogue);
    if (!shared)
        return std::unexpected("no media are shared for " + catalogue.string() + ": it cannot be read as JSON");
    std::error_code ec;
    if (std::filesystem::exists(*shared, ec))
        return MediaMade::Found;
    std::filesystem::create_directories(shared->parent_path(), ec);
    // One process makes them; any other starting meanwhile waits, then
    // finds them there.
    const int lock = ::open((shared->string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0)
        return std::unexpected("cannot open the lock of " + shared->string());
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock};
    while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return std::unexpected("cannot lock " + shared->string() + ".lock");
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected("another program was still making the media in " + shared->string() +
                                   " at the deadline");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (std::filesystem::exists(*shared, ec))
        return MediaMade::Found;

    // Made in a data folder of their own, kept when the making is stopped
    // so that the next try finishes it.
    const auto making = shared->parent_path() / (shared->filename().string() + ".making");
    const auto said = shared->parent_path() / (shared->filename().string() + ".making.out");
    std::filesystem::remove(said, ec);
    const pid_t pid = devsupport::startProgram({binary().string(), "--make-media-only", "--data", making.string(),
                                                "--catalogue", catalogue.string(), "--stop-with-parent"},
                                               {}, said.string());
    if (pid < 0)
        return std::unexpected("cannot start " + binary().string());
    int status = 0;
    bool ended = false;
    while (!(ended = devsupport::programEnded(pid, status)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!ended) {
        // It ends its ffmpeg runs and keeps what they finished.
        ::kill(pid, SIGTERM);
        const auto given = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!devsupport::programEnded(pid, status)) {
            if (std::chrono::steady_clock::now() > given) {
                ::kill(pid, SIGKILL);
                devsupport::waitForProgram(pid);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::unexpected("the media for " + catalogue.string() + " were not made in time: " + fileText(said));
    }
    if (status != 0)
        return std::unexpected("making the media for " + catalogue.string() + " failed (exit status " +
                               std::to_string(status) + "): " + fileText(said));
    std::filesystem::rename(making / "media", *shared, ec);
    if (ec)
        return std::unexpected("cannot put the media in place as " + shared->string() + ": " + ec.message());
    std::filesystem::remove_all(making, ec);
    std::filesystem::remove(said, ec);
    return MediaMade::Made;
}

bool LocalServiceProcess::start() {
    if (running())
        return true;
    exitCode_.reset();
    const auto deadline = std::chrono::steady_clock::now() + options_.deadline;
    std::filesystem::create_directories(options_.dataFolder);
    if (options_.reuseMedia && options_.catalogue) {
        if (const auto shared = sharedMedia(*options_.catalogue)) {
            const auto began = std::chrono::steady_clock::now();
            auto made = makeSharedMedia(*options_.catalogue, deadline);
            if (!made) {
                failure_ = made.error();
                return false;
            }
            // The test command makes every catalogue's media before the
            // tests start: a start that had to make them says so in the
            // test's log.
            if (*made == MediaMade::Made)
                std::cerr << "The local service's media for " << options_.catalogue->string()
                          << " were not made beforehand; made in "
                          << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
                                 .count()
                          << " s into " << shared->string() << std::endl;
            seedMedia(*shared);
        }
    }
    return launch(deadline);
}

bool LocalServiceProcess::launch(std::chrono::steady_clock::time_point deadline) {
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
    while (std::chrono::steady_clock::now() < deadline) {
        output_ = readOutput();
        if (output_.find("\nReady") != std::string::npos) {
            // The test command makes the shared media before the tests start,
            // so a service that made its own says so in the test's log.
            if (options_.reuseMedia && output_.find("Preparing the audio") != std::string::npos)
                std::cerr << "The local service made its own media at this start, in "
                          << (options_.dataFolder / "media").string() << std::endl;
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
