/*
 * Shows a run of five items with three image views, driven by one signed number, the swipe
 * fraction: 0 is at rest, 1 has the left item in the middle, -1 the right. Layout computes the
 * resting transforms of the side views, and a pan turns finger travel into the fraction, from
 * which all three transforms and the side pictures follow. On release the fraction is animated to
 * 1, -1 or 0. After a full move the views jump back to rest while the items shift by one place,
 * and the data source is asked for the item now missing at the far end.
 */
#include "player/SwipeableArtwork.h"

#include "platform/ui/layout/ConstraintBuilder.h"

#include <algorithm>
#include <cmath>

namespace quoravel::player {

using namespace platform::ui;
using layout::ConstraintBuilder;

namespace {

AffineTransform lerp(const AffineTransform& from, const AffineTransform& to, double t) {
    auto mix = [t](double x, double y) { return (1 - t) * x + t * y; };
    return {mix(from.a, to.a), mix(from.b, to.b), mix(from.c, to.c), mix(from.d, to.d), mix(from.tx, to.tx),
            mix(from.ty, to.ty)};
}

std::shared_ptr<ImageView> pictureView() {
    auto view = ImageView::create();
    view->setContentMode(ContentMode::ScaleAspectFit);
    view->setClipsToBounds(true);
    view->setUserInteractionEnabled(true);
    return view;
}

} // namespace

// Setup is separate from the constructor because it calls shared_from_this, which works only once
// a shared_ptr owns the object.
std::shared_ptr<SwipeableArtwork> SwipeableArtwork::create() {
    auto carousel = std::make_shared<SwipeableArtwork>();
    carousel->setUp();
    return carousel;
}

SwipeableArtwork::SwipeableArtwork() {
    leftImageView_ = pictureView();
    mainImageView_ = pictureView();
    rightImageView_ = pictureView();
}

void SwipeableArtwork::setUp() {
    mainImageView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(mainImageView_);
    ConstraintBuilder(mainImageView_).left().install();
    ConstraintBuilder(mainImageView_).right().install();
    ConstraintBuilder(mainImageView_).top().install();
    ConstraintBuilder(mainImageView_).bottom().install();
    addSubview(leftImageView_);
    addSubview(rightImageView_);

    // The carousel owns the recognizer and the recognizer its handler, so a strong capture would
    // be a cycle that keeps the carousel alive.
    std::weak_ptr<SwipeableArtwork> weakSelf = std::static_pointer_cast<SwipeableArtwork>(shared_from_this());
    pan_ = std::make_shared<PanGestureRecognizer>([weakSelf](GestureRecognizer& recognizer) {
        if (auto self = weakSelf.lock())
            self->panned(static_cast<PanGestureRecognizer&>(recognizer));
    });
    pan_->setDelegate(weakSelf);
    addGestureRecognizer(pan_);
}

// All three views need the same mode: after a slide the main view takes over the picture a side
// view was showing, and a different fit would make it jump.
void SwipeableArtwork::setContentMode(ContentMode mode) {
    View::setContentMode(mode);
    for (const auto& view : {leftImageView_, mainImageView_, rightImageView_})
        view->setContentMode(mode);
}

void SwipeableArtwork::show(ImageView& view, const SwipeableArtworkItemPtr& item) {
    view.setImage(item ? item->artwork() : nullptr);
}

// The resting transforms derive from the frame and the superview's width, so each layout works
// them out again.
void SwipeableArtwork::layoutSubviews() {
    View::layoutSubviews();
    resetPositions();
}

// Puts both neighbours at their resting places and the fraction at 0. It does nothing during a
// drag or a slide back, which it would cut short, or without a superview to measure.
void SwipeableArtwork::resetPositions() {
    if (animatingBack_ || dragging_ || !superview())
        return;
    const Rect f = frame();
    const double W = f.width();
    const double H = f.height();
    // The neighbours peek in from the edges of the carousel's own area: the
    // superview's width where the carousel stands centred in it (portrait),
    // the carousel with its margins where the controls stand beside it
    // (landscape), so no artwork lies over the control column.
    const double SW = std::min(superview()->frame().width(), W + 2 * std::max(0.0, f.x()));
    // The artwork is taken as a centred square of side m, and margin is the distance from the
    // area's left edge to that square. With a 300 by 300 frame at x = 10 in a superview 320 wide,
    // SW is 320, inset 40 and margin 10, so the neighbours are shifted by -270 and 270.
    const double m = H < W ? H : W;
    const double inset = 0.1 * m + 10;
    const double margin = (W - m) / 2 + f.x();
    // The frame is set under an identity transform so that the shift and scale of the previous
    // layout play no part in it.
    for (const auto& view : {leftImageView_, rightImageView_}) {
        view->setTransform(AffineTransform::identity());
        view->setFrame({0, 0, W, H});
    }
    leftTransform_ = AffineTransform::translation(inset - (m + margin), 0).scaledBy(0.9, 0.9);
    rightTransform_ = AffineTransform::translation(SW - margin - inset, 0).scaledBy(0.9, 0.9);
    leftImageView_->setTransform(*leftTransform_);
    rightImageView_->setTransform(*rightTransform_);
    // Nothing of them is drawn past that area either.
    if (!areaMask_) {
        areaMask_ = Layer::create();
        areaMask_->setBackgroundColor(Color::black());
        layer().setMask(areaMask_);
    }
    // The mask is in the carousel's own coordinates, so it starts at -f.x() to reach the left edge
    // of the area.
    areaMask_->setFrame({-f.x(), 0, SW, H});
    swipePercent_ = 0;
    applySwipePercent();
}

// Places all three views for the current fraction. At -0.5 the main view is halfway to the left
// place and the right view halfway to the middle. The left view is no longer needed on its own
// side, so past the threshold it stands in for the item two to the right, coming in from beyond
// the right place and reaching it at -1. Positive fractions mirror this. Before layout has set the
// side transforms, identity is used and nothing moves.
void SwipeableArtwork::applySwipePercent() {
    const AffineTransform I = AffineTransform::identity();
    const AffineTransform L = leftTransform_.value_or(I);
    const AffineTransform R = rightTransform_.value_or(I);
    const double p = swipePercent_;
    if (p <= 0) {
        const double a = std::abs(p);
        mainImageView_->setTransform(lerp(I, L, a));
        rightImageView_->setTransform(lerp(R, I, a));
        // During a slide back the side views keep their own items, as no new neighbour is going to
        // be needed.
        if (a >= moveThreshold && !animatingBack_) {
            show(*leftImageView_, rightRightItem_);
            leftImageView_->setTransform(lerp(I, R, 2 - a));
        } else {
            show(*leftImageView_, leftItem_);
            leftImageView_->setTransform(lerp(I, L, 1 + a));
        }
    } else {
        mainImageView_->setTransform(lerp(I, R, p));
        leftImageView_->setTransform(lerp(L, I, p));
        if (p >= moveThreshold && !animatingBack_) {
            show(*rightImageView_, leftLeftItem_);
            rightImageView_->setTransform(lerp(I, L, 2 - p));
        } else {
            show(*rightImageView_, rightItem_);
            rightImageView_->setTransform(lerp(I, R, 1 + p));
        }
    }
}

// Lets only a mostly horizontal pan begin. Equal speeds on both axes count as not horizontal, and
// any other kind of recognizer is refused.
bool SwipeableArtwork::gestureRecognizerShouldBegin(GestureRecognizer& recognizer) {
    auto* pan = dynamic_cast<PanGestureRecognizer*>(&recognizer);
    if (!pan)
        return false;
    const Point velocity = pan->velocityInView(this);
    return std::abs(velocity.x) > std::abs(velocity.y);
}

void SwipeableArtwork::panned(PanGestureRecognizer& recognizer) {
    const Point location = recognizer.locationInView(this);
    std::weak_ptr<SwipeableArtwork> weakSelf = std::static_pointer_cast<SwipeableArtwork>(shared_from_this());
    switch (recognizer.state()) {
    case GestureRecognizerState::Began:
        initialTouch_ = location;
        dragging_ = true;
        break;
    case GestureRecognizerState::Changed:
        if (initialTouch_ && bounds().width() > 0) {
            // A fraction of the carousel's width, not a percentage: 60 points to the right at
            // width 300 give 0.2. The width check above avoids a division by zero.
            swipePercent_ = (location.x - initialTouch_->x) / bounds().width();
            applySwipePercent();
        }
        break;
    case GestureRecognizerState::Ended: {
        const double p = swipePercent_;
        auto self = std::static_pointer_cast<SwipeableArtwork>(shared_from_this());
        // Release must pass the threshold strictly, so exactly 0.2 slides back. Without an item on
        // that side the carousel also slides back, however far it was dragged.
        if (p > moveThreshold && leftItem_) {
            if (auto delegate = delegate_.lock())
                delegate->swipeableArtworkWillGotoPreviousItem(*this);
            // The time shrinks with the distance left: released at 0.4, the slide takes 0.6 * 0.3
            // = 0.18 seconds. The strong capture keeps the carousel alive until the items have
            // been shifted.
            View::animate(
                (1 - std::abs(p)) * slideDuration,
                [self] {
                    self->swipePercent_ = 1;
                    self->applySwipePercent();
                },
                [self](bool) { self->completeMoveToPrevious(); });
        } else if (p < -moveThreshold && rightItem_) {
            if (auto delegate = delegate_.lock())
                delegate->swipeableArtworkWillGotoNextItem(*this);
            View::animate(
                (1 - std::abs(p)) * slideDuration,
                [self] {
                    self->swipePercent_ = -1;
                    self->applySwipePercent();
                },
                [self](bool) { self->completeMoveToNext(); });
        } else {
            // Set before the transforms are applied, so that a side view standing in for a far
            // item returns to its own item and side before the animation starts.
            animatingBack_ = true;
            if (initialTouch_ && bounds().width() > 0)
                swipePercent_ = (location.x - initialTouch_->x) / bounds().width();
            applySwipePercent();
            View::animate(
                std::abs(p) * slideDuration,
                [self] {
                    self->swipePercent_ = 0;
                    self->applySwipePercent();
                },
                [weakSelf](bool) {
                    if (auto self = weakSelf.lock())
                        self->finishReturn();
                });
            dragging_ = false;
        }
        break;
    }
    default: dragging_ = false; break;
    }
}

// Ends the slide back: layout may reset the positions again, and the side views show their own
// items.
void SwipeableArtwork::finishReturn() {
    animatingBack_ = false;
    show(*leftImageView_, leftItem_);
    show(*rightImageView_, rightItem_);
}

// Resets the transforms and shifts the items in one callback, so the picture that slid in is taken
// over by the main view in the same place. With items A to E and C in the middle, D becomes main,
// C and B lie to the left, E to the right, and the place beyond E is empty until the data source
// answers.
void SwipeableArtwork::completeMoveToNext() {
    swipePercent_ = 0;
    applySwipePercent();
    auto oldMain = mainItem_;
    auto oldLeft = leftItem_;
    mainItem_ = rightItem_;
    rightItem_ = rightRightItem_;
    leftItem_ = oldMain;
    leftLeftItem_ = oldLeft;
    rightRightItem_.reset();
    show(*mainImageView_, mainItem_);
    show(*rightImageView_, rightItem_);
    show(*leftImageView_, leftItem_);
    auto self = std::static_pointer_cast<SwipeableArtwork>(shared_from_this());
    if (auto source = datasource_.lock(); source && rightItem_) {
        auto anchor = rightItem_;
        source->swipeableArtworkItemAfterItem(*this, anchor, [self, anchor](SwipeableArtworkItemPtr answer) {
            // An answer that comes after another move or a new main item no longer fits this place
            // and is dropped.
            if (self->rightItem_ == anchor)
                self->rightRightItem_ = std::move(answer);
        });
    } else if (mainItem_) {
        // Swiped before the item two to the right had come: its answer is
        // for a place that has moved, so the new right item is asked for.
        requestSide(Side::After, mainItem_);
    }
    // Told last, so the delegate already sees the new main item and its neighbours.
    if (auto delegate = delegate_.lock())
        delegate->swipeableArtworkDidGotoNextItem(*this);
}

// The mirror of completeMoveToNext: with C in the middle of A to E, B becomes main, A lies to the
// left, C and D to the right, and the item before A is asked for.
void SwipeableArtwork::completeMoveToPrevious() {
    swipePercent_ = 0;
    applySwipePercent();
    auto oldMain = mainItem_;
    auto oldRight = rightItem_;
    mainItem_ = leftItem_;
    rightItem_ = oldMain;
    rightRightItem_ = oldRight;
    leftItem_ = leftLeftItem_;
    leftLeftItem_.reset();
    show(*mainImageView_, mainItem_);
    show(*rightImageView_, rightItem_);
    show(*leftImageView_, leftItem_);
    auto self = std::static_pointer_cast<SwipeableArtwork>(shared_from_this());
    if (auto source = datasource_.lock(); source && leftItem_) {
        auto anchor = leftItem_;
        source->swipeableArtworkItemBeforeItem(*this, anchor, [self, anchor](SwipeableArtworkItemPtr answer) {
            if (self->leftItem_ == anchor)
                self->leftLeftItem_ = std::move(answer);
        });
    } else if (mainItem_) {
        // With no left item, either the start was reached or its answer is still due, so the
        // search starts again from the new main item.
        requestSide(Side::Before, mainItem_);
    }
    if (auto delegate = delegate_.lock())
        delegate->swipeableArtworkDidGotoPreviousItem(*this);
}

// Shows the item at once and then asks for both sides, which fill in as answers arrive. A null
// item blanks the middle and asks for nothing.
void SwipeableArtwork::requestNeighbours(SwipeableArtworkItemPtr item) {
    mainItem_ = std::move(item);
    show(*mainImageView_, mainItem_);
    if (!mainItem_)
        return;
    requestSide(Side::Before, mainItem_);
    requestSide(Side::After, mainItem_);
}

void SwipeableArtwork::requestSide(Side side, const SwipeableArtworkItemPtr& anchor) {
    auto source = datasource_.lock();
    if (!source)
        return;
    std::weak_ptr<SwipeableArtwork> weakSelf = std::static_pointer_cast<SwipeableArtwork>(shared_from_this());
    auto ask = [side](SwipeableArtworkDatasource& source, SwipeableArtwork& carousel,
                      const SwipeableArtworkItemPtr& item, SwipeableArtworkDatasource::Callback callback) {
        if (side == Side::Before)
            source.swipeableArtworkItemBeforeItem(carousel, item, std::move(callback));
        else
            source.swipeableArtworkItemAfterItem(carousel, item, std::move(callback));
    };
    // Two chained requests: the first answer becomes the neighbour and the anchor for the second.
    // Weak captures keep a slow data source from holding the carousel alive.
    ask(*source, *this, anchor, [weakSelf, anchor, side, ask](SwipeableArtworkItemPtr answer) {
        auto self = weakSelf.lock();
        // Items are compared by pointer. If the main item has changed since the request, the
        // answer belongs to an earlier position and is ignored.
        if (!self || self->mainItem_ != anchor)
            return;
        auto& near = side == Side::Before ? self->leftItem_ : self->rightItem_;
        near = answer;
        show(side == Side::Before ? *self->leftImageView_ : *self->rightImageView_, answer);
        if (!answer)
            return;
        if (auto source = self->datasource_.lock())
            ask(*source, *self, answer, [weakSelf, answer, side](SwipeableArtworkItemPtr further) {
                auto self = weakSelf.lock();
                if (!self)
                    return;
                // The further item is kept only while the neighbour it was asked for still holds
                // that place.
                if (side == Side::Before && self->leftItem_ == answer)
                    self->leftLeftItem_ = std::move(further);
                else if (side == Side::After && self->rightItem_ == answer)
                    self->rightRightItem_ = std::move(further);
            });
    });
}

} // namespace quoravel::player
