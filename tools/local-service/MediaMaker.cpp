#include "MediaMaker.h"

#include "devsupport/Ffmpeg.h"

#include <cstdio>
#include <fstream>
#include <vector>

namespace quoravel::localservice {

namespace {

bool run(const std::vector<std::string>& arguments, std::string& error) {
    auto ran = devsupport::Ffmpeg::run(arguments);
    if (!ran)
        error = ran.error();
    return ran.has_value();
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
            if (!run({"-f", "lavfi", "-i", audioInput(s), "-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k", mp3.string()},
                     error))
                return false;
            std::ofstream(mark) << "ok\n";
        }
        auto hls = hlsFolder(s.id);
        if (!std::filesystem::exists(hls / "done")) {
            auto made = devsupport::Ffmpeg::hls({"-f", "lavfi", "-i", audioInput(s), "-ac", "1"}, hls, 10);
            if (!made) {
                error = made.error();
                return false;
            }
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
        if (!run({"-f", "lavfi", "-i", source, "-vf",
                  "format=rgb24,geq=r='r(X,Y)*(1-Y/1280)':g='g(X,Y)*(1-Y/1280)':b='b(X,Y)*(1-Y/1280)'", "-frames:v", "1",
                  partial.string()},
                 error))
            return false;
        std::filesystem::rename(partial, png, ec);
    }
    return true;
}

} // namespace quoravel::localservice
