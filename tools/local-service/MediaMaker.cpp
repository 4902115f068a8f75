#include "MediaMaker.h"

#include "devsupport/Ffmpeg.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <functional>
#include <mutex>
#include <sched.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quoravel::localservice {

namespace {

using Made = std::expected<void, std::string>;

std::string audioInput(const Catalogue::Setwave& s) {
    // A gentle tone that swells every four seconds, or pink noise; loud
    // enough to hear, quiet enough not to hurt. The tone is a sine (made at
    // an eighth of full scale, raised to 0.2) whose level a tremolo moves
    // between a fifth and the whole of it. Both read tables: the same tone
    // as an expression evaluated at every sample took eight times as long
    // (31 s of a processor for three quarters of an hour, against 4).
    if (s.audioSource == "noise")
        return "anoisesrc=color=pink:amplitude=0.15:sample_rate=44100:duration=" + std::to_string(s.seconds);
    char buffer[160];
    std::snprintf(buffer, sizeof buffer,
                  "sine=frequency=%.2f:sample_rate=44100:duration=%ld,volume=1.6,tremolo=f=0.25:d=0.8", s.frequency,
                  s.seconds);
    return buffer;
}

constexpr const char* kPartialPrefix = ".partial-";

// Where a file or folder is made before it is renamed into place: beside
// it, under a name that says which process makes it.
std::filesystem::path partialOf(const std::filesystem::path& target) {
    return target.parent_path() / (kPartialPrefix + std::to_string(::getpid()) + "-" + target.filename().string());
}

// What a start that ended halfway left half made: the partial files and
// folders of processes that are gone.
void removeLeftovers(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kPartialPrefix, 0) != 0)
            continue;
        const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + std::char_traits<char>::length(kPartialPrefix)));
        if (owner > 0 && (::kill(owner, 0) == 0 || errno != ESRCH))
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

Made renamed(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec)
        return std::unexpected("cannot put " + to.string() + " in place: " + ec.message());
    return {};
}

// A mark that what it names is whole.
Made marked(const std::filesystem::path& mark) {
    auto partial = partialOf(mark);
    std::ofstream(partial) << "ok\n";
    return renamed(partial, mark);
}

std::filesystem::path markOf(const std::filesystem::path& mp3) {
    auto mark = mp3;
    mark += ".done";
    return mark;
}

std::set<std::string> colours(const Catalogue& catalogue) {
    std::set<std::string> all;
    for (const auto& s : catalogue.setwaves())
        all.insert(s.color);
    for (const auto& u : catalogue.users())
        all.insert(u.color);
    return all;
}

struct Job {
    // Seconds of audio: the longest are started first, so that none of
    // them starts last and runs on alone.
    long seconds = 0;
    std::function<Made(std::stop_token)> run;
};

// Runs `jobs` side by side, the longest first; the first failure stops the
// rest and is the one told.
bool runSideBySide(std::vector<Job> jobs, std::string& error, std::stop_token stop) {
    if (jobs.empty())
        return true;
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.seconds > b.seconds; });
    std::stop_source stopping;
    std::stop_callback forwarded(stop, [&stopping] { stopping.request_stop(); });
    std::mutex failing;
    std::string failure;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; !stopping.stop_requested() && (i = next++) < jobs.size();) {
            auto made = jobs[i].run(stopping.get_token());
            if (!made) {
                std::lock_guard lock(failing);
                if (failure.empty())
                    failure = made.error();
                stopping.request_stop();
            }
        }
    };
    // Each worker mostly waits on its ffmpeg, which takes one processor: as
    // many as this process may run on (a container's share, not the
    // machine's count).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int processors = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                               ? CPU_COUNT(&allowed)
                               : static_cast<int>(std::thread::hardware_concurrency());
    const std::size_t workers = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(processors, 1)), 1, jobs.size());
    {
        std::vector<std::jthread> running;
        for (std::size_t i = 0; i < workers; ++i)
            running.emplace_back(work);
    }
    if (failure.empty() && stopping.stop_requested())
        failure = "stopped before the media were made";
    error = failure;
    return failure.empty();
}

} // namespace

std::filesystem::path MediaMaker::audioFile(long long id) const {
    return folder_ / "audio" / (std::to_string(id) + ".mp3");
}

std::filesystem::path MediaMaker::hlsFolder(long long id) const { return folder_ / "hls" / std::to_string(id); }

std::filesystem::path MediaMaker::picture(const std::string& colour) const {
    return folder_ / "pictures" / (colour.substr(1) + ".png");
}

bool MediaMaker::complete(const Catalogue& catalogue) const {
    std::error_code ec;
    for (const auto& s : catalogue.setwaves())
        if (!std::filesystem::exists(markOf(audioFile(s.id)), ec) ||
            !std::filesystem::exists(hlsFolder(s.id) / "done", ec))
            return false;
    for (const auto& colour : colours(catalogue))
        if (!std::filesystem::exists(picture(colour), ec))
            return false;
    return true;
}

bool MediaMaker::make(const Catalogue& catalogue, std::string& error, std::stop_token stop) {
    std::error_code ec;
    for (const char* sub : {"audio", "hls", "pictures"}) {
        std::filesystem::create_directories(folder_ / sub, ec);
        removeLeftovers(folder_ / sub);
    }
    std::vector<Job> jobs;
    for (const auto& s : catalogue.setwaves()) {
        // The HLS copy first of the two: its encoder is the slower.
        if (!std::filesystem::exists(hlsFolder(s.id) / "done", ec))
            jobs.push_back({s.seconds, [this, &s](std::stop_token stop) -> Made {
                                const auto hls = hlsFolder(s.id);
                                const auto partial = partialOf(hls);
                                std::error_code ignored;
                                std::filesystem::remove_all(partial, ignored);
                                auto made = devsupport::Ffmpeg::hls({"-f", "lavfi", "-i", audioInput(s), "-ac", "1"},
                                                                    partial, 10, stop);
                                if (!made)
                                    return std::unexpected(made.error());
                                if (auto mark = marked(partial / "done"); !mark)
                                    return mark;
                                // One an older version left without its mark.
                                std::filesystem::remove_all(hls, ignored);
                                return renamed(partial, hls);
                            }});
        if (!std::filesystem::exists(markOf(audioFile(s.id)), ec))
            jobs.push_back({s.seconds, [this, &s](std::stop_token stop) -> Made {
                                const auto mp3 = audioFile(s.id);
                                const auto partial = partialOf(mp3);
                                if (auto made = devsupport::Ffmpeg::run({"-f", "lavfi", "-i", audioInput(s), "-ac", "1",
                                                                         "-c:a", "libmp3lame", "-b:a", "64k",
                                                                         partial.string()},
                                                                        stop);
                                    !made)
                                    return made;
                                if (auto placed = renamed(partial, mp3); !placed)
                                    return placed;
                                return marked(markOf(mp3));
                            }});
    }
    for (const auto& colour : colours(catalogue)) {
        if (std::filesystem::exists(picture(colour), ec))
            continue;
        jobs.push_back({0, [this, colour](std::stop_token stop) -> Made {
                            const auto png = picture(colour);
                            const auto partial = partialOf(png);
                            // A soft vertical gradient of the colour, so it reads as artwork.
                            const std::string source = "color=c=0x" + colour.substr(1) + ":s=640x640:d=1";
                            if (auto made = devsupport::Ffmpeg::run(
                                    {"-f", "lavfi", "-i", source, "-vf",
                                     "format=rgb24,geq=r='r(X,Y)*(1-Y/1280)':g='g(X,Y)*(1-Y/1280)':b='b(X,Y)*(1-Y/"
                                     "1280)'",
                                     "-frames:v", "1", partial.string()},
                                    stop);
                                !made)
                                return made;
                            return renamed(partial, png);
                        }});
    }
    return runSideBySide(std::move(jobs), error, stop);
}

} // namespace quoravel::localservice
