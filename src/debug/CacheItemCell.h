#pragma once

#include "platform/ui/scroll/TableViewCell.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quoravel {

class CacheItemDataView;
class ImageFetching;
class Setwave;

namespace platform::ui {
class ImageView;
class Label;
} // namespace platform::ui

// One cached item of the cache inspector: its setwave's title and uploader,
// the key, the downloaded and total size, an "IN MEMORY" mark while segments
// are open, and a drawing of each segment's downloaded part. Main thread only.
class CacheItemCell : public platform::ui::TableViewCell {
public:
    CacheItemCell(std::weak_ptr<ImageFetching> imageFetcher, const std::string& reuseIdentifier);

    const std::optional<std::string>& key() const { return key_; }
    void setKey(std::optional<std::string> key);
    const std::pair<std::int64_t, std::int64_t>& bytes() const { return bytes_; }
    void setBytes(std::int64_t downloaded, std::int64_t totalSize);
    bool inMemory() const { return inMemory_; }
    void setInMemory(bool inMemory);

    // Only for the setwave of the cell's current key.
    void populateWithSetwave(const Setwave& setwave);
    // The taller of the artwork and the text column, then the drawing.
    double heightThatFits(double width) const override;

    const std::shared_ptr<platform::ui::ImageView>& setwaveArtwork() const { return setwaveArtwork_; }
    const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::ui::Label>& uploaderLabel() const { return uploaderLabel_; }
    const std::shared_ptr<platform::ui::Label>& keyLabel() const { return keyLabel_; }
    const std::shared_ptr<platform::ui::Label>& sizeLabel() const { return sizeLabel_; }
    const std::shared_ptr<platform::ui::Label>& inMemoryLabel() const { return inMemoryLabel_; }
    const std::shared_ptr<CacheItemDataView>& cacheItemDataView() const { return cacheItemDataView_; }

    // Megabytes of 2^20 bytes rounded to one decimal, in single precision.
    static float roundedMegabytes(std::int64_t bytes);
    // A single-precision number in the screens' form: "%g", with ".0" added
    // when there is neither a point nor an exponent ("100.0", "12.3", "nan").
    static std::string number(float value);
    static std::string sizeText(std::int64_t downloaded, std::int64_t totalSize);

private:
    std::weak_ptr<ImageFetching> imageFetcher_;
    std::shared_ptr<platform::ui::Label> keyLabel_;
    std::shared_ptr<platform::ui::Label> sizeLabel_;
    std::shared_ptr<platform::ui::Label> inMemoryLabel_;
    std::shared_ptr<platform::ui::ImageView> setwaveArtwork_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<platform::ui::Label> uploaderLabel_;
    std::shared_ptr<CacheItemDataView> cacheItemDataView_;
    std::optional<std::string> key_;
    std::pair<std::int64_t, std::int64_t> bytes_{0, 0};
    bool inMemory_ = false;
};

} // namespace quoravel
