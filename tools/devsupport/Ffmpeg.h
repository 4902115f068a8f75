#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace quoravel::devsupport {

// Makes media with the ffmpeg on PATH, started directly with an argument
// vector (never through a shell), its standard streams on /dev/null so it
// neither asks nor chatters. Any thread; every call blocks until ffmpeg ends.
// A stop asked through `stop` (from another thread) kills the ffmpeg run under
// way, and the call then fails.
class Ffmpeg {
public:
    static bool available();

    // Runs ffmpeg with `arguments` after its quiet, non-interactive,
    // overwriting options. An error text when it cannot start, fails or was
    // stopped.
    static std::expected<void, std::string> run(const std::vector<std::string>& arguments, std::stop_token stop = {});

    // An HLS VOD rendition as AAC at 64 kb/s in MPEG-TS segments of about
    // `segmentSeconds` under `directory` (made when missing). `source` is
    // what precedes the encoding options: an input ("-i", file) or a
    // generated one ("-f", "lavfi", "-i", graph), with any channel options.
    // Gives the playlist, `directory`/"index.m3u8".
    static std::expected<std::filesystem::path, std::string> hls(const std::vector<std::string>& source,
                                                                 const std::filesystem::path& directory,
                                                                 double segmentSeconds, std::stop_token stop = {});
};

} // namespace quoravel::devsupport
