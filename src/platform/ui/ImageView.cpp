#include "platform/ui/ImageView.h"

namespace quoravel::platform::ui {

ImageView::ImageView(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
    setOpaque(false);
    setContentMode(ContentMode::ScaleToFill);
}

ImageView::ImageView(std::shared_ptr<const Image> image)
    : ImageView(Rect{{0, 0}, image ? image->size() : Size{}}) {
    setImage(std::move(image));
}

void ImageView::setImage(std::shared_ptr<const Image> image) {
    if (image == image_)
        return;
    Size old = image_ ? image_->size() : Size{-1, -1};
    image_ = std::move(image);
    updateContents();
    if ((image_ ? image_->size() : Size{-1, -1}) != old)
        invalidateIntrinsicContentSize();
}

void ImageView::setHighlightedImage(std::shared_ptr<const Image> image) {
    highlightedImage_ = std::move(image);
    updateContents();
}

void ImageView::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    updateContents();
}

std::shared_ptr<const Image> ImageView::displayedImage() const {
    if (isAnimating() && animationFrame_ < animationImages_.size())
        return animationImages_[animationFrame_];
    if (highlighted_ && highlightedImage_)
        return highlightedImage_;
    return image_;
}

void ImageView::updateContents() {
    auto shown = displayedImage();
    layer().setContents(shown);
    layer().setContentsTint(shown && shown->isTemplate() ? std::optional<Color>(tintColor()) : std::nullopt);
}

void ImageView::setContentMode(ContentMode mode) { View::setContentMode(mode); }

void ImageView::tintColorDidChange() { updateContents(); }

Size ImageView::intrinsicContentSize() const {
    if (!image_)
        return {noIntrinsicMetric, noIntrinsicMetric};
    return image_->size();
}

Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size{}; }

void ImageView::setAnimationImages(std::vector<std::shared_ptr<const Image>> images) {
    stopAnimating();
    animationImages_ = std::move(images);
}

void ImageView::startAnimating() {
    if (animationImages_.empty())
        return;
    animationFrame_ = 0;
    animationRound_ = 0;
    double total = animationDuration_ > 0 ? animationDuration_ : animationImages_.size() / 30.0;
    double interval = total / static_cast<double>(animationImages_.size());
    std::weak_ptr<View> weak = weak_from_this();
    animationTimer_ = RunLoop::main().scheduleTimer(seconds(interval), Repeats::Yes, [weak] {
        if (auto self = weak.lock())
            static_cast<ImageView*>(self.get())->advanceFrame();
    });
    // The frames change on the timer whether or not anyone looks; only
    // drawing them waits for the view to be seen, and it asks for a frame
    // only when the picture changes, not on every frame of the display.
    animationActivity_ = Animator::shared().beginSteppedActivity(layer());
    updateContents();
    animationActivity_.stepped();
}

void ImageView::stopAnimating() {
    if (!animationTimer_.isValid())
        return;
    animationTimer_.invalidate();
    animationActivity_.release();
    updateContents();
}

void ImageView::advanceFrame() {
    if (++animationFrame_ >= animationImages_.size()) {
        animationFrame_ = 0;
        ++animationRound_;
        if (animationRepeatCount_ > 0 && animationRound_ >= animationRepeatCount_) {
            // The resting picture's frame, then nothing more.
            animationActivity_.stepped();
            stopAnimating();
            return;
        }
    }
    updateContents();
    animationActivity_.stepped();
}

} // namespace quoravel::platform::ui
