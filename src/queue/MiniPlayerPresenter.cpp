/*
 * Player notifications come in through three observers: state and progress go straight to the bar,
 * while a new item starts a record lookup whose result fills in text, times and then artwork. Late
 * answers are dropped by comparing the queue item captured at the start with the current one. The
 * bar is held weakly and looked up again at each use, so updates do nothing without one. Commands
 * run the other way, from the bar to the audio player. The full player reports back through two
 * callbacks, and a requested path is opened only after its dismissal has been dealt with.
 */
#include "queue/MiniPlayerPresenter.h"

#include "client/APICache.h"
#include "client/LifecycleImageFetcher.h"
#include "client/LifecycleRestClient.h"
#include "client/QuoravelURL.h"
#include "client/SetwaveFetcher.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/ViewController.h"
#include "playback/SetwavePlayer.h"
#include "queue/MiniPlayerView.h"
#include "queue/MiniScrubber.h"
#include "records/Setwave.h"
#include "records/User.h"

#include <algorithm>
#include <cmath>

namespace quoravel::queue {

using namespace platform::ui;

// The initialisers depend on the declaration order in the class: environment_ must be filled
// before cache_ reads it, and cache_ and restClient_ must exist before setwaveFetcher_ takes them.
MiniPlayerPresenter::MiniPlayerPresenter(Passkey, MiniPlayerEnvironment environment)
    : environment_(std::move(environment)),
      cache_(environment_.apiCache ? environment_.apiCache : APICache::shared()),
      restClient_(std::make_shared<LifecycleRestClient>()),
      imageFetcher_(std::make_shared<LifecycleImageFetcher>()),
      setwaveFetcher_(std::make_shared<SetwaveFetcher>(cache_, restClient_)) {}

MiniPlayerPresenter::~MiniPlayerPresenter() {
    observers_.clear();
    imageFetcher_->release();
}

std::shared_ptr<MiniPlayerPresenter> MiniPlayerPresenter::make(MiniPlayerEnvironment environment) {
    auto presenter = std::make_shared<MiniPlayerPresenter>(Passkey{}, std::move(environment));
    // Observing cannot start in the constructor: weak_from_this() gives an empty pointer until a
    // shared_ptr owns the object, so the callbacks would never find their presenter.
    presenter->observePlayer();
    return presenter;
}

void MiniPlayerPresenter::observePlayer() {
    const auto& player = environment_.setwavePlayer;
    // Without a player nothing is registered, so the two notification handlers can use
    // setwavePlayer without testing it.
    if (!player)
        return;
    auto& center = platform::NotificationCenter::defaultCenter();
    // The weak capture keeps the registrations from prolonging the presenter's life; a callback
    // that runs after it has gone does nothing.
    std::weak_ptr<MiniPlayerPresenter> weak = weak_from_this();
    observers_.push_back(center.addObserver(SetwavePlayer::StateDidChangeNotification, player.get(),
                                            [weak](const platform::Notification&) {
                                                if (auto self = weak.lock())
                                                    self->handleStateChange();
                                            }));
    observers_.push_back(center.addObserver(SetwavePlayer::DidMoveToItemNotification, player.get(),
                                            [weak](const platform::Notification&) {
                                                if (auto self = weak.lock())
                                                    self->populate();
                                            }));
    observers_.push_back(center.addObserver(SetwavePlayer::DidProgressNotification, player.get(),
                                            [weak](const platform::Notification&) {
                                                if (auto self = weak.lock())
                                                    self->handleProgress();
                                            }));
}

void MiniPlayerPresenter::handleStateChange() {
    if (auto bar = miniPlayerView())
        bar->applyAudioState(environment_.setwavePlayer->audioPlayer()->state());
}

void MiniPlayerPresenter::handleProgress() {
    if (auto bar = miniPlayerView())
        bar->setAudioProgress(static_cast<double>(environment_.setwavePlayer->audioPlayer()->progress()));
}

// Runs when the player moves to another item and when the bar is put into a superview. The second
// call is needed because the notifications report only later changes, not an item that was already
// current.
void MiniPlayerPresenter::populate() {
    const auto& player = environment_.setwavePlayer;
    if (!player)
        return;
    auto item = player->currentSetwaveListItem();
    if (!item)
        return;
    // The item is captured by shared_ptr, which keeps it alive until the answer comes. The later
    // pointer comparison therefore cannot mistake a new item at a reused address for this one. The
    // error is not examined: a null record is what makes applySetwave leave the bar alone.
    std::weak_ptr<MiniPlayerPresenter> weak = weak_from_this();
    // A cached record answers before this call returns; a fetched one is
    // saved in the cache first.
    setwaveFetcher_->fetchSetwave(item->setwaveKey, SetwaveFetcher::CachePolicy::fromCacheWherePossible,
                                  [weak, item](std::shared_ptr<Setwave> setwave, std::optional<platform::Error>) {
                                      if (auto self = weak.lock())
                                          self->applySetwave(setwave, item);
                                  });
}

void MiniPlayerPresenter::applySetwave(const std::shared_ptr<Setwave>& setwave,
                                       const std::shared_ptr<SetwaveListItem>& item) {
    auto bar = miniPlayerView();
    if (!setwave || !bar)
        return;
    // A record that arrives after the queue has moved on belongs to an
    // entry no longer shown.
    if (environment_.setwavePlayer->currentSetwaveListItem() != item)
        return;
    bar->setTitle(setwave->name());
    // A record without a user passes none, which empties the label, so the previous entry's
    // uploader does not stay under the new title.
    bar->setUploader(setwave->user() ? std::optional<std::string>(setwave->user()->name()) : std::nullopt);
    // Duration goes before progress because the scrubber only stores it and redraws on
    // setProgress. With a length of 200 and progress 50 the fill is 0.25; in the other order it
    // would first be drawn against the old duration.
    bar->setAudioDuration(static_cast<double>(setwave->audioLength()));
    bar->setAudioProgress(static_cast<double>(environment_.setwavePlayer->audioPlayer()->progress()));

    const double scale = Screen::main().scale;
    // The width in points has a floor of 100, so a bar not yet laid out, with width 0, still asks
    // for 200 pixels at scale 2. A width of 150 would ask for 300. The cast drops any fraction of
    // a pixel.
    const int pixels = static_cast<int>(std::max(bar->artworkWidth(), 100.0) * scale);
    const auto size = Pictures::sizeForWidth(pixels);
    const Pictures& pictures = setwave->pictures();
    if (!pictures.urlForSize(size))
        return;
    std::weak_ptr<MiniPlayerPresenter> weak = weak_from_this();
    pictures.loadImage(size, *imageFetcher_, cache_, [weak, item, scale](std::shared_ptr<platform::Image> image) {
        auto self = weak.lock();
        if (!self || !image)
            return;
        auto view = self->miniPlayerView();
        if (!view)
            return;
        // Artwork that arrives after the queue has moved on would show the
        // wrong setwave under the current title.
        if (self->environment_.setwavePlayer->currentSetwaveListItem() != item)
            return;
        // The scale captured with the request is used again here, so the UI image matches the
        // pixel count that was asked for.
        view->setArtwork(Image::fromBitmap(*image, scale));
    });
}

// play, pause and seekTo share a precondition: the environment holds a player, which they use
// directly.
void MiniPlayerPresenter::play() { environment_.setwavePlayer->audioPlayer()->play(); }

void MiniPlayerPresenter::pause() { environment_.setwavePlayer->audioPlayer()->pause(); }

void MiniPlayerPresenter::seekTo(double seconds) {
    // NaN and infinity have no integer value, and converting them would be undefined behaviour.
    // Finite values lose their fraction: 12.9 seeks to 12 and -0.5 to 0.
    if (!std::isfinite(seconds))
        return;
    environment_.setwavePlayer->audioPlayer()->seekTo(static_cast<long long>(std::trunc(seconds)));
}

void MiniPlayerPresenter::showFullPlayer() {
    auto bar = miniPlayerView();
    if (!bar || !environment_.fullPlayerFactory || !environment_.rootViewController)
        return;
    auto root = environment_.rootViewController();
    if (!root)
        return;
    // The full player may outlive this presenter, so its callbacks hold it weakly.
    std::weak_ptr<MiniPlayerPresenter> weak = weak_from_this();
    FullPlayerCallbacks callbacks{
        [weak](ViewController& fullPlayer) {
            if (auto self = weak.lock())
                self->fullPlayerRequestedDismissal(fullPlayer);
        },
        [weak](ViewController& fullPlayer, const std::string& path) {
            if (auto self = weak.lock())
                self->fullPlayerRequestedToDisplayPath(fullPlayer, path);
        },
    };
    auto fullPlayer = environment_.fullPlayerFactory(bar->artwork(), std::move(callbacks));
    if (fullPlayer)
        root->present(fullPlayer, Animated::Yes);
}

void MiniPlayerPresenter::fullPlayerRequestedDismissal(ViewController& fullPlayer) {
    fullPlayer.dismiss(Animated::Yes);
}

void MiniPlayerPresenter::fullPlayerRequestedToDisplayPath(ViewController& fullPlayer, const std::string& path) {
    std::optional<platform::Url> url;
    // The link is built only when someone can take it. Otherwise url stays empty and open() does
    // nothing, but the full player is still dismissed.
    if (environment_.openUrlInCurrentPage) {
        QuoravelURL link(path, QuoravelURL::Endpoint::appInternal);
        url = link.nsurl();
    }
    // The closure owns copies of the handler and the URL and does not refer to the presenter, so
    // it still works as a completion if the presenter goes away during the dismissal.
    auto open = [open = environment_.openUrlInCurrentPage, url] {
        if (open && url)
            open(*url);
    };
    // The page presents what the path opens from the root container, which
    // can present only once the full player has gone: the path is opened
    // when the dismissal has ended.
    if (!fullPlayer.presentingViewController()) {
        // Nothing is presenting the player, so there is no end of a dismissal to wait for and the
        // path opens at once.
        fullPlayer.dismiss(Animated::Yes);
        open();
        return;
    }
    if (fullPlayer.isBeingDismissed()) {
        // Reached, for example, when the minimise button has already started the dismissal. The
        // weak pointer lets the player be freed while the watch runs.
        openWhenDismissed(fullPlayer.weak_from_this(), std::move(open));
        return;
    }
    fullPlayer.dismiss(Animated::Yes, std::move(open));
}

void MiniPlayerPresenter::openWhenDismissed(std::weak_ptr<ViewController> fullPlayer, std::function<void()> open) {
    // A dismissal under way tells only its own caller when it ends, so the
    // presenter looks again each frame.
    dismissalWatch_ = platform::RunLoop::main().scheduleTimer(
        std::chrono::milliseconds(16), platform::Repeats::Yes, [self = weak_from_this(), fullPlayer, open] {
            // A player that has been freed counts as dismissed: the lock gives null and the path
            // is opened below.
            auto player = fullPlayer.lock();
            if (player && player->isBeingDismissed())
                return;
            auto presenter = self.lock();
            if (!presenter)
                return;
            // The timer repeats, so it is stopped before either branch; otherwise a later tick
            // would open the path again.
            presenter->dismissalWatch_.invalidate();
            // Taken back (a swipe let go): the player is still up; it goes now.
            if (player && player->presentingViewController())
                player->dismiss(Animated::Yes, open);
            else
                open();
        });
}

} // namespace quoravel::queue
