#pragma once

#include "Catalogue.h"

#include <filesystem>
#include <string>

namespace quoravel::localservice {

// Makes the catalogue's audio and pictures with ffmpeg into the data folder:
// per setwave an MP3 file, an HLS playlist with its segments, and a square
// picture in the setwave's colour; per user a picture too. What is already
// there (with its completion mark) is kept, so only the first start pays.
// Runs ffmpeg directly (no shell) with arguments made from checked catalogue
// values. Blocks; called once at start, before serving.
class MediaMaker {
public:
    explicit MediaMaker(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Gives false with an error text when ffmpeg fails or is missing.
    bool make(const Catalogue& catalogue, std::string& error);

    std::filesystem::path audioFile(long long id) const;
    std::filesystem::path hlsFolder(long long id) const;
    std::filesystem::path picture(const std::string& colour) const;

private:
    std::filesystem::path folder_;
};

} // namespace quoravel::localservice
