#pragma once

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/animation/Animator.h"

#include <memory>
#include <vector>

namespace quoravel::platform::ui {

// Shows a picture in its bounds by `contentMode` (scale to fill by default);
// a template picture is drawn in the view's tint colour. While `highlighted`
// it shows `highlightedImage` where one is set. It can also play a list of
// frames (`animationImages`) on the main run loop's clock. Interaction is
// off by default. Main thread.
class ImageView : public View {
public:
    explicit ImageView(const Rect& frame = {});
    // Sized to the picture, at the origin.
    explicit ImageView(std::shared_ptr<const Image> image);
    static std::shared_ptr<ImageView> create(const Rect& frame = {}) { return std::make_shared<ImageView>(frame); }
    static std::shared_ptr<ImageView> create(std::shared_ptr<const Image> image) {
        return std::make_shared<ImageView>(std::move(image));
    }

    const std::shared_ptr<const Image>& image() const { return image_; }
    void setImage(std::shared_ptr<const Image> image);
    const std::shared_ptr<const Image>& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(std::shared_ptr<const Image> image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    // The picture on show now.
    std::shared_ptr<const Image> displayedImage() const;

    // Frames shown in turn over `animationDuration` seconds (0: 1/30 s a
    // frame), `animationRepeatCount` times (0: until stopped); afterwards
    // the view shows `image` again.
    const std::vector<std::shared_ptr<const Image>>& animationImages() const { return animationImages_; }
    void setAnimationImages(std::vector<std::shared_ptr<const Image>> images);
    double animationDuration() const { return animationDuration_; }
    void setAnimationDuration(double seconds) { animationDuration_ = seconds; }
    int animationRepeatCount() const { return animationRepeatCount_; }
    void setAnimationRepeatCount(int count) { animationRepeatCount_ = count; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animationTimer_.isValid(); }

    void setContentMode(ContentMode mode) override;
    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;
    void tintColorDidChange() override;

private:
    void updateContents();
    void advanceFrame();

    std::shared_ptr<const Image> image_;
    std::shared_ptr<const Image> highlightedImage_;
    bool highlighted_ = false;
    std::vector<std::shared_ptr<const Image>> animationImages_;
    double animationDuration_ = 0;
    int animationRepeatCount_ = 0;
    std::size_t animationFrame_ = 0;
    int animationRound_ = 0;
    TimerHandle animationTimer_;
    // Asks display links for a frame at each change of picture.
    Animator::Activity animationActivity_;
};

} // namespace quoravel::platform::ui
