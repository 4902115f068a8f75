#include "MediaMaker.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

extern char** environ;

namespace quoravel::localservice {

namespace {

bool run(const std::vector<std::string>& arguments, std::string& error) {
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // ffmpeg's chatter and any question it would ask stay out of our terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        error = "cannot start " + arguments[0];
        return false;
    }
    int exit = 0;
    while (waitpid(pid, &exit, 0) < 0)
        if (errno != EINTR) {
            error = "lost " + arguments[0];
            return false;
        }
    if (!WIFEXITED(exit) || WEXITSTATUS(exit) != 0) {
        error = arguments[0] + " failed making " + arguments.back();
        return false;
    }
    return true;
}

std::string audioInput(const Catalogue::Setwave& s) {
    // A gentle tone that swells every few seconds, or pink noise; loud
    // enough to hear, quiet enough not to hurt.
    if (s.audioSource == "noise")
        return "anoisesrc=color=pink:amplitude=0.15:sample_rate=44100:duration=" + std::to_string(s.seconds);
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "aevalsrc=0.2*sin(2*PI*%.2f*t)*(0.6+0.4*sin(2*PI*t/4)):s=44100:d=%ld",
                  s.frequency, s.seconds);
    return buffer;
}

} // namespace

std::filesystem::path MediaMaker::audioFile(long long id) const {
    return folder_ / "audio" / (std::to_string(id) + ".mp3");
}

std::filesystem::path MediaMaker::hlsFolder(long long id) const { return folder_ / "hls" / std::to_string(id); }

std::filesystem::path MediaMaker::picture(const std::string& colour) const {
    return folder_ / "pictures" / (colour.substr(1) + ".png");
}

bool MediaMaker::make(const Catalogue& catalogue, std::string& error) {
    std::error_code ec;
    for (const char* sub : {"audio", "hls", "pictures"})
        std::filesystem::create_directories(folder_ / sub, ec);
    for (const auto& s : catalogue.setwaves()) {
        auto mp3 = audioFile(s.id);
        auto mark = mp3;
        mark += ".done";
        if (!std::filesystem::exists(mark)) {
            if (!run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", audioInput(s), "-ac", "1", "-c:a",
                      "libmp3lame", "-b:a", "64k", mp3.string()},
                     error))
                return false;
            std::ofstream(mark) << "ok\n";
        }
        auto hls = hlsFolder(s.id);
        if (!std::filesystem::exists(hls / "done")) {
            std::filesystem::create_directories(hls, ec);
            if (!run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", audioInput(s), "-ac", "1", "-c:a", "aac",
                      "-b:a", "64k", "-f", "hls", "-hls_time", "10", "-hls_list_size", "0", "-hls_playlist_type",
                      "vod", "-hls_segment_filename", (hls / "segment%03d.ts").string(), (hls / "index.m3u8").string()},
                     error))
                return false;
            std::ofstream(hls / "done") << "ok\n";
        }
    }
    std::vector<std::string> colours;
    for (const auto& s : catalogue.setwaves())
        colours.push_back(s.color);
    for (const auto& u : catalogue.users())
        colours.push_back(u.color);
    for (const auto& colour : colours) {
        auto png = picture(colour);
        if (std::filesystem::exists(png))
            continue;
        // A soft vertical gradient of the colour, so it reads as artwork.
        std::string source = "color=c=0x" + colour.substr(1) + ":s=640x640:d=1";
        auto partial = png;
        partial += ".partial.png";
        if (!run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", source, "-vf",
                  "format=rgb24,geq=r='r(X,Y)*(1-Y/1280)':g='g(X,Y)*(1-Y/1280)':b='b(X,Y)*(1-Y/1280)'", "-frames:v", "1",
                  partial.string()},
                 error))
            return false;
        std::filesystem::rename(partial, png, ec);
    }
    return true;
}

} // namespace quoravel::localservice
