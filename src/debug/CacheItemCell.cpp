#include "debug/CacheItemCell.h"

#include "debug/CacheItemDataView.h"
#include "debug/DebugFonts.h"
#include "platform/foundation/TextCase.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "records/ImageFetching.h"
#include "records/Pictures.h"
#include "records/Setwave.h"
#include "records/User.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quoravel {

using namespace platform::ui;
using layout::Attribute;
using B = layout::ConstraintBuilder;

namespace {

constexpr Color alertRed{0xe2 / 255.0, 0x58 / 255.0, 0x4e / 255.0, 1};

AttributedString prefixed(const std::string& prefix, const std::string& value) {
    AttributedString text(prefix);
    TextAttributes attributes;
    attributes.font = debugFont("OpenSans", 11);
    text.append(value, attributes);
    return text;
}

} // namespace

CacheItemCell::CacheItemCell(std::weak_ptr<ImageFetching> imageFetcher, const std::string& reuseIdentifier)
    : TableViewCell(TableViewCellStyle::Default, reuseIdentifier),
      imageFetcher_(std::move(imageFetcher)),
      keyLabel_(std::make_shared<Label>()),
      sizeLabel_(std::make_shared<Label>()),
      inMemoryLabel_(std::make_shared<Label>()),
      setwaveArtwork_(std::make_shared<ImageView>()),
      titleLabel_(std::make_shared<Label>()),
      uploaderLabel_(std::make_shared<Label>()),
      cacheItemDataView_(std::make_shared<CacheItemDataView>()) {
    const auto& content = contentView();
    setwaveArtwork_->setContentMode(ContentMode::ScaleAspectFit);
    setwaveArtwork_->setContentHuggingPriority(250, LayoutAxis::Vertical);
    titleLabel_->setFont(debugFont("OpenSans-Semibold", 14));
    titleLabel_->setText("Loading...");
    uploaderLabel_->setFont(debugFont("OpenSans-Semibold", 11));
    uploaderLabel_->setText("Loading...");
    for (const auto& label : {keyLabel_, sizeLabel_}) {
        label->setFont(debugFont("OpenSans-Semibold", 11));
        label->setNumberOfLines(0);
        label->setLineBreakMode(LineBreakMode::WordWrap);
    }
    for (const auto& label : {titleLabel_, uploaderLabel_, keyLabel_, sizeLabel_}) {
        label->setContentCompressionResistancePriority(1000, LayoutAxis::Vertical);
        label->setContentHuggingPriority(1000, LayoutAxis::Vertical);
    }
    inMemoryLabel_->setFont(debugFont("OpenSans-Semibold", 11));
    inMemoryLabel_->setTextColor(alertRed);
    inMemoryLabel_->setContentHuggingPriority(1000, LayoutAxis::Vertical);

    setwaveArtwork_->setAccessibilityIdentifier("cache_item_artwork");
    titleLabel_->setAccessibilityIdentifier("cache_item_title");
    uploaderLabel_->setAccessibilityIdentifier("cache_item_uploader");
    keyLabel_->setAccessibilityIdentifier("cache_item_key");
    sizeLabel_->setAccessibilityIdentifier("cache_item_size");
    inMemoryLabel_->setAccessibilityIdentifier("cache_item_in_memory");
    cacheItemDataView_->setAccessibilityIdentifier("cache_item_data");

    std::vector<std::shared_ptr<View>> views{setwaveArtwork_, titleLabel_, uploaderLabel_, keyLabel_,
                                             sizeLabel_,      inMemoryLabel_, cacheItemDataView_};
    for (const auto& view : views) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        content->addSubview(view);
    }

    B(setwaveArtwork_).left().plus(15).install();
    B(setwaveArtwork_).top().plus(12).install();
    B(setwaveArtwork_).width().plus(80).install();
    B(setwaveArtwork_).height().plus(80).install();

    B(titleLabel_).left().to(setwaveArtwork_, Attribute::Right).plus(10).install();
    B(titleLabel_).top().plus(8).install();
    B(titleLabel_).right().minus(10).install();
    std::shared_ptr<View> above = titleLabel_;
    const std::pair<std::shared_ptr<View>, double> stack[] = {
        {uploaderLabel_, 2}, {keyLabel_, 5}, {sizeLabel_, 2}, {inMemoryLabel_, 2}};
    for (const auto& [view, gap] : stack) {
        B(view).left().to(setwaveArtwork_, Attribute::Right).plus(10).install();
        B(view).top().to(above, Attribute::Bottom).plus(gap).install();
        B(view).right().minus(10).install();
        above = view;
    }

    B(cacheItemDataView_).left().to(setwaveArtwork_, Attribute::Left).install();
    B(cacheItemDataView_).top().greaterThanOrEqual().to(setwaveArtwork_, Attribute::Bottom).plus(10).install();
    B(cacheItemDataView_).top().greaterThanOrEqual().to(inMemoryLabel_, Attribute::Bottom).plus(10).install();
    B(cacheItemDataView_).top().to(setwaveArtwork_, Attribute::Bottom).plus(10).priority(500).install();
    B(cacheItemDataView_).top().to(inMemoryLabel_, Attribute::Bottom).plus(10).priority(500).install();
    B(cacheItemDataView_).right().minus(10).install();
    B(cacheItemDataView_).height().plus(20).install();
    B(cacheItemDataView_).bottom().minus(10).install();

    setKey(std::nullopt);
}

double CacheItemCell::heightThatFits(double width) const {
    const Size fit{std::max(0.0, width - 15 - 80 - 10 - 10), 1e6};
    auto h = [&](const std::shared_ptr<Label>& label) { return label->sizeThatFits(fit).height; };
    const double column = 8 + h(titleLabel_) + 2 + h(uploaderLabel_) + 5 + h(keyLabel_) + 2 + h(sizeLabel_) + 2 +
                          h(inMemoryLabel_);
    return std::max(12.0 + 80.0, column) + 10 + 20 + 10;
}

float CacheItemCell::roundedMegabytes(std::int64_t bytes) {
    const float megabytes = static_cast<float>(bytes) * (1.0f / 1048576.0f);
    return std::round(megabytes * 10.0f) / 10.0f;
}

std::string CacheItemCell::number(float value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char text[64];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    std::string result = text;
    if (result.find_first_of(".e") == std::string::npos)
        result += ".0";
    return result;
}

std::string CacheItemCell::sizeText(std::int64_t downloaded, std::int64_t totalSize) {
    const float d = roundedMegabytes(downloaded);
    const float t = roundedMegabytes(totalSize);
    // A total of 0 has no share: the percentage then reads "nan", which
    // says so, and nothing divides by zero on integers.
    const float p = std::round(d / t * 1000.0f) / 10.0f;
    return number(d) + "MB / " + number(t) + "MB (" + number(p) + "% downloaded)";
}

void CacheItemCell::setKey(std::optional<std::string> key) {
    key_ = std::move(key);
    if (key_)
        keyLabel_->setAttributedText(prefixed("KEY: ", *key_));
    else
        keyLabel_->setAttributedText(AttributedString("KEY:"));
}

void CacheItemCell::setBytes(std::int64_t downloaded, std::int64_t totalSize) {
    bytes_ = {downloaded, totalSize};
    sizeLabel_->setAttributedText(prefixed("SIZE: ", sizeText(downloaded, totalSize)));
}

void CacheItemCell::setInMemory(bool inMemory) {
    inMemory_ = inMemory;
    inMemoryLabel_->setText(inMemory ? "IN MEMORY" : "");
}

void CacheItemCell::populateWithSetwave(const Setwave& setwave) {
    if (!key_ || setwave.key() != *key_)
        return;
    titleLabel_->setText(setwave.name());
    uploaderLabel_->setText(setwave.user() ? platform::uppercased(setwave.user()->name()) : "");
    setNeedsLayout();
    auto fetcher = imageFetcher_.lock();
    if (!fetcher)
        return;
    const double scale = Screen::main().scale;
    const auto size = Pictures::sizeForWidth(static_cast<int>(100 * scale));
    // A reused row may have moved on to another item by the time the picture comes.
    std::weak_ptr<CacheItemCell> weak = std::static_pointer_cast<CacheItemCell>(shared_from_this());
    setwave.pictures().loadImage(size, *fetcher, nullptr,
                                 [weak, key = setwave.key(), scale](std::shared_ptr<platform::Image> image) {
                                     auto cell = weak.lock();
                                     if (!cell || !image || cell->key_ != key)
                                         return;
                                     cell->setwaveArtwork_->setImage(Image::fromBitmap(*image, scale));
                                 });
}

} // namespace quoravel
