#pragma once

#include "records/PictureSize.h"
#include "records/RecordExtras.h"
#include "platform/foundation/Url.h"

#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quoravel {

namespace platform {
class Image;
}
class ImageFetching;
class PictureCache;

// The picture of a setwave or user in its eight sizes, each at its own URL,
// and the key of the record that owns them. Value type, made by its owner's
// reader; main thread only.
class FieldReader;

class Pictures {
public:
    using Size = PictureSize;

    // Every size member is required text; `extras.key` ("Key") is required.
    static platform::Result<Pictures> fromJson(const nlohmann::json& json, const RecordExtras& extras);
    // The required "pictures" member of the record `in` reads, owned by the
    // record's `key`; a failure is recorded on `in` and gives none.
    static std::optional<Pictures> readMember(FieldReader& in, const std::optional<std::string>& key);
    nlohmann::json jsonObject() const;

    std::optional<platform::Url> urlForSize(Size size) const;
    // The smallest size wider than `width`, else the largest.
    static Size sizeForWidth(int width);
    const std::string& key() const { return key_; }

    using ImageCompletion = std::function<void(std::shared_ptr<platform::Image>)>;
    // From `cache` when it holds the size (the completion runs before this
    // returns), else through `fetcher`, saving the image in `cache` (when
    // there is one) before the completion runs. Without a URL for the size, or when the fetch fails,
    // the completion never runs.
    void loadImage(Size size, ImageFetching& fetcher, std::shared_ptr<PictureCache> cache,
                   ImageCompletion completion = {}) const;
    void loadImageForWidth(int width, ImageFetching& fetcher, std::shared_ptr<PictureCache> cache,
                           ImageCompletion completion = {}) const;
    static void storeFetchedImage(const std::shared_ptr<platform::Image>& image, Size size, const std::string& key,
                                  PictureCache& cache, const ImageCompletion& completion);

private:
    std::string_view text(Size size) const;

    // The eight texts end to end, in size order, and where each ends: one
    // allocation instead of eight, since most sizes are never asked for.
    std::string texts_;
    std::array<std::uint32_t, 8> ends_{};
    std::string key_;
};

} // namespace quoravel
