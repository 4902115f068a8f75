#include "support/GeneratedAudio.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quoravel::test {

namespace {

void putLE(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Runs a program with its arguments (no shell), output discarded; returns its
// exit status, or -1 when it could not run.
int runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::string GeneratedAudio::sineWav(const Sine& sine) {
    const auto frames = static_cast<std::uint32_t>(std::llround(sine.seconds * sine.sampleRate));
    const auto channels = static_cast<std::uint32_t>(sine.channels);
    const std::uint32_t dataBytes = frames * channels * 2;
    std::string out;
    out.reserve(44 + dataBytes);
    out += "RIFF";
    putLE(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    putLE(out, 16, 4);
    putLE(out, 1, 2); // PCM
    putLE(out, channels, 2);
    putLE(out, static_cast<std::uint32_t>(sine.sampleRate), 4);
    putLE(out, static_cast<std::uint32_t>(sine.sampleRate) * channels * 2, 4);
    putLE(out, channels * 2, 2);
    putLE(out, 16, 2);
    out += "data";
    putLE(out, dataBytes, 4);
    for (std::uint32_t n = 0; n < frames; ++n) {
        const double phase = 2.0 * std::numbers::pi * sine.frequency * n / sine.sampleRate;
        const auto sample = static_cast<std::int16_t>(std::lround(sine.amplitude * 32767.0 * std::sin(phase)));
        for (std::uint32_t c = 0; c < channels; ++c)
            putLE(out, static_cast<std::uint16_t>(sample), 2);
    }
    return out;
}

platform::Result<void> GeneratedAudio::writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file)
        return platform::makeError("GeneratedAudio", 1, "could not write " + path.string());
    return {};
}

bool GeneratedAudio::ffmpegAvailable() { return runProgram({"ffmpeg", "-hide_banner", "-version"}) == 0; }

platform::Result<std::filesystem::path> GeneratedAudio::hlsFromWav(const std::filesystem::path& wav,
                                                                   const std::filesystem::path& directory,
                                                                   double segmentSeconds) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec)
        return platform::makeError("GeneratedAudio", 2, "could not make " + directory.string());
    const auto playlist = directory / "index.m3u8";
    int status = runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", wav.string(),
                             "-c:a", "aac", "-b:a", "64k", "-f", "hls", "-hls_time", std::to_string(segmentSeconds),
                             "-hls_list_size", "0", "-hls_playlist_type", "vod", "-hls_segment_filename",
                             (directory / "segment%03d.ts").string(), playlist.string()});
    if (status != 0)
        return platform::makeError("GeneratedAudio", 3, "ffmpeg could not make the HLS rendition");
    return playlist;
}

} // namespace quoravel::test
