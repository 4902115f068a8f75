#include "records/Pictures.h"

#include "records/FieldReader.h"
#include "records/JsonKeys.h"
#include "records/ImageFetching.h"
#include "records/PictureCache.h"

namespace quoravel {

std::optional<Pictures> Pictures::readMember(FieldReader& in, const std::optional<std::string>& key) {
    const auto* value = in.requiredValue(JsonKeys::pictures);
    if (!value)
        return std::nullopt;
    RecordExtras owner;
    owner.key = key;
    auto read = fromJson(*value, owner);
    if (!read) {
        in.fail(read.error());
        return std::nullopt;
    }
    return std::move(*read);
}

platform::Result<Pictures> Pictures::fromJson(const nlohmann::json& json, const RecordExtras& extras) {
    FieldReader in(json);
    Pictures pictures;
    std::array<std::string, 8> texts;
    std::size_t total = 0;
    for (auto size : allPictureSizes) {
        std::string name(rawValue(size));
        auto& text = texts[static_cast<int>(size)];
        text = in.requiredText(name.c_str());
        total += text.size();
    }
    if (total > UINT32_MAX)
        in.fail(JsonKeys::pictures, "too long");
    if (!extras.key)
        in.fail("Key", "owner key missing from extras");
    if (!in.ok())
        return in.failure();
    pictures.texts_.reserve(total);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        pictures.texts_ += texts[i];
        pictures.ends_[i] = static_cast<std::uint32_t>(pictures.texts_.size());
    }
    pictures.key_ = *extras.key;
    return pictures;
}

nlohmann::json Pictures::jsonObject() const {
    // Every size is written with the text it was read from, parsed or not,
    // since the reader requires all of them.
    nlohmann::json out = nlohmann::json::object();
    for (auto size : allPictureSizes)
        out[std::string(rawValue(size))] = std::string(text(size));
    return out;
}

std::string_view Pictures::text(Size size) const {
    const auto i = static_cast<std::size_t>(size);
    const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(texts_).substr(begin, ends_[i] - begin);
}

std::optional<platform::Url> Pictures::urlForSize(Size size) const { return platform::Url::parse(text(size)); }

Pictures::Size Pictures::sizeForWidth(int width) {
    for (auto size : allPictureSizes)
        if (pictureWidth(size) > width)
            return size;
    return Size::S640;
}

void Pictures::loadImage(Size size, ImageFetching& fetcher, std::shared_ptr<PictureCache> cache,
                         ImageCompletion completion) const {
    auto url = urlForSize(size);
    if (!url)
        return;
    if (auto image = cache ? cache->cachedPicture(size, key_) : nullptr) {
        if (completion)
            completion(image);
        return;
    }
    fetcher.fetchImage(*url, [size, key = key_, cache, completion = std::move(completion)](
                                 std::shared_ptr<platform::Image> image) {
        if (!image)
            return;
        if (cache)
            storeFetchedImage(image, size, key, *cache, completion);
        else if (completion)
            completion(image);
    });
}

void Pictures::loadImageForWidth(int width, ImageFetching& fetcher, std::shared_ptr<PictureCache> cache,
                                 ImageCompletion completion) const {
    loadImage(sizeForWidth(width), fetcher, std::move(cache), std::move(completion));
}

void Pictures::storeFetchedImage(const std::shared_ptr<platform::Image>& image, Size size, const std::string& key,
                                 PictureCache& cache, const ImageCompletion& completion) {
    cache.savePicture(image, size, key);
    if (completion)
        completion(image);
}

} // namespace quoravel
