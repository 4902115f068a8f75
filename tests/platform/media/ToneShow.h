#pragma once

#include "platform/foundation/Error.h"
#include "support/GeneratedAudio.h"
#include "support/TempDirectory.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quoravel::test {

// A tone's segments (GeneratedAudio::toneSegments), with their lengths and
// bytes, and the VOD playlists that name them.
struct ToneShow {
    struct Segment {
        std::string name;
        double seconds = 0;
        std::string bytes;
    };
    std::vector<Segment> segments;

    // Made under `directory` (needs ffmpeg).
    static platform::Result<ToneShow> make(const std::filesystem::path& directory, int seconds,
                                           int segmentSeconds = 1) {
        auto made = GeneratedAudio::toneSegments(directory, seconds, segmentSeconds);
        if (!made)
            return std::unexpected(made.error());
        ToneShow show;
        for (const auto& segment : *made)
            show.segments.push_back({segment.name, segment.seconds, readFile(directory / segment.name)});
        return show;
    }

    // The playlist naming segment `i` as `uri(i)`, with `before(i)`, when
    // given, put before its EXTINF.
    std::string playlist(const std::function<std::string(std::size_t)>& uri,
                         const std::function<std::string(std::size_t)>& before = {}) const {
        double longest = 0;
        for (const auto& segment : segments)
            longest = std::max(longest, segment.seconds);
        std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" +
                           std::to_string(static_cast<int>(std::ceil(longest))) + "\n#EXT-X-PLAYLIST-TYPE:VOD\n";
        for (std::size_t i = 0; i < segments.size(); ++i)
            text += (before ? before(i) : std::string()) + "#EXTINF:" + std::to_string(segments[i].seconds) + ",\n" +
                    uri(i) + "\n";
        return text + "#EXT-X-ENDLIST\n";
    }
};

} // namespace quoravel::test
