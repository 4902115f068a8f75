#pragma once

#include "player/FollowButton.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "views/ScrollingLabel.h"

#include <memory>

namespace quoravel {
class RestClient;
class Setwave;
class SetwaveFetcher;
class SetwavePlayer;
} // namespace quoravel

namespace quoravel::platform::ui {
class AlertController;
}

namespace quoravel::player {

// The block under the artwork: the setwave's title as a marquee, the
// uploader's name and the follow button. It follows and unfollows the
// uploader itself (an unfollow asks first): the record changes at once and
// goes back, with the button, when the service refuses.
// Main thread only; made with `create`. Holds the player; the fetcher and
// the REST client that fetches records are the screen's, held weakly.
class PlayerMetadataView : public platform::ui::View, public FollowButtonDelegate {
public:
    static std::shared_ptr<PlayerMetadataView> create(std::weak_ptr<SetwaveFetcher> setwaveFetcher,
                                                      std::weak_ptr<RestClient> fetchClient,
                                                      std::shared_ptr<SetwavePlayer> setwavePlayer,
                                                      std::shared_ptr<RestClient> followClient = nullptr);
    PlayerMetadataView(std::weak_ptr<SetwaveFetcher> setwaveFetcher, std::weak_ptr<RestClient> fetchClient,
                       std::shared_ptr<SetwavePlayer> setwavePlayer, std::shared_ptr<RestClient> followClient);

    const std::shared_ptr<views::ScrollingLabel>& setwaveTitleLabel() const { return setwaveTitleLabel_; }
    const std::shared_ptr<platform::ui::Label>& setwaveUploaderLabel() const { return setwaveUploaderLabel_; }
    const std::shared_ptr<FollowButton>& followButton() const { return followButton_; }
    // The unfollow confirmation last shown, if any.
    const std::shared_ptr<platform::ui::AlertController>& confirmation() const { return confirmation_; }

    void updateWithSetwave(const Setwave& setwave);
    void followButtonWasPressed(FollowButton& button) override;
    void sendFollowRequest(bool follow);
    void confirmUnfollow(const Setwave& setwave);
    void confirmationAnswered(int index);

private:
    void setUp();
    void performFollowRequest(const std::shared_ptr<Setwave>& setwave, bool follow);

    std::shared_ptr<views::ScrollingLabel> setwaveTitleLabel_;
    std::shared_ptr<platform::ui::Label> setwaveUploaderLabel_;
    std::shared_ptr<FollowButton> followButton_;
    std::shared_ptr<SetwavePlayer> setwavePlayer_;
    std::weak_ptr<SetwaveFetcher> setwaveFetcher_;
    std::weak_ptr<RestClient> fetchClient_;
    std::shared_ptr<RestClient> followClient_;
    std::shared_ptr<platform::ui::AlertController> confirmation_;
};

} // namespace quoravel::player
