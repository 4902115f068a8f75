#pragma once

#include "Catalogue.h"

#include <filesystem>
#include <stop_token>
#include <string>

namespace quoravel::localservice {

// Makes the catalogue's audio and pictures with ffmpeg into the data folder:
// per setwave an MP3 file, an HLS playlist with its segments, and a square
// picture in the setwave's colour; per user a picture too. What is already
// there (with its completion mark) is kept, so only the first start pays.
// Runs ffmpeg directly (no shell) with arguments made from checked catalogue
// values, as many runs side by side as there are processors, the longest
// first. Each file or folder is made under a name of its own and renamed
// into place once whole, so that no file already there is ever written
// through: a test's copy of shared media may be a clone of it, and a start
// stopped halfway leaves only what it finished. `make` blocks; the rest is
// any thread.
class MediaMaker {
public:
    explicit MediaMaker(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Whether everything the catalogue needs is there already.
    bool complete(const Catalogue& catalogue) const;

    // Gives false with an error text when ffmpeg fails or is missing, or
    // when `stop` was asked (which ends the ffmpeg runs under way).
    bool make(const Catalogue& catalogue, std::string& error, std::stop_token stop = {});

    std::filesystem::path audioFile(long long id) const;
    std::filesystem::path hlsFolder(long long id) const;
    std::filesystem::path picture(const std::string& colour) const;

private:
    std::filesystem::path folder_;
};

} // namespace quoravel::localservice
