/*
 * Turns JPEG or PNG bytes into tightly packed RGBA pixels and back. Decoding picks a codec by the
 * leading bytes, reads the header, checks the dimensions, and only then allocates and
 * decompresses. Both decoders end in fromRgba, which checks the size again and is where an Image
 * gets its contents, so the encoders can rely on a buffer that matches width and height. Failures
 * come back as errors in the Image domain.
 */
#include "platform/graphics/Image.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace quoravel::platform {

namespace {

Error imageError(long code, std::string text) { return Error(Image::errorDomain, code, std::move(text)); }

// The length test must come first, because png_sig_cmp reads eight bytes.
bool isPng(std::string_view bytes) {
    return bytes.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) == 0;
}

bool isJpeg(std::string_view bytes) {
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

Result<Image> decodeJpeg(std::string_view bytes) {
    // The handle is destroyed on every return path, including the error returns below.
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    if (!handle)
        return std::unexpected(imageError(Image::notAnImage, "JPEG decoder unavailable"));
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // Reads the header only, so the dimensions are known before memory is committed to them.
    if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(bytes.size()), &width, &height,
                            &subsampling, &colorspace) != 0)
        return std::unexpected(imageError(Image::notAnImage, "not a JPEG"));
    if (width <= 0 || height <= 0 || width > Image::maxDimension || height > Image::maxDimension)
        return std::unexpected(imageError(Image::tooLarge, "JPEG dimensions out of range"));
    // Four bytes per pixel: the largest picture allowed, 16384 by 16384, takes 1,073,741,824
    // bytes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    // The 0 after the width is the row pitch and means rows without padding, the layout fromRgba
    // expects.
    if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(bytes.size()), pixels.data(), width, 0, height,
                      TJPF_RGBA, 0) != 0)
        return std::unexpected(imageError(Image::notAnImage, "broken JPEG"));
    return Image::fromRgba(width, height, std::move(pixels));
}

Result<Image> decodePng(std::string_view bytes) {
    png_image image;
    // libpng's simplified interface requires a zeroed structure with its version set before the
    // first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return std::unexpected(imageError(Image::notAnImage, "not a PNG"));
    if (image.width == 0 || image.height == 0 || image.width > Image::maxDimension ||
        image.height > Image::maxDimension) {
        // After a successful begin, libpng holds reading state inside the structure; leaving
        // without finishing the read has to free it.
        png_image_free(&image);
        return std::unexpected(imageError(Image::tooLarge, "PNG dimensions out of range"));
    }
    // Has to be set before PNG_IMAGE_SIZE, which computes the buffer size from it. It also makes
    // libpng convert grey, palette and 16-bit pictures to 8-bit RGBA.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::unexpected(imageError(Image::notAnImage, "broken PNG"));
    }
    return Image::fromRgba(static_cast<int>(image.width), static_cast<int>(image.height), std::move(pixels));
}

} // namespace

// Takes the buffer over by move. One of the wrong length is refused, not padded or cut: 2 by 3
// pixels need exactly 24 bytes.
Result<Image> Image::fromRgba(int width, int height, std::vector<std::uint8_t> pixels) {
    if (width <= 0 || height <= 0 || width > maxDimension || height > maxDimension)
        return std::unexpected(imageError(tooLarge, "image dimensions out of range"));
    if (pixels.size() != static_cast<std::size_t>(width) * height * 4)
        return std::unexpected(imageError(notAnImage, "pixel buffer does not match the dimensions"));
    Image image;
    image.width_ = width;
    image.height_ = height;
    image.pixels_ = std::move(pixels);
    return image;
}

Result<Image> Image::decode(std::string_view bytes) {
    if (isJpeg(bytes))
        return decodeJpeg(bytes);
    if (isPng(bytes))
        return decodePng(bytes);
    return std::unexpected(imageError(notAnImage, "neither JPEG nor PNG"));
}

Result<std::string> Image::jpegData(double quality) const {
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
    if (!handle)
        return std::unexpected(imageError(encodingFailed, "JPEG encoder unavailable"));
    // Maps 0...1 to libjpeg-turbo's 1...100: 0.85 becomes 85 and 1.7 becomes 100. A quality of 0
    // is raised to 1, the lowest the library takes.
    int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0));
    q = std::max(q, 1);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null output pointer the library allocates the buffer itself, so tjFree has to release
    // it on both paths. JPEG has no alpha channel, so transparency is lost.
    if (tjCompress2(handle.get(), pixels_.data(), width_, 0, height_, TJPF_RGBA, &out, &size, TJSAMP_420, q, 0) !=
        0) {
        tjFree(out);
        return std::unexpected(imageError(encodingFailed, "JPEG encoding failed"));
    }
    std::string bytes(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    return bytes;
}

Result<std::string> Image::pngData() const {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width_);
    image.height = static_cast<png_uint_32>(height_);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // A first pass without an output buffer only measures the encoded size; the second pass below
    // writes into a string of that size.
    if (!png_image_write_get_memory_size(image, size, 0, pixels_.data(), 0, nullptr))
        return std::unexpected(imageError(encodingFailed, "PNG encoding failed"));
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels_.data(), 0, nullptr))
        return std::unexpected(imageError(encodingFailed, "PNG encoding failed"));
    bytes.resize(size);
    return bytes;
}

} // namespace quoravel::platform
