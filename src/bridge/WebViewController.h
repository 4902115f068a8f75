#pragma once

#include "bridge/URLType.h"
#include "bridge/WebBridge.h"
#include "bridge/WebPageBannerSlot.h"
#include "bridge/WebPageFailureView.h"
#include "bridge/WebPageLoader.h"
#include "bridge/WebViewControllerDelegate.h"

#include "client/LifecycleRestClient.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/HttpResponse.h"
#include "platform/services/UserActivity.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/layout/Constraint.h"
#include "platform/ui/controls/RefreshControl.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewDelegate.h"
#include "views/LoadingView.h"
#include "views/StackViewController.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel {
class SetwavePlayer;
}

namespace quoravel::bridge {

// Shows one page of the service's web front end inside the app's page
// stack: fetched with the app's request headers (on service hosts only),
// handed over to a runtime page when the service says so, with named
// handlers for the page's scripts, the player's state and flag changes
// pushed to the page, clicked links routed through the runtime page that
// opened it, a banner slot, pull-to-refresh enabled by the page, a loading
// view until the first load ends, and a user activity for the page.
//
// A fetch that fails, or a reply that is no page (an error status, a type
// other than HTML), ends the spinners and shows a failure view with a way to
// try again; such a reply is never shown as the page.
//
// Trust: the headers go only with an https fetch of a service host; the
// page's messages reach the handlers only from the main frame of an https
// page on a service host; a hand-over is taken only from a service reply.
// A foreign page still shows, with none of these.
//
// Main thread only. Made through `create`; owns its web view, bridge,
// banner slot and REST client. Every callback, observer and handler holds
// the page weakly and does nothing once it is gone.
class WebViewController : public views::StackViewController, public platform::web::WebViewDelegate {
    struct Private {};

public:
    using ReactViewControllerFactory = std::function<std::shared_ptr<platform::ui::ViewController>(
        const std::string& moduleName, std::optional<nlohmann::json> properties)>;
    using WebViewControllerFactory = std::function<std::shared_ptr<WebViewController>(const std::string& url)>;
    // Pushes the player info to a page; the page host gives its own and
    // sends nothing when none is set.
    using PlayerInfoSender = std::function<void(WebViewController& page)>;

    static constexpr const char* userActivityType = "com.quoravel.page";
    static constexpr const char* reactComponentHeader = "X-Use-React-Component";
    static constexpr const char* backgroundColour = "#F2F2F2";

    static std::shared_ptr<WebViewController> create(std::string url, std::shared_ptr<SetwavePlayer> setwavePlayer,
                                                     ReactViewControllerFactory reactViewControllerFactory,
                                                     WebViewControllerFactory webViewControllerFactory);
    WebViewController(Private, std::string url, std::shared_ptr<SetwavePlayer> setwavePlayer,
                      ReactViewControllerFactory reactViewControllerFactory,
                      WebViewControllerFactory webViewControllerFactory);
    ~WebViewController() override;

    const std::shared_ptr<LifecycleRestClient>& restClient() const { return restClient_; }
    const std::shared_ptr<SetwavePlayer>& setwavePlayer() const { return setwavePlayer_; }
    bool loadedContentIsReact() const override { return loadedContentIsReact_; }
    const std::string& url() const { return url_; }
    const std::shared_ptr<platform::web::WebView>& webView() const { return webView_; }
    const std::shared_ptr<WebBridge>& bridge() const { return bridge_; }
    const std::shared_ptr<platform::ui::RefreshControl>& refreshControl() const { return refreshControl_; }
    const std::shared_ptr<WebPageBannerSlot>& adView() const { return adView_; }
    const std::shared_ptr<views::LoadingView>& loadingView() const { return loadingView_; }
    // Shown while the last load failed; none otherwise.
    const std::shared_ptr<WebPageFailureView>& failureView() const { return failureView_; }
    bool refreshing() const { return refreshing_; }
    const std::shared_ptr<platform::UserActivity>& userActivity() const { return userActivity_; }

    // `path` (the base's) is the URL's path with one trailing slash; `name`
    // is the view name the page gives in its "pageload" message.

    std::shared_ptr<WebViewControllerDelegate> webViewControllerDelegate() const {
        return webViewControllerDelegate_.lock();
    }
    void setWebViewControllerDelegate(std::weak_ptr<WebViewControllerDelegate> delegate) {
        webViewControllerDelegate_ = std::move(delegate);
    }

    // The handlers web pages share with runtime pages ("network_status",
    // "player_control", "share", "log", "button_sync"), made anew for each
    // page; they hold the page and its REST client weakly.
    using SharedHandlersMaker =
        std::function<std::vector<std::shared_ptr<WebBridgeHandler>>(const std::shared_ptr<WebViewController>& page)>;

    // How a page's player info is built and sent, and how the shared
    // handlers are made. The app's own are in place from the start (the
    // player info of the page's player through UIHelper; the five shared
    // handlers); tests put their own in; an empty function puts the app's
    // own back.
    static void setPlayerInfoSender(PlayerInfoSender sender);
    static void setSharedHandlersMaker(SharedHandlersMaker maker);

    // Fetches the page again (the page's own load; also "refresh").
    void load();
    void reload() { load(); }
    void sendPlayerInfoToPage();
    void refreshControlActivated();
    // The failure view's "Try Again": the loading view again, and a new fetch.
    void retryLoad();
    void registerHandlers();
    void sendDataUpdate(const platform::Notification& notification);
    // The text the web view is to show for a fetched reply from `fromUrl`.
    std::string openReactComponentIfAsked(const platform::HttpResponse& response, const std::string& text,
                                          const std::string& fromUrl);
    void applyPageLoad(bool pullToRefresh, std::optional<std::string> title, std::optional<std::string> viewName);
    void updateUserActivity();
    // Calls a page-side handler (no reply).
    void callPage(const std::string& handlerName, const nlohmann::json& data);

    // Opens a link as its classification says.
    static void openClassifiedLink(URLType type, const std::weak_ptr<WebViewController>& page, const std::string& url);

    // View life.
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // Web view delegate (reached through the bridge).
    bool shouldStartLoad(platform::web::WebView& webView, const platform::web::WebRequest& request,
                         platform::web::NavigationType type) override;
    void didFinishLoad(platform::web::WebView& webView) override;

private:
    std::weak_ptr<WebViewController> weakSelf();
    void sendNativeAdPadding(int padding);
    void showLoadingView();
    void showFetchedReply(const platform::HttpResponse& response, const std::string& body, const std::string& from);
    void showLoadFailure();
    void hideLoadFailure();

    std::shared_ptr<LifecycleRestClient> restClient_;
    std::shared_ptr<SetwavePlayer> setwavePlayer_;
    ReactViewControllerFactory reactViewControllerFactory_;
    WebViewControllerFactory webViewControllerFactory_;
    std::string url_;
    std::shared_ptr<platform::web::WebView> webView_;
    std::shared_ptr<WebBridge> bridge_;
    std::shared_ptr<platform::ui::RefreshControl> refreshControl_;
    bool refreshing_ = false;
    std::shared_ptr<WebPageBannerSlot> adView_;
    std::shared_ptr<views::LoadingView> loadingView_;
    std::shared_ptr<WebPageFailureView> failureView_;
    // Counts hand-overs, so a reply's handling can tell one happened.
    int handOvers_ = 0;
    bool loadedContentIsReact_ = false;
    std::function<void()> runOnViewDidAppear_;
    bool viewDidAppearCalled_ = false;
    std::weak_ptr<WebViewControllerDelegate> webViewControllerDelegate_;

    std::shared_ptr<platform::UserActivity> userActivity_;
    WebPageLoader loader_;
    std::vector<platform::ObserverToken> updateObservers_;
    std::vector<platform::ObserverToken> playerObservers_;
};

} // namespace quoravel::bridge
