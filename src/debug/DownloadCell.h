#pragma once

#include "Cache/Span.h"
#include "platform/ui/scroll/TableViewCell.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quoravel {

namespace platform::ui {
class Label;
namespace layout {
class Constraint;
}
} // namespace platform::ui

// One range download of the download-manager screen: the segment's byte
// range, how much of it is on disk, and a bar filled in proportion. Main
// thread only.
class DownloadCell : public platform::ui::TableViewCell {
public:
    DownloadCell(platform::ui::TableViewCellStyle style, const std::string& reuseIdentifier);

    // A span of no length (its size not known yet) shows an empty bar.
    void configure(const Span& span, std::int64_t downloadedBytes);

    const std::shared_ptr<platform::ui::View>& outterDownloadBar() const { return outterDownloadBar_; }
    const std::shared_ptr<platform::ui::View>& innerDownloadBar() const { return innerDownloadBar_; }
    const std::shared_ptr<platform::ui::Label>& downloadedLabel() const { return downloadedLabel_; }
    const std::shared_ptr<platform::ui::Label>& downloadRangeLabel() const { return downloadRangeLabel_; }
    // The share of the bar the inner bar fills.
    double fillFraction() const;

    static std::string megabytes(std::int64_t bytes);
    // Bar and margins plus the two lines.
    double heightThatFits(double width) const override;

private:
    std::shared_ptr<platform::ui::View> outterDownloadBar_;
    std::shared_ptr<platform::ui::View> innerDownloadBar_;
    std::shared_ptr<platform::ui::Label> downloadedLabel_;
    std::shared_ptr<platform::ui::Label> downloadRangeLabel_;
    std::shared_ptr<platform::ui::layout::Constraint> downloadWidthConstraint_;
};

} // namespace quoravel
