#pragma once

#include "platform/foundation/Error.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quoravel::test {

// Audio the tests make themselves: a sine tone as 16-bit PCM WAV (the same
// arguments give the same bytes) and, when ffmpeg is installed, an HLS
// rendition of a WAV file. Any thread; writes only where it is told.
class GeneratedAudio {
public:
    struct Sine {
        double seconds = 3.0;
        double frequency = 440.0;
        int sampleRate = 44100;
        int channels = 1;
        double amplitude = 0.5;
    };

    static std::string sineWav(const Sine& sine);
    static std::string sineWav() { return sineWav(Sine{}); }
    static platform::Result<void> writeFile(const std::filesystem::path& path, const std::string& bytes);

    static bool ffmpegAvailable();
    // Encodes `wav` as AAC in MPEG-TS segments of about `segmentSeconds`
    // under `directory`; returns the path of the VOD playlist "index.m3u8".
    static platform::Result<std::filesystem::path> hlsFromWav(const std::filesystem::path& wav,
                                                              const std::filesystem::path& directory,
                                                              double segmentSeconds = 1.0);
    // A 440 Hz tone `seconds` long as MP2 in MPEG-TS segments of about
    // `segmentSeconds` (made in a moment, where AAC takes long; an hour in
    // 4-second segments takes seconds), "segment0000.ts" on, under
    // `directory`; the segments in order, each with its length.
    struct Segment {
        std::string name;
        double seconds = 0;
    };
    static platform::Result<std::vector<Segment>> toneSegments(const std::filesystem::path& directory, int seconds,
                                                               int segmentSeconds);
    static platform::Result<std::vector<Segment>> oneSecondSegments(const std::filesystem::path& directory,
                                                                    int seconds) {
        return toneSegments(directory, seconds, 1);
    }
};

} // namespace quoravel::test
