/*
 * Builds a row of controls and keeps it in step with the player and the server's favourite and
 * repost flags. The player's state notification repaints the play button, and a tap on that button
 * is answered by what it shows at that moment. The two toggles run through one shared routine that
 * moves the toggle first, then looks up the record, sends the request, and either stores the new
 * flag or undoes the move. Callbacks hold the row weakly, so it can go away while a request is
 * still out.
 */
#include "player/PlayerControlView.h"

#include "client/APICache.h"
#include "client/QuoravelURL.h"
#include "client/Request.h"
#include "client/RestClient.h"
#include "client/SetwaveFetcher.h"
#include "player/CurrentSetwave.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "platform/ui/Image.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "records/Setwave.h"
#include "views/FeedbackView.h"

namespace quoravel::player {

using namespace platform::ui;
using layout::ConstraintBuilder;
using views::FeedbackView;
using views::PlayPauseButton;
using views::QVToggleButton;

namespace {

// The first image stands for the flag being off and the second for it being on; the callers and
// updateWithSetwave rely on that order. The frame is only a starting size, since turning off the
// autoresizing mask leaves placement to the constraints in setUp.
std::shared_ptr<QVToggleButton> makeToggle(const char* first, const char* second) {
    auto toggle = QVToggleButton::create({0, 0, 50, PlayerControlView::rowHeight}, Image::named(first),
                                         Image::named(second));
    toggle->setTranslatesAutoresizingMaskIntoConstraints(false);
    return toggle;
}

void describe(Button& button, const char* label, const char* hint) {
    button.setAccessibilityLabel(label);
    button.setAccessibilityHint(hint);
}

QVToggleButton::Animated toggleAnimated(bool animated) {
    return animated ? QVToggleButton::Animated::Yes : QVToggleButton::Animated::No;
}

} // namespace

std::shared_ptr<PlayerControlView> PlayerControlView::create(std::shared_ptr<SetwavePlayer> setwavePlayer,
                                                             std::shared_ptr<RestClient> restClient) {
    // Set-up is a separate step because it calls shared_from_this, which works only once a
    // shared_ptr owns the row; inside the constructor it would throw.
    auto row = std::make_shared<PlayerControlView>(std::move(setwavePlayer), std::move(restClient));
    row->setUp();
    return row;
}

// The fetcher is built from the member restClient_, not from the parameter, which may be null or
// already moved from. This depends on restClient_ being declared before setwaveFetcher_ in the
// class, as members are initialised in declaration order.
PlayerControlView::PlayerControlView(std::shared_ptr<SetwavePlayer> setwavePlayer,
                                     std::shared_ptr<RestClient> restClient)
    : setwavePlayer_(std::move(setwavePlayer)),
      restClient_(restClient ? std::move(restClient) : RestClient::globalInstance()),
      setwaveFetcher_(std::make_shared<SetwaveFetcher>(APICache::shared(), restClient_)) {}

void PlayerControlView::setUp() {
    auto playImage = Image::named("Full Player Play Icon");
    playPauseButton_ = PlayPauseButton::create(playImage, Image::named("Full Player Pause Icon"), 3);
    playPauseButton_->setAccessibilityIdentifier("full_player_play_pause_button");
    playPauseButton_->setDelegate(std::static_pointer_cast<PlayerControlView>(shared_from_this()));
    playPauseButton_->setTranslatesAutoresizingMaskIntoConstraints(false);

    menuButton_ = Button::create();
    menuButton_->setImage(Image::named("Menu Animation 01"), ControlState::Normal);
    menuButton_->setAccessibilityIdentifier("full_player_menu_button");
    menuButton_->setAccessibilityLabel("More Menu");
    menuButton_->setTranslatesAutoresizingMaskIntoConstraints(false);

    queueButton_ = Button::create();
    queueButton_->setImage(Image::named("Full Player Queue Icon"), ControlState::Normal);
    queueButton_->setAccessibilityIdentifier("full_player_queue_button");
    queueButton_->setAccessibilityLabel("Queue");
    queueButton_->setTranslatesAutoresizingMaskIntoConstraints(false);

    // The row owns its buttons, so a strong pointer in their handlers would form a cycle and the
    // row would never be freed.
    std::weak_ptr<PlayerControlView> weakSelf = std::static_pointer_cast<PlayerControlView>(shared_from_this());
    auto wire = [weakSelf](Button& button, void (PlayerControlView::*action)()) {
        button.addTarget(
            [weakSelf, action](Control&) {
                // The locked pointer keeps the row alive until the action returns, even if the
                // action leads to its owner letting go of it.
                if (auto self = weakSelf.lock())
                    ((*self).*action)();
            },
            ControlEvent::TouchUpInside);
    };

    repostButton_ = makeToggle("Full Player Repost Icon", "Full Player Unrepost Icon");
    repostButton_->setAccessibilityIdentifier("full_player_repost_button");
    // The toggle's first button shows while the flag is off, so it carries the adding action, and
    // the second carries the removing one. Labels, hints and handlers have to stay paired this
    // way.
    describe(*repostButton_->button1(), "Repost", "Double tap to repost this content");
    describe(*repostButton_->button2(), "Unrepost", "Double tap to unrepost this content");
    wire(*repostButton_->button1(), &PlayerControlView::repost);
    wire(*repostButton_->button2(), &PlayerControlView::unrepost);

    favoriteButton_ = makeToggle("Full Player Favorite Icon", "Full Player Unfavorite Icon");
    favoriteButton_->setAccessibilityIdentifier("full_player_favorite_button");
    describe(*favoriteButton_->button1(), "Favorite", "Double tap to favorite this content");
    describe(*favoriteButton_->button2(), "Unfavorite", "Double tap to unfavorite this content");
    wire(*favoriteButton_->button1(), &PlayerControlView::favorite);
    wire(*favoriteButton_->button2(), &PlayerControlView::unfavorite);

    // Four invisible spacers share the width the buttons leave over. Each is tied to the width of
    // the first, so the gaps stay equal at any row width.
    std::vector<std::shared_ptr<View>> spacers;
    for (int i = 0; i < 4; ++i) {
        auto spacer = View::create();
        spacer->setTranslatesAutoresizingMaskIntoConstraints(false);
        // The spacers are there for layout only and must not take touches.
        spacer->setUserInteractionEnabled(false);
        spacers.push_back(spacer);
    }
    addSubview(menuButton_);
    addSubview(spacers[0]);
    addSubview(favoriteButton_);
    addSubview(spacers[1]);
    addSubview(playPauseButton_);
    addSubview(spacers[2]);
    addSubview(repostButton_);
    addSubview(spacers[3]);
    addSubview(queueButton_);

    // Stretches a view over the row's whole height, which also makes its touch area as tall as the
    // row. The play button is centred instead and does not use this.
    auto fullHeight = [](const std::shared_ptr<View>& view) {
        ConstraintBuilder(view).top().install();
        ConstraintBuilder(view).bottom().install();
    };
    // The outer buttons hang 10 points over the row's edges, here on the left and for the queue
    // button on the right. With a row 375 wide and a play icon 40 wide, the span is 395; less four
    // buttons of 50 and a play button of 60, that leaves 135, or 33.75 for each spacer.
    ConstraintBuilder(menuButton_).left().minus(10).install();
    fullHeight(menuButton_);
    ConstraintBuilder(menuButton_).width().plus(50).install();

    ConstraintBuilder(spacers[0]).left().to(menuButton_, layout::Attribute::Right).install();
    fullHeight(spacers[0]);

    ConstraintBuilder(favoriteButton_).left().to(spacers[0], layout::Attribute::Right).install();
    fullHeight(favoriteButton_);
    ConstraintBuilder(favoriteButton_).width().plus(50).install();

    ConstraintBuilder(spacers[1]).left().to(favoriteButton_, layout::Attribute::Right).install();
    // This ties the left-hand chain to the centred play button; without it the spacer widths would
    // not be settled from that side.
    ConstraintBuilder(spacers[1]).right().to(playPauseButton_, layout::Attribute::Left).install();
    fullHeight(spacers[1]);
    ConstraintBuilder(spacers[1]).width().to(spacers[0]).install();

    ConstraintBuilder(playPauseButton_).centerX().install();
    ConstraintBuilder(playPauseButton_).centerY().install();
    // The button is 20 points wider than its icon. If the image cannot be found the icon counts as
    // 0 wide, so the constraint still holds a valid number.
    ConstraintBuilder(playPauseButton_).width().plus((playImage ? playImage->size().width : 0) + 20).install();

    ConstraintBuilder(spacers[2]).left().to(playPauseButton_, layout::Attribute::Right).install();
    fullHeight(spacers[2]);
    ConstraintBuilder(spacers[2]).width().to(spacers[0]).install();

    ConstraintBuilder(repostButton_).left().to(spacers[2], layout::Attribute::Right).install();
    fullHeight(repostButton_);
    ConstraintBuilder(repostButton_).width().plus(50).install();

    ConstraintBuilder(spacers[3]).left().to(repostButton_, layout::Attribute::Right).install();
    fullHeight(spacers[3]);
    ConstraintBuilder(spacers[3]).width().to(spacers[0]).install();

    ConstraintBuilder(queueButton_).left().to(spacers[3], layout::Attribute::Right).install();
    ConstraintBuilder(queueButton_).right().plus(10).install();
    fullHeight(queueButton_);
    ConstraintBuilder(queueButton_).width().plus(50).install();

    // The handler takes nothing from the notification and asks the player for its state afresh.
    // Set-up itself does not read the state, so an owner that needs the right icon before the
    // first change calls refreshPlayButtonState.
    stateObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        SetwavePlayer::StateDidChangeNotification, nullptr, [weakSelf](const platform::Notification&) {
            if (auto self = weakSelf.lock())
                self->refreshPlayButtonState();
        });
}

// Takes both flags from the record and overwrites whatever the toggles show. It does not go
// through act, so no request is sent from here.
void PlayerControlView::updateWithSetwave(const Setwave& setwave, Animated animated) {
    const auto how = toggleAnimated(animated == Animated::Yes);
    setwave.reposted() ? repostButton_->setToSecondState(how) : repostButton_->setToFirstState(how);
    setwave.favorited() ? favoriteButton_->setToSecondState(how) : favoriteButton_->setToFirstState(how);
}

void PlayerControlView::refreshPlayButtonState() {
    // Without an audio player there is no state to show, and the button keeps its present look.
    const auto& facade = setwavePlayer_->audioPlayer();
    if (!facade)
        return;
    switch (facade->state()) {
    case AudioState::Playing: playPauseButton_->setState(PlayPauseButton::State::displayPause); break;
    case AudioState::PreparingToPlay: playPauseButton_->setState(PlayPauseButton::State::displayBuffering); break;
    // A pause still under way already shows the play icon, so a tap during it asks the player to
    // play again.
    case AudioState::Paused:
    case AudioState::PreparingToPause:
    case AudioState::Empty: playPauseButton_->setState(PlayPauseButton::State::displayPlay); break;
    }
}

// Goes by the icon the user saw, not by the player's state, so the tap does what the button
// promised. The icon is not changed here; it follows when the player reports its new state. Taps
// while buffering are ignored.
void PlayerControlView::playPauseButtonWasTapped(PlayPauseButton& button) {
    const auto& facade = setwavePlayer_->audioPlayer();
    if (!facade)
        return;
    switch (button.state()) {
    case PlayPauseButton::State::displayPause: facade->pause(); break;
    case PlayPauseButton::State::displayPlay: facade->play(); break;
    case PlayPauseButton::State::displayBuffering: break;
    }
}

void PlayerControlView::repost() { act(Flag::Reposted, Direction::Add); }
void PlayerControlView::unrepost() { act(Flag::Reposted, Direction::Remove); }
void PlayerControlView::favorite() { act(Flag::Favorited, Direction::Add); }
void PlayerControlView::unfavorite() { act(Flag::Favorited, Direction::Remove); }

// Shared path for all four actions. With nothing current in the queue it returns before the toggle
// moves, so there is nothing to undo.
void PlayerControlView::act(Flag flag, Direction direction) {
    auto item = CurrentSetwave::currentItem(*setwavePlayer_);
    if (!item)
        return;
    const bool add = direction == Direction::Add;
    auto toggle = flag == Flag::Reposted ? repostButton_ : favoriteButton_;
    add ? toggle->setToSecondState(QVToggleButton::Animated::Yes) : toggle->setToFirstState(QVToggleButton::Animated::Yes);
    if (add) {
        if (flag == Flag::Reposted)
            FeedbackView::display("Reposted", Image::named("Feedback Reposted"), "feedback_reposted");
        else
            FeedbackView::display("Favorited", Image::named("Feedback Favorited"), "feedback_favorited");
    }

    std::weak_ptr<PlayerControlView> weakSelf = std::static_pointer_cast<PlayerControlView>(shared_from_this());
    // Puts the toggle back; a refused add also says so in a toast.
    auto rollBack = [weakSelf, flag, add] {
        // The feedback view does not belong to the row, so a failed removal clears it even when
        // the row is already gone. A failed add with no row left ends quietly, without its toast.
        auto self = weakSelf.lock();
        if (!add)
            FeedbackView::killCurrentFeedbackView();
        if (!self)
            return;
        // The toggle is found again through the row, so the closure keeps no button alive.
        auto toggle = flag == Flag::Reposted ? self->repostButton_ : self->favoriteButton_;
        if (add) {
            toggle->setToFirstState(QVToggleButton::Animated::Yes);
            if (flag == Flag::Reposted)
                FeedbackView::display("Repost Failed", Image::named("Feedback Error"), "feedback_repost_failed");
            else
                FeedbackView::display("Favorite Failed", Image::named("Feedback Error"), "feedback_favorited_failed");
        } else {
            toggle->setToSecondState(QVToggleButton::Animated::Yes);
        }
    };

    // Held weakly so that a pending lookup does not prolong the client's life; if the client is
    // gone by the time the record arrives, the action counts as failed.
    std::weak_ptr<RestClient> client = restClient_;
    CurrentSetwave::lookUp(item->setwaveKey, setwaveFetcher_, client, [client, flag, add, rollBack](std::shared_ptr<Setwave> setwave) {
        auto restClient = client.lock();
        // Covers both a record that could not be had and a client that has gone.
        if (!setwave || !restClient) {
            rollBack();
            return;
        }
        // The suffix has no leading slash, so the key must end in one: a key of "/a/b/" gives
        // "/a/b/repost/". Adding and removing use the same address and differ only in the method,
        // POST or DELETE.
        const char* suffix = flag == Flag::Reposted ? "repost/" : "favorite/";
        QuoravelURL url(setwave->key() + suffix, QuoravelURL::Endpoint::api);
        Request request = add ? Request::POST(url, std::nullopt) : Request::DELETE(url);
        restClient->executeRequest(
            request, true,
            [setwave, flag, add](const platform::HttpResponse&, const nlohmann::json&) {
                // The record changes only after the server accepts, so a failure has just the
                // toggle to put back. This closure holds the record and not the row, so the flag
                // is stored in the shared cache even if the screen has closed meanwhile.
                if (flag == Flag::Reposted)
                    setwave->setReposted(add);
                else
                    setwave->setFavorited(add);
                APICache::shared()->saveSetwave(*setwave);
            },
            [rollBack](const platform::Error&, const std::optional<nlohmann::json>&) { rollBack(); });
    });
}

} // namespace quoravel::player
