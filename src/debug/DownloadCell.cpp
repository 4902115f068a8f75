#include "debug/DownloadCell.h"

#include "debug/ByteRangeBars.h"
#include "platform/ui/Label.h"
#include "platform/ui/layout/Constraint.h"
#include "platform/ui/layout/ConstraintBuilder.h"

#include <algorithm>
#include <cstdio>

namespace quoravel {

using namespace platform::ui;
using layout::Attribute;
using B = layout::ConstraintBuilder;

DownloadCell::DownloadCell(TableViewCellStyle style, const std::string& reuseIdentifier)
    : TableViewCell(style, reuseIdentifier),
      outterDownloadBar_(std::make_shared<View>()),
      innerDownloadBar_(std::make_shared<View>()),
      downloadedLabel_(std::make_shared<Label>()),
      downloadRangeLabel_(std::make_shared<Label>()) {
    const auto& content = contentView();
    outterDownloadBar_->setBackgroundColor(Color::gray(2.0 / 3.0));
    outterDownloadBar_->setAccessibilityIdentifier("download_bar");
    innerDownloadBar_->setBackgroundColor(ByteRangeBars::accentBlue);
    innerDownloadBar_->setAccessibilityIdentifier("download_bar_fill");
    downloadedLabel_->setFont(Font::systemFont(12));
    downloadedLabel_->setAccessibilityIdentifier("download_downloaded");
    downloadRangeLabel_->setFont(Font::systemFont(12));
    downloadRangeLabel_->setAccessibilityIdentifier("download_range");
    for (const auto& view : {outterDownloadBar_, std::static_pointer_cast<View>(downloadedLabel_),
                             std::static_pointer_cast<View>(downloadRangeLabel_)}) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        content->addSubview(view);
    }
    innerDownloadBar_->setTranslatesAutoresizingMaskIntoConstraints(false);
    outterDownloadBar_->addSubview(innerDownloadBar_);

    B(outterDownloadBar_).left().plus(10).install();
    B(outterDownloadBar_).top().plus(10).install();
    B(outterDownloadBar_).right().minus(10).install();
    B(outterDownloadBar_).height().plus(30).install();

    B(innerDownloadBar_).left().install();
    B(innerDownloadBar_).top().install();
    B(innerDownloadBar_).bottom().install();
    downloadWidthConstraint_ = B(innerDownloadBar_).width().to(outterDownloadBar_, Attribute::Width).install();

    B(downloadedLabel_).top().to(outterDownloadBar_, Attribute::Bottom).plus(10).install();
    B(downloadedLabel_).left().plus(10).install();
    B(downloadedLabel_).right().minus(10).install();

    B(downloadRangeLabel_).top().to(downloadedLabel_, Attribute::Bottom).install();
    B(downloadRangeLabel_).left().plus(10).install();
    B(downloadRangeLabel_).right().minus(10).install();
    B(downloadRangeLabel_).bottom().minus(10).install();
}

std::string DownloadCell::megabytes(std::int64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(static_cast<float>(bytes) / 1048576.0f));
    return text;
}

double DownloadCell::heightThatFits(double width) const {
    const Size fit{std::max(0.0, width - 20), 1e6};
    return 10 + 30 + 10 + downloadedLabel_->sizeThatFits(fit).height + downloadRangeLabel_->sizeThatFits(fit).height + 10;
}

double DownloadCell::fillFraction() const {
    return downloadWidthConstraint_ ? downloadWidthConstraint_->multiplier() : 0;
}

void DownloadCell::configure(const Span& span, std::int64_t downloadedBytes) {
    downloadRangeLabel_->setText("Download Range: " + megabytes(span.offset()) + "MB to " +
                                 megabytes(span.offset() + span.length() - 1) + "MB");
    // A segment whose size is not known yet has no share to show: the bar
    // stays empty rather than taking a non-finite width.
    double fraction = 0;
    if (span.length() > 0)
        fraction = std::clamp(static_cast<double>(downloadedBytes) / static_cast<double>(span.length()), 0.0, 1.0);
    if (downloadWidthConstraint_)
        downloadWidthConstraint_->setActive(false);
    downloadWidthConstraint_ =
        B(innerDownloadBar_).width().to(outterDownloadBar_, Attribute::Width).multipliedBy(fraction).install();
    downloadedLabel_->setText("Downloaded: " + megabytes(downloadedBytes) + "MB of " + megabytes(span.length()) + "MB");
}

} // namespace quoravel
