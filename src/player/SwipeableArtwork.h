#pragma once

#include "player/SwipeableArtworkItem.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"
#include "platform/ui/input/GestureRecognizerDelegate.h"
#include "platform/ui/input/PanGestureRecognizer.h"

#include <functional>
#include <memory>
#include <optional>

namespace quoravel::player {

class SwipeableArtwork;
using SwipeableArtworkItemPtr = std::shared_ptr<SwipeableArtworkItem>;

// Supplies neighbours; answers through the callback, at once or later.
class SwipeableArtworkDatasource {
public:
    using Callback = std::function<void(SwipeableArtworkItemPtr)>;
    virtual ~SwipeableArtworkDatasource() = default;
    virtual void swipeableArtworkItemBeforeItem(SwipeableArtwork& carousel, const SwipeableArtworkItemPtr& item,
                                                Callback callback) = 0;
    virtual void swipeableArtworkItemAfterItem(SwipeableArtwork& carousel, const SwipeableArtworkItemPtr& item,
                                               Callback callback) = 0;
};

class SwipeableArtworkDelegate {
public:
    virtual ~SwipeableArtworkDelegate() = default;
    virtual void swipeableArtworkWillGotoNextItem(SwipeableArtwork&) {}
    virtual void swipeableArtworkDidGotoNextItem(SwipeableArtwork&) {}
    virtual void swipeableArtworkWillGotoPreviousItem(SwipeableArtwork&) {}
    virtual void swipeableArtworkDidGotoPreviousItem(SwipeableArtwork&) {}
};

// The artwork carousel: the main item's picture in the middle, its
// neighbours shrunk and peeking in at both edges, and a horizontal pan that
// drags all three and, released past a fifth of the width towards a side
// with a neighbour, slides that neighbour into the middle. It knows only
// opaque items and asks its data source for neighbours. Main thread only;
// made with `create`; holds its data source and delegate weakly.
class SwipeableArtwork : public platform::ui::View, public platform::ui::GestureRecognizerDelegate {
public:
    static constexpr double moveThreshold = 0.2;
    static constexpr double slideDuration = 0.3;

    static std::shared_ptr<SwipeableArtwork> create();
    SwipeableArtwork();

    std::weak_ptr<SwipeableArtworkDatasource> datasource() const { return datasource_; }
    void setDatasource(std::weak_ptr<SwipeableArtworkDatasource> datasource) { datasource_ = std::move(datasource); }
    std::weak_ptr<SwipeableArtworkDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<SwipeableArtworkDelegate> delegate) { delegate_ = std::move(delegate); }

    const SwipeableArtworkItemPtr& mainItem() const { return mainItem_; }
    void setMainItem(SwipeableArtworkItemPtr item) { requestNeighbours(std::move(item)); }
    const SwipeableArtworkItemPtr& leftItem() const { return leftItem_; }
    const SwipeableArtworkItemPtr& rightItem() const { return rightItem_; }
    const SwipeableArtworkItemPtr& leftLeftItem() const { return leftLeftItem_; }
    const SwipeableArtworkItemPtr& rightRightItem() const { return rightRightItem_; }
    void reloadData() { requestNeighbours(mainItem_); }

    const std::shared_ptr<platform::ui::PanGestureRecognizer>& panGestureRecognizer() const { return pan_; }
    const std::shared_ptr<platform::ui::ImageView>& leftImageView() const { return leftImageView_; }
    const std::shared_ptr<platform::ui::ImageView>& mainImageView() const { return mainImageView_; }
    const std::shared_ptr<platform::ui::ImageView>& rightImageView() const { return rightImageView_; }
    bool isDragging() const { return dragging_; }
    bool isAnimatingBack() const { return animatingBack_; }
    double swipePercent() const { return swipePercent_; }

    void notifySuperviewChanged() { resetPositions(); }
    void layoutSubviews() override;
    void setContentMode(platform::ui::ContentMode mode) override;

    bool gestureRecognizerShouldBegin(platform::ui::GestureRecognizer& recognizer) override;
    void panned(platform::ui::PanGestureRecognizer& recognizer);

private:
    void setUp();
    void resetPositions();
    void applySwipePercent();
    void completeMoveToNext();
    void completeMoveToPrevious();
    void finishReturn();
    void requestNeighbours(SwipeableArtworkItemPtr item);
    enum class Side { Before, After };
    // Fills the neighbour of `anchor` on that side, then the item beyond it,
    // while `anchor` stays the main item.
    void requestSide(Side side, const SwipeableArtworkItemPtr& anchor);
    static void show(platform::ui::ImageView& view, const SwipeableArtworkItemPtr& item);

    std::weak_ptr<SwipeableArtworkDatasource> datasource_;
    std::weak_ptr<SwipeableArtworkDelegate> delegate_;
    bool dragging_ = false;
    std::shared_ptr<platform::ui::PanGestureRecognizer> pan_;
    std::shared_ptr<platform::ui::ImageView> leftImageView_;
    SwipeableArtworkItemPtr leftItem_;
    std::shared_ptr<platform::ui::ImageView> mainImageView_;
    SwipeableArtworkItemPtr mainItem_;
    std::shared_ptr<platform::ui::ImageView> rightImageView_;
    SwipeableArtworkItemPtr rightItem_;
    SwipeableArtworkItemPtr leftLeftItem_;
    SwipeableArtworkItemPtr rightRightItem_;
    std::optional<platform::ui::AffineTransform> rightTransform_;
    std::optional<platform::ui::AffineTransform> leftTransform_;
    bool animatingBack_ = false;
    double swipePercent_ = 0;
    std::optional<platform::ui::Point> initialTouch_;
    // Bounds what the carousel draws to its area (see resetPositions).
    std::shared_ptr<platform::ui::Layer> areaMask_;
};

} // namespace quoravel::player
