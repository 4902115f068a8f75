#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Url.h"
#include "platform/ui/Image.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel {
class APICache;
class LifecycleImageFetcher;
class LifecycleRestClient;
class Setwave;
class SetwaveFetcher;
class SetwaveListItem;
class SetwavePlayer;
namespace platform::ui {
class ViewController;
}
} // namespace quoravel

namespace quoravel::queue {

class MiniPlayerView;

// What the full player tells the mini player that opened it; both hold the
// presenter weakly and do nothing once it is gone.
struct FullPlayerCallbacks {
    // Its minimise button.
    std::function<void(platform::ui::ViewController& fullPlayer)> requestedDismissal;
    // Its metadata tap or its menu's profile entry: a service path to show.
    std::function<void(platform::ui::ViewController& fullPlayer, const std::string& path)> requestToDisplayPath;
};

// Makes a full player whose artwork starts with the image (may be none),
// wired to the callbacks.
using FullPlayerFactory = std::function<std::shared_ptr<platform::ui::ViewController>(
    std::shared_ptr<const platform::ui::Image> artwork, FullPlayerCallbacks callbacks)>;

// What a mini player needs from the program around it, given by the shell.
struct MiniPlayerEnvironment {
    std::shared_ptr<SetwavePlayer> setwavePlayer;
    FullPlayerFactory fullPlayerFactory;
    // The controller the full player is presented from (the root
    // container); none, or a function giving none: the tap opens nothing.
    std::function<std::shared_ptr<platform::ui::ViewController>()> rootViewController;
    // Hands a URL to the page the root container shows now; none: paths
    // from the full player are not opened.
    std::function<void(const platform::Url&)> openUrlInCurrentPage;
    // The API cache for records and pictures; none: APICache::shared().
    std::shared_ptr<APICache> apiCache;
};

// The controller behind one mini player bar: keeps the bar in step with the
// shared player (title, uploader, duration and artwork of the current
// entry, the button's state, the progress), turns the bar's taps into
// player commands and opens the full player. It never shows, hides or
// resizes its bar. Owns its REST client, image fetcher and setwave fetcher;
// their running requests end with it. The bar holds it strongly, it holds
// the bar weakly. Main thread only.
class MiniPlayerPresenter : public std::enable_shared_from_this<MiniPlayerPresenter> {
public:
    struct Passkey {};
    MiniPlayerPresenter(Passkey, MiniPlayerEnvironment environment);
    ~MiniPlayerPresenter();
    // Starts observing the player before it returns.
    static std::shared_ptr<MiniPlayerPresenter> make(MiniPlayerEnvironment environment);

    std::shared_ptr<MiniPlayerView> miniPlayerView() const { return miniPlayerView_.lock(); }
    void setMiniPlayerView(std::weak_ptr<MiniPlayerView> view) { miniPlayerView_ = std::move(view); }

    // Fills the bar from the current entry: at once from a cached record,
    // else when the fetch completes. With no current entry the bar keeps
    // what it shows.
    void populate();
    void play();
    void pause();
    // Whole seconds, rounded toward zero.
    void seekTo(double seconds);
    // Opens the full player, seeded with the bar's artwork, from the root
    // controller.
    void showFullPlayer();
    void fullPlayerRequestedDismissal(platform::ui::ViewController& fullPlayer);
    // Dismisses the full player and, once it has gone, hands the path's URL
    // to the current page (which presents what it opens from the root).
    void fullPlayerRequestedToDisplayPath(platform::ui::ViewController& fullPlayer, const std::string& path);

    const std::shared_ptr<SetwavePlayer>& setwavePlayer() const { return environment_.setwavePlayer; }
    const std::shared_ptr<LifecycleRestClient>& restClient() const { return restClient_; }

private:
    void observePlayer();
    void handleStateChange();
    void handleProgress();
    void applySetwave(const std::shared_ptr<Setwave>& setwave, const std::shared_ptr<SetwaveListItem>& item);
    // Runs `open` once the full player's dismissal under way has ended.
    void openWhenDismissed(std::weak_ptr<platform::ui::ViewController> fullPlayer, std::function<void()> open);

    MiniPlayerEnvironment environment_;
    std::shared_ptr<APICache> cache_;
    std::shared_ptr<LifecycleRestClient> restClient_;
    std::shared_ptr<LifecycleImageFetcher> imageFetcher_;
    std::shared_ptr<SetwaveFetcher> setwaveFetcher_;
    std::weak_ptr<MiniPlayerView> miniPlayerView_;
    std::vector<platform::ObserverToken> observers_;
    platform::TimerHandle dismissalWatch_;
};

} // namespace quoravel::queue
