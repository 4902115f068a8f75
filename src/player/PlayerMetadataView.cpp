/*
 * Shows a setwave's title, uploader and follow state, and carries out presses of the follow
 * button. A press enters at `followButtonWasPressed`: a follow goes straight to
 * `sendFollowRequest`, while an unfollow first passes through `confirmUnfollow` and
 * `confirmationAnswered`. `sendFollowRequest` looks up the record of the player's current item and
 * hands it to `performFollowRequest`, which sends the request and updates record and cache. The
 * button switches before the request goes out, so the failure paths switch it back. Callbacks hold
 * the view weakly, because it may be gone when they run.
 */
#include "player/PlayerMetadataView.h"

#include "client/APICache.h"
#include "client/QuoravelURL.h"
#include "client/Request.h"
#include "client/RestClient.h"
#include "client/SetwaveFetcher.h"
#include "player/CurrentSetwave.h"
#include "player/PlayerStyle.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/AlertAction.h"
#include "platform/ui/controllers/AlertController.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "records/Setwave.h"
#include "records/User.h"
#include "views/Dimen.h"
#include "views/FeedbackView.h"
#include "views/HexColor.h"

namespace quoravel::player {

using namespace platform::ui;
using layout::Attribute;
using layout::ConstraintBuilder;
using views::Dimen;
using views::FeedbackView;
using views::HexColor;

std::shared_ptr<PlayerMetadataView> PlayerMetadataView::create(std::weak_ptr<SetwaveFetcher> setwaveFetcher,
                                                               std::weak_ptr<RestClient> fetchClient,
                                                               std::shared_ptr<SetwavePlayer> setwavePlayer,
                                                               std::shared_ptr<RestClient> followClient) {
    auto view = std::make_shared<PlayerMetadataView>(std::move(setwaveFetcher), std::move(fetchClient),
                                                     std::move(setwavePlayer), std::move(followClient));
    // `setUp` calls `shared_from_this`, which works only once a `shared_ptr` owns the object, so
    // it cannot run in the constructor.
    view->setUp();
    return view;
}

// A null `followClient`, the default in `create`, falls back to the global client. Record look-ups
// use `fetchClient` instead.
PlayerMetadataView::PlayerMetadataView(std::weak_ptr<SetwaveFetcher> setwaveFetcher,
                                       std::weak_ptr<RestClient> fetchClient,
                                       std::shared_ptr<SetwavePlayer> setwavePlayer,
                                       std::shared_ptr<RestClient> followClient)
    : setwavePlayer_(std::move(setwavePlayer)), setwaveFetcher_(std::move(setwaveFetcher)),
      fetchClient_(std::move(fetchClient)),
      followClient_(followClient ? std::move(followClient) : RestClient::globalInstance()) {}

void PlayerMetadataView::setUp() {
    setwaveTitleLabel_ = views::ScrollingLabel::create();
    setwaveTitleLabel_->setFont(PlayerStyle::font("OpenSans-Semibold", Dimen::titleFontSize()));
    setwaveTitleLabel_->setTextColor(Color::white());
    // The space gives the label a line of text to measure before the first setwave arrives, so the
    // rows below do not start from an empty title.
    setwaveTitleLabel_->setText(" ");
    setwaveTitleLabel_->startScrolling();
    setwaveTitleLabel_->setAccessibilityIdentifier("full_player_title_label");
    setwaveTitleLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(setwaveTitleLabel_);
    ConstraintBuilder(setwaveTitleLabel_).top().minus(3).install();
    ConstraintBuilder(setwaveTitleLabel_).centerX().install();
    // The title may be up to 10 points wider than this view, and being centred it then overhangs
    // by 5 on each side. In a view 300 wide the limit is 310.
    ConstraintBuilder(setwaveTitleLabel_).width().lessThanOrEqual().to(*this).plus(10).install();

    // Two invisible spacers share the free height equally, one above the uploader and one below.
    // Neither has a height of its own: they are stretched between the title at the top and the
    // button at the bottom. With a view 120 high, a title of 20 starting at -3, an uploader line
    // of 16 and a button of 30, the gap from 17 to 90 leaves 57, so each spacer gets 28.5.
    auto spacer1 = View::create();
    spacer1->setTranslatesAutoresizingMaskIntoConstraints(false);
    spacer1->setUserInteractionEnabled(false);
    addSubview(spacer1);
    ConstraintBuilder(spacer1).top().to(setwaveTitleLabel_, Attribute::Bottom).install();
    ConstraintBuilder(spacer1).left().install();
    ConstraintBuilder(spacer1).right().install();

    setwaveUploaderLabel_ = Label::create();
    setwaveUploaderLabel_->setFont(PlayerStyle::font("OpenSans-Semibold", Dimen::subtitleFontSize()));
    setwaveUploaderLabel_->setTextColor(Color::white(0.5));
    setwaveUploaderLabel_->setTextAlignment(TextAlignment::Center);
    setwaveUploaderLabel_->setUserInteractionEnabled(true);
    setwaveUploaderLabel_->setText(" ");
    setwaveUploaderLabel_->setAccessibilityIdentifier("full_player_uploader_label");
    setwaveUploaderLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(setwaveUploaderLabel_);
    ConstraintBuilder(setwaveUploaderLabel_).centerX().install();
    ConstraintBuilder(setwaveUploaderLabel_).width().to(*this).install();
    ConstraintBuilder(setwaveUploaderLabel_).top().to(spacer1, Attribute::Bottom).install();

    auto spacer2 = View::create();
    spacer2->setTranslatesAutoresizingMaskIntoConstraints(false);
    spacer2->setUserInteractionEnabled(false);
    addSubview(spacer2);
    ConstraintBuilder(spacer2).top().to(setwaveUploaderLabel_, Attribute::Bottom).install();
    ConstraintBuilder(spacer2).left().install();
    ConstraintBuilder(spacer2).right().install();
    ConstraintBuilder(spacer2).height().to(spacer1).install();

    followButton_ = FollowButton::create(FollowButton::FollowButtonType::white);
    // Presses come back to `followButtonWasPressed` through this delegate.
    followButton_->setDelegate(std::static_pointer_cast<PlayerMetadataView>(shared_from_this()));
    followButton_->setAccessibilityIdentifier("full_player_follow_button");
    followButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(followButton_);
    ConstraintBuilder(followButton_).bottom().install();
    ConstraintBuilder(followButton_).centerX().install();
    ConstraintBuilder(followButton_).height().plus(Dimen::followButtonHeight()).install();
    // Closes the vertical chain. Without it the spacers would have equal heights but nothing to
    // fix what that height is.
    ConstraintBuilder(followButton_).top().to(spacer2, Attribute::Bottom).install();
}

// Redraws everything from the record, so the view can be reused from one setwave to the next. A
// setwave without an uploader shows an empty name and the plain follow state.
void PlayerMetadataView::updateWithSetwave(const Setwave& setwave) {
    setwaveTitleLabel_->setText(setwave.name());
    setwaveTitleLabel_->startScrolling();
    const auto& user = setwave.user();
    setwaveUploaderLabel_->setText(user ? PlayerStyle::upper(user->name()) : "");
    if (user && user->following())
        followButton_->switchToFollowing(FollowButton::Animated::No);
    else
        followButton_->switchToFollow(FollowButton::Animated::No);
    // Hidden on the listener's own setwaves. It is set on each update, so the button returns when
    // another person's setwave follows.
    followButton_->setHidden(user && user->isCurrentUser());
}

void PlayerMetadataView::followButtonWasPressed(FollowButton& button) {
    std::weak_ptr<PlayerMetadataView> weakSelf = std::static_pointer_cast<PlayerMetadataView>(shared_from_this());
    // The state the button shows decides the direction, not the record's flag. For an unfollow the
    // button stays as it is until the question is answered.
    if (button.isFollowing()) {
        auto item = CurrentSetwave::currentItem(*setwavePlayer_);
        if (!item)
            return;
        // The record is needed for the uploader's name in the question. If the look-up brings
        // none, no question appears and the button keeps its state.
        CurrentSetwave::lookUp(item->setwaveKey, setwaveFetcher_.lock(), fetchClient_,
                               [weakSelf](std::shared_ptr<Setwave> setwave) {
                                   auto self = weakSelf.lock();
                                   if (self && setwave)
                                       self->confirmUnfollow(*setwave);
                               });
        return;
    }
    // Switched ahead of the request so the press answers at once. `sendFollowRequest` and the
    // error handler undo it when the follow cannot be made.
    button.switchToFollowing(FollowButton::Animated::Yes);
    sendFollowRequest(true);
}

void PlayerMetadataView::confirmUnfollow(const Setwave& setwave) {
    const std::string name = setwave.user() ? setwave.user()->name() : "";
    confirmation_ = AlertController::create("Confirm Unfollow", "Are you sure you want to unfollow " + name + "?",
                                            AlertControllerStyle::Alert);
    // The view owns the alert and the alert owns its actions, so a strong capture in an action
    // would form a cycle and keep the view alive.
    std::weak_ptr<PlayerMetadataView> weakSelf = std::static_pointer_cast<PlayerMetadataView>(shared_from_this());
    confirmation_->addAction(AlertAction::create("Yes", AlertActionStyle::Default, [weakSelf](AlertAction&) {
        if (auto self = weakSelf.lock())
            self->confirmationAnswered(0);
    }));
    confirmation_->addAction(AlertAction::create("No", AlertActionStyle::Cancel, [weakSelf](AlertAction&) {
        if (auto self = weakSelf.lock())
            self->confirmationAnswered(1);
    }));
    confirmation_->showOverKeyWindow();
}

// Index 0 is Yes and 1 is No, as passed by the actions in `confirmUnfollow`. Only Yes changes
// anything.
void PlayerMetadataView::confirmationAnswered(int index) {
    if (index != 0)
        return;
    followButton_->switchToFollow(FollowButton::Animated::Yes);
    sendFollowRequest(false);
}

// The button must already show the state asked for when this is called, since putting it back
// means switching to the opposite of `follow`.
void PlayerMetadataView::sendFollowRequest(bool follow) {
    std::weak_ptr<PlayerMetadataView> weakSelf = std::static_pointer_cast<PlayerMetadataView>(shared_from_this());
    // Without a record nothing is sent, so the button must not claim a change.
    auto putBack = [weakSelf, follow] {
        if (auto self = weakSelf.lock()) {
            if (follow)
                self->followButton_->switchToFollow(FollowButton::Animated::Yes);
            else
                self->followButton_->switchToFollowing(FollowButton::Animated::Yes);
        }
    };
    auto item = CurrentSetwave::currentItem(*setwavePlayer_);
    if (!item) {
        putBack();
        return;
    }
    CurrentSetwave::lookUp(item->setwaveKey, setwaveFetcher_.lock(), fetchClient_,
                           [weakSelf, follow, putBack](std::shared_ptr<Setwave> setwave) {
                               auto self = weakSelf.lock();
                               // If the view is gone when the record arrives, no request is sent
                               // and no record changes.
                               if (!self)
                                   return;
                               // The uploader must be checked here, because `performFollowRequest`
                               // uses it without a test.
                               if (!setwave || !setwave->user()) {
                                   putBack();
                                   return;
                               }
                               self->performFollowRequest(setwave, follow);
                           });
}

void PlayerMetadataView::performFollowRequest(const std::shared_ptr<Setwave>& setwave, bool follow) {
    auto user = setwave->user();
    // No separator is added, so the key has to end in a slash: "/anna/" gives "/anna/follow/".
    QuoravelURL url(user->key() + "follow/", QuoravelURL::Endpoint::api);
    // Both directions use the same address. The method alone tells them apart: POST without a body
    // follows, DELETE unfollows.
    Request request = follow ? Request::POST(url, std::nullopt) : Request::DELETE(url);
    std::weak_ptr<PlayerMetadataView> weakSelf = std::static_pointer_cast<PlayerMetadataView>(shared_from_this());
    followClient_->executeRequest(
        request, true,
        [follow](const platform::HttpResponse&, const nlohmann::json&) {
            // Only a follow is announced. An accepted unfollow shows just the button's change.
            if (follow)
                FeedbackView::display("Followed", Image::named("Feedback Following"), "feedback_followed");
        },
        [weakSelf, setwave, user, follow](const platform::Error&, const std::optional<nlohmann::json>&) {
            // The handler holds the setwave and the user strongly, so the record and the cached
            // copy are put right even when the view has gone. Only the button needs the view.
            FeedbackView::killCurrentFeedbackView();
            user->setFollowing(!follow);
            // The cached copy was saved with the refused flag.
            APICache::shared()->saveSetwave(*setwave);
            if (auto self = weakSelf.lock()) {
                if (follow)
                    self->followButton_->switchToFollow(FollowButton::Animated::Yes);
                else
                    self->followButton_->switchToFollowing(FollowButton::Animated::Yes);
            }
        });
    // Set as the request goes out and not in the success handler, which therefore has nothing left
    // to store. The flag is changed before saving, so the cached copy carries the new state.
    user->setFollowing(follow);
    APICache::shared()->saveSetwave(*setwave);
}

} // namespace quoravel::player
