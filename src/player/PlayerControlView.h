#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/View.h"
#include "views/PlayPauseButton.h"
#include "views/QVToggleButton.h"

#include <memory>

namespace quoravel {
class RestClient;
class Setwave;
class SetwaveFetcher;
class SetwavePlayer;
} // namespace quoravel

namespace quoravel::platform::ui {
class Button;
}

namespace quoravel::player {

// The full player's row of five buttons: more-menu, favourite, play/pause,
// repost and queue. It plays and pauses the player and favourites and
// reposts the queue's current setwave: the toggle moves at once, the
// request goes out, and a refusal (or a record that cannot be had) puts the
// toggle back. The owner wires the menu and queue buttons.
// Main thread only; made with `create`, which registers for the player's
// state notification (dropped with the row).
class PlayerControlView : public platform::ui::View, public views::PlayPauseButtonDelegate {
public:
    enum class Animated { No, Yes };

    static constexpr double rowHeight = 60;

    // `restClient` sends the favourite and repost requests and fetches
    // missing records; none means the shared client.
    static std::shared_ptr<PlayerControlView> create(std::shared_ptr<SetwavePlayer> setwavePlayer,
                                                     std::shared_ptr<RestClient> restClient = nullptr);
    PlayerControlView(std::shared_ptr<SetwavePlayer> setwavePlayer, std::shared_ptr<RestClient> restClient);

    const std::shared_ptr<views::PlayPauseButton>& playPauseButton() const { return playPauseButton_; }
    const std::shared_ptr<platform::ui::Button>& menuButton() const { return menuButton_; }
    const std::shared_ptr<platform::ui::Button>& queueButton() const { return queueButton_; }
    const std::shared_ptr<views::QVToggleButton>& repostButton() const { return repostButton_; }
    const std::shared_ptr<views::QVToggleButton>& favoriteButton() const { return favoriteButton_; }

    platform::ui::Size intrinsicContentSize() const override { return {noIntrinsicMetric, rowHeight}; }

    void updateWithSetwave(const Setwave& setwave, Animated animated);
    void refreshPlayButtonState();

    void repost();
    void unrepost();
    void favorite();
    void unfavorite();

    void playPauseButtonWasTapped(views::PlayPauseButton& button) override;

private:
    enum class Flag { Reposted, Favorited };
    enum class Direction { Add, Remove };
    void setUp();
    void act(Flag flag, Direction direction);

    std::shared_ptr<SetwavePlayer> setwavePlayer_;
    std::shared_ptr<RestClient> restClient_;
    std::shared_ptr<SetwaveFetcher> setwaveFetcher_;
    std::shared_ptr<views::PlayPauseButton> playPauseButton_;
    std::shared_ptr<platform::ui::Button> menuButton_;
    std::shared_ptr<platform::ui::Button> queueButton_;
    std::shared_ptr<views::QVToggleButton> repostButton_;
    std::shared_ptr<views::QVToggleButton> favoriteButton_;
    platform::ObserverToken stateObserver_;
};

} // namespace quoravel::player
