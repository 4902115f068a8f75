#pragma once

#include "platform/foundation/Error.h"
#include "support/GeneratedAudio.h"
#include "support/TempDirectory.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quoravel::test {

// A tone's one-second segments (GeneratedAudio::oneSecondSegments), with
// their lengths and bytes, and the VOD playlists that name them.
struct OneSecondShow {
    struct Segment {
        std::string name;
        double seconds = 0;
        std::string bytes;
    };
    std::vector<Segment> segments;

    // Made under `directory` (needs ffmpeg).
    static platform::Result<OneSecondShow> make(const std::filesystem::path& directory, int seconds) {
        auto made = GeneratedAudio::oneSecondSegments(directory, seconds);
        if (!made)
            return std::unexpected(made.error());
        OneSecondShow show;
        for (const auto& segment : *made)
            show.segments.push_back({segment.name, segment.seconds, readFile(directory / segment.name)});
        return show;
    }

    // The playlist naming segment `i` as `uri(i)`, with `before(i)`, when
    // given, put before its EXTINF.
    std::string playlist(const std::function<std::string(std::size_t)>& uri,
                         const std::function<std::string(std::size_t)>& before = {}) const {
        std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
        for (std::size_t i = 0; i < segments.size(); ++i)
            text += (before ? before(i) : std::string()) + "#EXTINF:" + std::to_string(segments[i].seconds) + ",\n" +
                    uri(i) + "\n";
        return text + "#EXT-X-ENDLIST\n";
    }
};

} // namespace quoravel::test
