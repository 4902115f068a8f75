#pragma once

#include "debug/ByteRangeBars.h"
#include "platform/ui/View.h"

#include <memory>

namespace quoravel {

class DownloadData;

// The downloaded part of each segment of one download, measured on the
// segment files at every redraw. Main thread only.
class VisualiseDataView : public platform::ui::View {
public:
    explicit VisualiseDataView(const platform::ui::Rect& frame = {});

    const std::shared_ptr<DownloadData>& data() const { return data_; }
    void setData(std::shared_ptr<DownloadData> data);

    std::vector<ByteRangeBars::Bar> bars() const;
    std::int64_t total() const;
    void draw(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) override;

private:
    std::shared_ptr<DownloadData> data_;
};

} // namespace quoravel
