/*
 * Changes a picture by fading between the view's own image and a second image view laid over it. A
 * change takes one of three paths: with the overlay visible, the new picture goes behind and the
 * overlay fades out; with no picture yet, it is set at once; otherwise the overlay fades in and
 * its picture is then copied behind it.
 */
#include "views/CrossFadeImageView.h"

#include "platform/ui/layout/ConstraintBuilder.h"

namespace quoravel::views {

using namespace platform::ui;

CrossFadeImageView::CrossFadeImageView(const Rect& frame) : ImageView(frame) { setUpForeground(); }

CrossFadeImageView::CrossFadeImageView(std::shared_ptr<const Image> image) : ImageView(image) {
    setUpForeground();
    foreground_->setImage(std::move(image));
}

std::shared_ptr<CrossFadeImageView> CrossFadeImageView::create(const Rect& frame) {
    return std::make_shared<CrossFadeImageView>(frame);
}

std::shared_ptr<CrossFadeImageView> CrossFadeImageView::create(std::shared_ptr<const Image> image) {
    return std::make_shared<CrossFadeImageView>(std::move(image));
}

void CrossFadeImageView::setUpForeground() {
    foreground_ = ImageView::create();
    foreground_->setAlpha(0);
    foreground_->setContentMode(contentMode());
    addSubview(foreground_);
    layout::constrainToSuperviewBounds(*foreground_);
}

void CrossFadeImageView::setContentMode(ContentMode mode) {
    ImageView::setContentMode(mode);
    // The overlay doesn't exist until setUpForeground has run. Both views need the same mode, or
    // the two pictures wouldn't line up during a fade.
    if (foreground_)
        foreground_->setContentMode(contentMode());
}

void CrossFadeImageView::crossFadeToImage(std::shared_ptr<const Image> image) {
    // Counted on all three paths. If a fade to B takes 1 and a change to C then takes 2, B's
    // completion finds 2 and leaves the picture alone.
    const std::uint64_t generation = ++generation_;
    if (foreground_->alpha() != 0) {
        // A fade is showing: put the new picture behind and fade the old one off it.
        setImage(image);
        View::animate(fadeDuration, [this] { foreground_->setAlpha(0); });
        return;
    }
    if (!this->image()) {
        setImage(image);
        foreground_->setImage(std::move(image));
        return;
    }
    foreground_->setImage(image);
    // The completion doesn't keep the view alive. The view must be owned by a shared_ptr, as
    // create arranges; otherwise this pointer is empty and the completion does nothing.
    std::weak_ptr<View> weakSelf = weak_from_this();
    View::animate(fadeDuration, [this] { foreground_->setAlpha(1); },
                  [weakSelf, image = std::move(image), generation](bool) {
                      auto self = std::static_pointer_cast<CrossFadeImageView>(weakSelf.lock());
                      // A later change owns the picture now; writing this one would undo it.
                      if (!self || self->generation_ != generation)
                          return;
                      // The picture goes behind before the overlay turns transparent, so the old
                      // one doesn't show through in between.
                      self->setImage(image);
                      self->foreground_->setAlpha(0);
                  });
}

} // namespace quoravel::views
