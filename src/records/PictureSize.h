#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quoravel {

// The sizes in which a record's picture exists, smallest first; the raw value
// is the JSON key and the cache file's stem.
enum class PictureSize { Small, Thumbnail, MediumMobile, Medium, Large, S320, ExtraLarge, S640 };

inline constexpr std::array<PictureSize, 8> allPictureSizes = {
    PictureSize::Small, PictureSize::Thumbnail, PictureSize::MediumMobile, PictureSize::Medium,
    PictureSize::Large, PictureSize::S320,      PictureSize::ExtraLarge,   PictureSize::S640};

constexpr std::string_view rawValue(PictureSize size) {
    constexpr std::string_view raw[] = {"small", "thumbnail", "medium_mobile", "medium",
                                        "large", "320wx320h", "extra_large",   "640wx640h"};
    return raw[static_cast<int>(size)];
}

// Width in pixels; "extra_large" is 479, not 480, so that 479 already asks for 640.
constexpr int pictureWidth(PictureSize size) {
    constexpr int widths[] = {25, 50, 80, 100, 300, 320, 479, 640};
    return widths[static_cast<int>(size)];
}

constexpr std::optional<PictureSize> pictureSizeFromRaw(std::string_view raw) {
    for (auto size : allPictureSizes)
        if (rawValue(size) == raw)
            return size;
    return std::nullopt;
}

} // namespace quoravel
