#include "devsupport/Ffmpeg.h"

#include "devsupport/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <sys/wait.h>

namespace quoravel::devsupport {

namespace {

int runProgram(const std::vector<std::string>& arguments, std::stop_token stop) {
    pid_t pid = startProgram(arguments);
    if (pid < 0)
        return -1;
    // The child is waited for without being reaped first, so that its id
    // stays its own for as long as a stop may signal it. Killed outright:
    // what it made is thrown away, and a SIGTERM would wait in the signal
    // mask it took over from a caller that blocks it (the local service
    // takes its signals on a thread of its own).
    std::mutex ending;
    bool ended = false;
    std::stop_callback stopping(stop, [&] {
        std::lock_guard lock(ending);
        if (!ended)
            ::kill(pid, SIGKILL);
    });
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(ending);
        ended = true;
    }
    return waitForProgram(pid);
}

} // namespace

bool Ffmpeg::available() { return runProgram({"ffmpeg", "-hide_banner", "-version"}, {}) == 0; }

std::expected<void, std::string> Ffmpeg::run(const std::vector<std::string>& arguments, std::stop_token stop) {
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    int status = runProgram(command, stop);
    const std::string made = arguments.empty() ? std::string() : arguments.back();
    if (stop.stop_requested())
        return std::unexpected("stopped making " + made);
    if (status < 0)
        return std::unexpected(std::string("cannot run ffmpeg"));
    if (status != 0)
        return std::unexpected("ffmpeg failed making " + made);
    return {};
}

std::expected<std::filesystem::path, std::string> Ffmpeg::hls(const std::vector<std::string>& source,
                                                              const std::filesystem::path& directory,
                                                              double segmentSeconds, std::stop_token stop) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec)
        return std::unexpected("cannot make " + directory.string() + ": " + ec.message());
    const auto playlist = directory / "index.m3u8";
    std::vector<std::string> arguments = source;
    arguments.insert(arguments.end(), {"-c:a", "aac", "-b:a", "64k", "-f", "hls", "-hls_time",
                                       std::to_string(segmentSeconds), "-hls_list_size", "0", "-hls_playlist_type",
                                       "vod", "-hls_segment_filename", (directory / "segment%03d.ts").string(),
                                       playlist.string()});
    if (auto made = run(arguments, stop); !made)
        return std::unexpected(made.error());
    return playlist;
}

} // namespace quoravel::devsupport
