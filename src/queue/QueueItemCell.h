#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/input/GestureRecognizerDelegate.h"
#include "platform/ui/scroll/TableViewCell.h"
#include "queue/QueueItemCellDelegate.h"
#include "queue/QueueItemPlayPauseButton.h"
#include "records/Pictures.h"
#include "views/PlayPauseButton.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel {
class APICache;
class ImageFetching;
class RestClient;
class Setwave;
class SetwaveFetcher;
class SetwaveListItem;
class SetwavePlayer;
namespace platform::ui {
class PanGestureRecognizer;
}
} // namespace quoravel

namespace quoravel::queue {

// One row of the queue screen: a rounded box with the setwave's artwork,
// title and "BY " + uploader line and a circular play button over the
// artwork, in one of three looks (playing, queued, suggested). The row
// swipes left over a red "REMOVE" box (released past 40 % of the box width
// it slides out and reports), grows while the table drags it by its reorder
// control (whose grip is hidden and which stays inside the box), and its
// play button follows the player on the playing row and asks the screen to
// jump elsewhere. It changes no queue itself. Rows are reused; `configure`
// gives one its entry. Late records and pictures are applied only while the
// row still shows the very entry they were asked for. Make with `make`;
// main thread only.
class QueueItemCell : public platform::ui::TableViewCell,
                      public views::PlayPauseButtonDelegate,
                      public platform::ui::GestureRecognizerDelegate {
public:
    static constexpr double maxWidth = 510;
    static constexpr double boxMaxWidth = 530;
    static constexpr double removeThreshold = -0.4;
    static constexpr double slideDuration = 0.1;
    static constexpr double reorderScale = 1.1666;
    static constexpr const char* reorderAnimationKey = "reorderScale";
    static constexpr const char* upNextText = "SUGGESTED NEXT LISTEN";
    // The grip drawn on the row's reorder control.
    static constexpr const char* reorderGripImageName = "Queue Reorder Grip";

    struct Passkey {};
    QueueItemCell(Passkey, std::shared_ptr<SetwavePlayer> setwavePlayer, std::weak_ptr<RestClient> restClient,
                  std::weak_ptr<ImageFetching> imageFetcher, std::optional<std::string> reuseIdentifier,
                  std::shared_ptr<APICache> cache);
    ~QueueItemCell() override;
    // `cache` none: APICache::shared().
    static std::shared_ptr<QueueItemCell> make(std::shared_ptr<SetwavePlayer> setwavePlayer,
                                               std::weak_ptr<RestClient> restClient,
                                               std::weak_ptr<ImageFetching> imageFetcher,
                                               std::optional<std::string> reuseIdentifier,
                                               std::shared_ptr<APICache> cache = nullptr);

    void configure(std::shared_ptr<SetwaveListItem> item, QueueItemCellState state);

    QueueItemCellState state() const { return state_; }
    void setState(QueueItemCellState state);
    std::weak_ptr<QueueItemCellDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<QueueItemCellDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<SetwaveListItem>& setwaveListItem() const { return setwaveListItem_; }
    const std::optional<std::string>& key() const { return key_; }
    bool isReordering() const { return isReordering_; }

    const std::shared_ptr<platform::ui::ImageView>& boxBackground() const { return boxBackground_; }
    const std::shared_ptr<platform::ui::ImageView>& artworkView() const { return artworkView_; }
    const std::shared_ptr<platform::ui::Label>& setwaveTitleLabel() const { return setwaveTitleLabel_; }
    const std::shared_ptr<platform::ui::Label>& usernameLabel() const { return usernameLabel_; }
    const std::shared_ptr<platform::ui::Label>& upNextLabel() const { return upNextLabel_; }
    const std::shared_ptr<platform::ui::View>& deleteBox() const { return deleteBox_; }
    const std::shared_ptr<platform::ui::Label>& removeText() const { return removeText_; }
    const std::shared_ptr<QueueItemPlayPauseButton>& playPauseButton() const { return playPauseButton_; }

    // The table lowers a dragged row's alpha and restores it at the drop;
    // the row grows and shrinks instead and stays opaque.
    void setAlpha(double alpha) override;
    void setEditing(bool editing, platform::ui::Animated animated) override;
    void layoutSubviews() override;
    void prepareForReuse() override;

    void playPauseButtonWasTapped(views::PlayPauseButton& button) override;
    bool gestureRecognizerShouldBegin(platform::ui::GestureRecognizer& recognizer) override;
    bool gestureRecognizerShouldRecognizeSimultaneously(platform::ui::GestureRecognizer& recognizer,
                                                        platform::ui::GestureRecognizer& other) override {
        return true;
    }
    void boxWasPanned(platform::ui::PanGestureRecognizer& recognizer);

private:
    void build();
    void applyState(QueueItemCellState old);
    void showUpNextLabel();
    void removeUpNextLabel();
    void observePlayer();
    void stopObservingPlayer();
    void syncPlayButtonWithPlayer();
    void setwavePlayerStateDidChange();
    void populateFromFetchedSetwave(const std::shared_ptr<Setwave>& setwave,
                                    const std::shared_ptr<SetwaveListItem>& item);
    void populate(const std::string& name, const std::string& userName, const std::shared_ptr<SetwaveListItem>& item,
                  const Pictures& pictures);
    void probablyStartedReordering();
    void probablyStoppedReordering();
    void scaleBox(double from, double to);
    std::shared_ptr<platform::ui::PanGestureRecognizer> makePan();
    std::shared_ptr<QueueItemCell> self() {
        return std::static_pointer_cast<QueueItemCell>(View::shared_from_this());
    }

    std::weak_ptr<QueueItemCellDelegate> delegate_;
    std::shared_ptr<SetwavePlayer> setwavePlayer_;
    std::shared_ptr<APICache> cache_;
    std::shared_ptr<platform::ui::View> artworkViewWrapper_;
    std::shared_ptr<platform::ui::ImageView> artworkView_;
    std::shared_ptr<platform::ui::Label> setwaveTitleLabel_;
    std::shared_ptr<platform::ui::layout::Constraint> setwaveTitleLabelTopConstraint_;
    std::shared_ptr<platform::ui::Label> usernameLabel_;
    std::shared_ptr<platform::ui::layout::Constraint> usernameLabelBottomConstraint_;
    std::shared_ptr<platform::ui::ImageView> boxBackground_;
    std::shared_ptr<platform::ui::Label> upNextLabel_;
    std::optional<std::string> key_;
    std::shared_ptr<platform::ui::View> deleteBox_;
    std::vector<std::shared_ptr<platform::ui::layout::Constraint>> deleteBoxConstraints_;
    std::shared_ptr<platform::ui::Label> removeText_;
    std::shared_ptr<QueueItemPlayPauseButton> playPauseButton_;
    bool isReordering_ = false;
    std::weak_ptr<ImageFetching> imageFetcher_;
    std::shared_ptr<SetwaveFetcher> setwaveFetcher_;
    double lastRecordedAlpha_ = 1;
    std::shared_ptr<SetwaveListItem> setwaveListItem_;
    QueueItemCellState state_ = QueueItemCellState::queued;
    std::optional<platform::ObserverToken> stateObserver_;
    // The reorder control that already carries a swipe recogniser.
    std::weak_ptr<platform::ui::View> pannedReorderControl_;
};

// Makes a queue row over the shared player: (REST client, image fetcher,
// reuse identifier). The queue screen holds one; the UI assembly registers
// it.
using QueueItemCellFactory = std::function<std::shared_ptr<QueueItemCell>(
    std::weak_ptr<RestClient>, std::weak_ptr<ImageFetching>, std::optional<std::string>)>;

} // namespace quoravel::queue
