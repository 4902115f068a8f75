#pragma once

#include "platform/ui/ImageView.h"

#include <cstdint>

namespace quoravel::views {

// An image view that changes its picture with a 0.2 s cross-fade: its own
// image is the background picture, `foregroundImageView` (laid over it,
// transparent at rest) the one that fades. Quick successive changes always
// end on the last picture asked for. Main thread.
class CrossFadeImageView : public platform::ui::ImageView {
public:
    explicit CrossFadeImageView(const platform::ui::Rect& frame = {});
    // Both the view and the foreground start with `image`.
    explicit CrossFadeImageView(std::shared_ptr<const platform::ui::Image> image);
    static std::shared_ptr<CrossFadeImageView> create(const platform::ui::Rect& frame = {});
    static std::shared_ptr<CrossFadeImageView> create(std::shared_ptr<const platform::ui::Image> image);

    const std::shared_ptr<platform::ui::ImageView>& foregroundImageView() const { return foreground_; }
    void setContentMode(platform::ui::ContentMode mode) override;
    void crossFadeToImage(std::shared_ptr<const platform::ui::Image> image);

    static constexpr double fadeDuration = 0.2;

private:
    void setUpForeground();

    std::shared_ptr<platform::ui::ImageView> foreground_;
    // Counts cross-fades so that a fade's completion knows whether a later
    // one began meanwhile.
    std::uint64_t generation_ = 0;
};

} // namespace quoravel::views
