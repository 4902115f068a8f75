#include "devsupport/Ffmpeg.h"

#include "devsupport/ChildProcess.h"

namespace quoravel::devsupport {

namespace {

int runProgram(const std::vector<std::string>& arguments) {
    pid_t pid = startProgram(arguments);
    return pid < 0 ? -1 : waitForProgram(pid);
}

} // namespace

bool Ffmpeg::available() { return runProgram({"ffmpeg", "-hide_banner", "-version"}) == 0; }

std::expected<void, std::string> Ffmpeg::run(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    int status = runProgram(command);
    if (status < 0)
        return std::unexpected(std::string("cannot run ffmpeg"));
    if (status != 0)
        return std::unexpected("ffmpeg failed making " + (arguments.empty() ? std::string() : arguments.back()));
    return {};
}

std::expected<std::filesystem::path, std::string> Ffmpeg::hls(const std::vector<std::string>& source,
                                                              const std::filesystem::path& directory,
                                                              double segmentSeconds) {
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
    if (auto made = run(arguments); !made)
        return std::unexpected(made.error());
    return playlist;
}

} // namespace quoravel::devsupport
