#pragma once

#include "platform/foundation/Error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quoravel::platform {

// A decoded picture: 8-bit RGBA pixels, row after row. Decoding takes JPEG
// (libjpeg-turbo) or PNG (libpng), told apart by their signatures; encoding
// writes JPEG or PNG. The dimensions of untrusted input are checked before any
// pixel buffer is allocated. An immutable value once made; any thread.
class Image {
public:
    static constexpr const char* errorDomain = "com.quoravel.platform.Image";
    static constexpr long notAnImage = 1;
    static constexpr long tooLarge = 2;
    static constexpr long encodingFailed = 3;
    // Wider or taller than this is refused before decoding.
    static constexpr int maxDimension = 16384;

    // Pixels must hold width * height * 4 bytes.
    static Result<Image> fromRgba(int width, int height, std::vector<std::uint8_t> pixels);
    static Result<Image> decode(std::string_view bytes);

    // quality in 0...1, as the phone OS takes it.
    Result<std::string> jpegData(double quality) const;
    Result<std::string> pngData() const;

    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<std::uint8_t>& rgba() const { return pixels_; }

private:
    Image() = default;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> pixels_;
};

} // namespace quoravel::platform
