/*
 * Runs a pulseaudio of its own in a temp folder, with a null sink as its output, and gives tests
 * ways to steer it and to measure what was played. The constructor returns once the server's
 * socket accepts connections; a failure is kept as text in failure_ instead of thrown. Queries and
 * recordings run the pactl and parec programs as children with a closed-off environment, while
 * command() talks to the server over a second socket that it loads on first use. Samples from a
 * finished recording go to loudestWindow(), which finds the level and pitch of the loudest
 * stretch.
 */
#include "support/PrivateSoundServer.h"

#include <csignal>
#include <fcntl.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quoravel::test {

namespace {

// Spawns `argv` with `environment` (none: this process's), its output to
// `log` (appended). Returns the child's pid, or the error.
platform::Result<pid_t> spawn(const std::vector<std::string>& argv, const std::vector<std::string>* environment,
                              const std::filesystem::path& log) {
    // The arrays only point into the caller's strings, which have to stay unchanged until
    // posix_spawnp returns. Both lists need the closing null pointer.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    if (environment) {
        for (const auto& e : *environment)
            env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
    }
    // The actions run in this order in the child: stdout is opened on the log first, then stderr
    // is made a copy of it, so both append to one file. Input from /dev/null means a child can't
    // wait for a terminal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment ? env.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (spawned != 0)
        return platform::makeError("PrivateSoundServer", spawned,
                                   "cannot start " + argv[0] + ": " + std::strerror(spawned));
    return pid;
}

// Ends a child: SIGTERM, then SIGKILL when it has not gone within a second.
void end(pid_t pid) {
    // This guard matters: kill() with 0 signals the caller's whole process group, and with -1
    // every process it may signal. It also makes ending a child that was never started, or was
    // already ended, do nothing.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // 100 rounds of 10 ms make up the second. A waitpid that returns the pid has also reaped the
    // child, so the function can leave at once.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// Connecting proves more than finding the socket's file, which can exist before anyone listens on
// it. The address starts zeroed and one byte less than its size is copied, so the path stays
// terminated.
bool accepts(const std::filesystem::path& socketPath) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// A file that is missing or can't be opened reads as an empty string, so error messages can be
// built from a log that was never created.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

PrivateSoundServer::PrivateSoundServer(std::chrono::seconds deadline) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quoravel-sound-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        failure_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    // Set as soon as the folder exists: the early returns below leave a constructed object, whose
    // destructor then removes the folder.
    folder_ = pattern;
    const auto socketPath = folder_ / "native";
    // The terminating null has to fit too, hence >=: with Linux's 108-byte sun_path, 107
    // characters pass and 108 do not. The "cli" socket of command() lies in the same folder under
    // a shorter name, so this check covers it as well.
    if (socketPath.string().size() >= sizeof(sockaddr_un::sun_path)) {
        failure_ = "the socket path is too long for a unix socket: " + socketPath.string();
        return;
    }
    std::filesystem::create_directories(folder_ / "config");
    std::filesystem::create_directories(folder_ / "pulse");
    auto environment = childEnvironment();
    // Nothing from the machine's configuration: no default script (-n), no
    // daemon.conf (-F is a script; /dev/null is an empty one); the socket and
    // the sink are all there is. It runs as root here, which needs saying.
    std::vector<std::string> argv = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--system=false",
        "--use-pid-file=false",
        "--exit-idle-time=-1",
        "--disallow-exit",
        "--disallow-module-loading=false",
        "--high-priority=no",
        "--realtime=no",
        "--log-target=stderr",
        "--load=module-native-protocol-unix socket=" + socketPath.string() + " auth-anonymous=1",
        std::string("--load=module-null-sink sink_name=") + SinkName + " sink_properties='device.description=\"" +
            SinkDescription + "\"'",
    };
    auto pid = spawn(argv, &environment, folder_ / "pulseaudio.log");
    if (!pid) {
        failure_ = pid.error().description;
        return;
    }
    pid_ = *pid;
    auto endTime = std::chrono::steady_clock::now() + deadline;
    // Polls every 20 ms for one of three outcomes: the socket accepts, the server has ended, or
    // the deadline is over. In both failures the child is reaped and pid_ goes back to -1, so the
    // destructor can't signal a pid that the system has since given to another process.
    while (!accepts(socketPath)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "pulseaudio ended at start:\n" + readAll(folder_ / "pulseaudio.log");
            return;
        }
        if (std::chrono::steady_clock::now() >= endTime) {
            end(pid_);
            pid_ = -1;
            failure_ = "pulseaudio did not listen within the deadline:\n" + readAll(folder_ / "pulseaudio.log");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PrivateSoundServer::~PrivateSoundServer() {
    end(pid_);
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

std::string PrivateSoundServer::address() const { return "unix:" + (folder_ / "native").string(); }

// This is the child's entire environment, not an addition to the test's own: a variable that isn't
// listed here does not reach the child. It is built from folder_, so the folder has to be set
// first.
std::vector<std::string> PrivateSoundServer::childEnvironment() const {
    std::vector<std::string> environment;
    // A PATH to find helpers; everything else points into the folder.
    if (const char* path = std::getenv("PATH"))
        environment.push_back(std::string("PATH=") + path);
    environment.push_back("HOME=" + folder_.string());
    environment.push_back("XDG_RUNTIME_DIR=" + folder_.string());
    environment.push_back("XDG_CONFIG_HOME=" + (folder_ / "config").string());
    environment.push_back("PULSE_RUNTIME_PATH=" + (folder_ / "pulse").string());
    environment.push_back("PULSE_STATE_PATH=" + (folder_ / "pulse").string());
    environment.push_back("PULSE_SERVER=" + address());
    return environment;
}

// Points the test process itself at this server, for audio code that runs inside it. Two such
// objects alive together have to go in reverse order of creation, or the older values are not the
// ones left in place.
PrivateSoundServer::ProcessEnvironment::ProcessEnvironment(const PrivateSoundServer& server) {
    const std::pair<const char*, std::optional<std::string>> wanted[] = {
        {"PULSE_SERVER", server.address()},
        {"XDG_RUNTIME_DIR", server.folder_.string()},
        {"PIPEWIRE_RUNTIME_DIR", server.folder_.string()},
        {"PIPEWIRE_REMOTE", std::nullopt},
    };
    for (const auto& [name, value] : wanted) {
        const char* before = std::getenv(name);
        // The old value is copied before the change, since setenv may invalidate the pointer
        // getenv returned. None records that the variable was not set.
        saved_[name] = before ? std::optional<std::string>(before) : std::nullopt;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
}

PrivateSoundServer::ProcessEnvironment::~ProcessEnvironment() {
    for (const auto& [name, value] : saved_) {
        // A variable that was unset before is removed again instead of being left empty, which
        // programs can treat differently.
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

// Records the sink's monitor, which carries whatever is played into the sink. It returns once
// parec is spawned, not once it is connected, so sound played straight away may be missed;
// bytesSoFar() shows when data has begun to arrive.
platform::Result<std::unique_ptr<PrivateSoundServer::Recording>> PrivateSoundServer::record() const {
    if (!running())
        return platform::makeError("PrivateSoundServer", 1, "the sound server is not running: " + failure_);
    // The counter is shared with pactl(), so numbers run across both kinds of file: a recording
    // followed by a query gives recording-1.raw and pactl-2.txt.
    auto file = folder_ / ("recording-" + std::to_string(++recordings_) + ".raw");
    auto environment = childEnvironment();
    std::vector<std::string> argv = {"parec",
                                     "--server=" + address(),
                                     std::string("--device=") + SinkName + ".monitor",
                                     "--raw",
                                     "--format=s16le",
                                     "--channels=1",
                                     "--rate=" + std::to_string(Recording::SampleRate),
                                     "--latency-msec=20",
                                     file.string()};
    auto pid = spawn(argv, &environment, folder_ / "parec.log");
    if (!pid)
        return std::unexpected(pid.error());
    return std::unique_ptr<Recording>(new Recording(*pid, file));
}

// Runs pactl to its end and returns what it printed. Its stdout and stderr share one file, which
// is why a failure can quote pactl's own message. The wait has no deadline.
platform::Result<std::string> PrivateSoundServer::pactl(const std::vector<std::string>& arguments) const {
    if (!running())
        return platform::makeError("PrivateSoundServer", 1, "the sound server is not running: " + failure_);
    auto file = folder_ / ("pactl-" + std::to_string(++recordings_) + ".txt");
    auto environment = childEnvironment();
    std::vector<std::string> argv = {"pactl", "--server=" + address()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto pid = spawn(argv, &environment, file);
    if (!pid)
        return std::unexpected(pid.error());
    int status = 0;
    if (waitpid(*pid, &status, 0) != *pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return platform::makeError("PrivateSoundServer", 2, "pactl failed: " + readAll(file));
    return readAll(file);
}

platform::Result<std::string> PrivateSoundServer::sinkInputs() const { return pactl({"list", "sink-inputs"}); }

// Success means the line was sent and the server then closed the connection. The reply is read but
// thrown away, so a command that the server rejected still counts as success here.
platform::Result<void> PrivateSoundServer::command(const std::string& line) const {
    // The server's command line, over a socket of its own loaded once.
    const auto socketPath = folder_ / "cli";
    // The socket's file serves as the record that the module is loaded, so later calls skip the
    // load.
    if (!std::filesystem::exists(socketPath)) {
        auto loaded = pactl({"load-module", "module-cli-protocol-unix", "socket=" + socketPath.string()});
        if (!loaded)
            return std::unexpected(loaded.error());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return platform::makeError("PrivateSoundServer", 3, std::string("no command socket: ") + std::strerror(error));
    }
    // A server that stops answering fails the call instead of holding it.
    timeval deadline{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    const std::string text = line + "\n";
    // MSG_NOSIGNAL turns a server that has gone into a failed send instead of a SIGPIPE that would
    // end the test process. Shutting down the sending side afterwards tells the server that no
    // more commands follow, which makes it hang up.
    const bool sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    ::shutdown(fd, SHUT_WR);
    // Read until the server hangs up (it does at the end of what it was
    // sent): the command has run by then.
    char buffer[512];
    ssize_t got = 0;
    // The 10-second limit applies to each read, not to the whole reply. When it runs out, read
    // returns -1 and the call fails below.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
    }
    ::close(fd);
    if (!sent || got < 0)
        return platform::makeError("PrivateSoundServer", 4, "the server did not take the command: " + line);
    return {};
}

platform::Result<int> PrivateSoundServer::dropPlayingClients() const {
    // "<index>\t<sink>\t<client>\t<driver>\t<format>" a stream.
    auto listed = pactl({"list", "short", "sink-inputs"});
    if (!listed)
        return std::unexpected(listed.error());
    int dropped = 0;
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, sink, client;
        // From "5\t0\t12\t..." this takes index 5, sink 0 and client 12, and sends "kill-client
        // 12". Short lines, and streams with "-" for a client, are skipped.
        if (!std::getline(fields, index, '\t') || !std::getline(fields, sink, '\t') ||
            !std::getline(fields, client, '\t') || client == "-")
            continue;
        auto done = command("kill-client " + client);
        if (!done)
            return std::unexpected(done.error());
        // Counts streams, not distinct clients: a client listed with two streams adds two.
        ++dropped;
    }
    return dropped;
}

// After stop() the pid is -1 and this does nothing; otherwise it ends a recording that nobody
// stopped.
PrivateSoundServer::Recording::~Recording() { end(pid_); }

// 0 also stands for a file that parec has not created yet, so this can be polled from the start.
std::uintmax_t PrivateSoundServer::Recording::bytesSoFar() const {
    std::error_code ec;
    auto size = std::filesystem::file_size(file_, ec);
    return ec ? 0 : size;
}

// The recorder is ended and reaped before the file is read, so the file no longer grows. A second
// call signals nothing and returns the same samples.
std::vector<std::int16_t> PrivateSoundServer::Recording::stop() {
    end(pid_);
    pid_ = -1;
    const std::string bytes = readAll(file_);
    // The division drops an odd last byte, half a sample: 7 bytes give 3 samples. The bytes are
    // copied as they are, so s16le has to match the machine's own byte order.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

PrivateSoundServer::Loudest PrivateSoundServer::loudestWindow(const std::vector<std::int16_t>& samples,
                                                              std::size_t window) {
    Loudest loudest;
    if (window == 0)
        return loudest;
    // Windows overlap by half, so a short sound that straddles two of them still fills much of a
    // third. With 9600 samples and a window of 4800, they start at 0, 2400 and 4800. Samples at
    // the end that don't fill a window are left out, and fewer samples than one window give the
    // default result.
    for (std::size_t start = 0; start + window <= samples.size(); start += window / 2) {
        double sum = 0;
        int crossings = 0;
        for (std::size_t i = start; i < start + window; ++i) {
            // Summed as double because the squares of a few loud samples already exceed a 32-bit
            // integer: 32767 squared is about 1.07 billion.
            sum += double(samples[i]) * samples[i];
            // Zero counts as positive, so silence has no crossings. The first sample is not
            // compared with the one before the window.
            if (i > start && (samples[i - 1] < 0) != (samples[i] < 0))
                ++crossings;
        }
        double rms = std::sqrt(sum / double(window));
        // A cycle crosses zero twice, so half the crossings over the window's length in seconds is
        // the frequency: 88 crossings in a tenth of a second are 44 cycles, or 440 Hz. Of equally
        // loud windows the first is kept.
        if (rms > loudest.rms)
            loudest = {rms, crossings / 2.0 / (double(window) / Recording::SampleRate)};
    }
    return loudest;
}

} // namespace quoravel::test
