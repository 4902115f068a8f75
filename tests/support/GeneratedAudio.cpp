/*
 * Makes tone audio for tests, either as a WAV assembled in memory or as segment files written by
 * ffmpeg. The bytes from sineWav go through writeFile to a path that hlsFromWav can then encode,
 * while toneSegments needs no input because ffmpeg synthesises its tone. No state is kept between
 * calls, and a failed write or ffmpeg run comes back as an error result.
 */
#include "support/GeneratedAudio.h"

#include "devsupport/Ffmpeg.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>

namespace quoravel::test {

namespace {

// Appends the low `bytes` bytes of `value`, lowest first, whatever the host's byte order: 16 in 2
// bytes gives 0x10 0x00. `bytes` is at most 4, since a shift by 32 or more is undefined here.
void putLE(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

} // namespace

std::string GeneratedAudio::sineWav(const Sine& sine) {
    const auto frames = static_cast<std::uint32_t>(std::llround(sine.seconds * sine.sampleRate));
    const auto channels = static_cast<std::uint32_t>(sine.channels);
    // Two bytes per sample: the default 3 s at 44100 Hz in mono is 132300 frames, so 264600 bytes.
    // The WAV size fields are 32 bits wide, which bounds the length.
    const std::uint32_t dataBytes = frames * channels * 2;
    std::string out;
    out.reserve(44 + dataBytes);
    out += "RIFF";
    // Counts what follows this field: the 44-byte header less its first 8 bytes, plus the samples.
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
        // Computed from `n` each time rather than summed, so rounding errors don't build up over a
        // long tone.
        const double phase = 2.0 * std::numbers::pi * sine.frequency * n / sine.sampleRate;
        // An amplitude of at most 1 keeps the sample within 16 bits.
        const auto sample = static_cast<std::int16_t>(std::lround(sine.amplitude * 32767.0 * std::sin(phase)));
        for (std::uint32_t c = 0; c < channels; ++c)
            putLE(out, static_cast<std::uint16_t>(sample), 2);
    }
    return out;
}

platform::Result<void> GeneratedAudio::writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check below also catches a write that fails only then.
    file.close();
    if (!file)
        return platform::makeError("GeneratedAudio", 1, "could not write " + path.string());
    return {};
}

bool GeneratedAudio::ffmpegAvailable() { return devsupport::Ffmpeg::available(); }

platform::Result<std::filesystem::path> GeneratedAudio::hlsFromWav(const std::filesystem::path& wav,
                                                                   const std::filesystem::path& directory,
                                                                   double segmentSeconds) {
    auto playlist = devsupport::Ffmpeg::hls({"-i", wav.string()}, directory, segmentSeconds);
    if (!playlist)
        return platform::makeError("GeneratedAudio", 3, "could not make the HLS rendition: " + playlist.error());
    return *playlist;
}

platform::Result<std::vector<GeneratedAudio::Segment>> GeneratedAudio::toneSegments(
    const std::filesystem::path& directory, int seconds, int segmentSeconds) {
    // This overload throws when the folder can't be made, rather than giving an error result.
    std::filesystem::create_directories(directory);
    const auto list = directory / "segments.csv";
    auto made = devsupport::Ffmpeg::run(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=" + std::to_string(seconds), "-c:a", "mp2",
         "-b:a", "32k", "-f", "segment", "-segment_time", std::to_string(segmentSeconds), "-segment_format", "mpegts", "-segment_list",
         list.string(), "-segment_list_type", "csv", (directory / "segment%04d.ts").string()});
    if (!made)
        return platform::makeError("GeneratedAudio", 4, "could not make the segments: " + made.error());
    std::vector<Segment> segments;
    std::ifstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        // "segment0000.ts,0.000000,1.008000"
        const auto comma = line.find(',');
        // Without a first comma, `comma + 1` wraps to 0; the search is harmless and the next check
        // skips the line.
        const auto second = line.find(',', comma + 1);
        if (comma == std::string::npos || second == std::string::npos)
            continue;
        // End less start: the line above gives 1.008 s.
        segments.push_back({line.substr(0, comma), std::stod(line.substr(second + 1)) -
                                                        std::stod(line.substr(comma + 1, second - comma - 1))});
    }
    return segments;
}

} // namespace quoravel::test
