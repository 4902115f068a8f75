#pragma once

#include "bridge/BridgeFactories.h"
#include "bridge/WebViewControllerDelegate.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/controllers/ViewController.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel {
class LifecycleImageFetcher;
class LifecycleRestClient;
class SetwavePlayer;
} // namespace quoravel
namespace quoravel::platform {
class ScriptRootView;
class Url;
} // namespace quoravel::platform

namespace quoravel::bridge {

class ReactBridge;
class ReactHandlerRegistrar;

// The page host: shows one module of the script bundle in the runtime's
// root view, under the launch overlay until the page's content appeared.
// While visible it pushes the player info ("player_control") on every
// player state and progress change and flag changes ("button_sync"), and it
// registers its page's handlers each time it is about to appear. Whether
// shown or not, it tells its page "service_answered" whenever the play
// queue's read of the service was answered. It offers links to its page
// ("link") and opens what the page's answer asks for.
// It is also the link delegate of the web pages it opens: their clicked
// links are classified by its page's answer to "link".
// Main thread only. Owns its REST client; shares the bridge, the registrar
// and the player.
class ReactViewController : public platform::ui::ViewController, public WebViewControllerDelegate {
public:
    // Where a link clicked in a web page that this page opened should go,
    // as the page answers.
    enum class LinkDestination { internalWeb, externalWeb, react };

    ReactViewController(std::string moduleName, std::optional<nlohmann::json> properties,
                        std::shared_ptr<ReactBridge> bridge, std::shared_ptr<ReactHandlerRegistrar> handlerRegistrar,
                        std::shared_ptr<SetwavePlayer> setwavePlayer,
                        WebViewControllerFactory webViewControllerFactory,
                        OutsideBrowserFactory outsideBrowserFactory);
    ~ReactViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // Offers `url` to the page; on the answer {"success": false, "internal":
    // bool} opens it as a web page in the app or (http and https only) in
    // the outside browser.
    void openUrl(const platform::Url& url);
    // Sends a push payload to the page as "push_notification".
    void handlePushNotification(const nlohmann::json& payload);
    void sendPlayerInfoToPage();
    // Asks the page where a link clicked in one of its web pages goes; the
    // completion runs only for a well-formed answer.
    void classifyLink(const platform::Url& url, std::function<void(LinkDestination)> completion);
    // The same for a web page's link delegate: an answer of the page becomes
    // the matching URLType; a URL that does not parse gets no answer.
    void classifyLink(const std::string& url, std::function<void(URLType)> completion) override;

    // For handlers: present a web page (pushed onto a navigation controller
    // this page presents, else in a new one in place of any other screen
    // presented), or the outside browser for an http or https URL. A new
    // navigation still stacks onto a presented one that shows its top.
    enum class WebPagePlacement { NewNavigation, PushOntoPresented };
    void showWebPage(const platform::Url& url, WebPagePlacement placement);
    void showOutsideBrowser(const platform::Url& url);

    const std::shared_ptr<ReactBridge>& bridge() const { return bridge_; }
    const std::shared_ptr<LifecycleRestClient>& restClient() const { return restClient_; }
    const std::shared_ptr<platform::ScriptRootView>& rootView() const { return rootView_; }
    const std::string& moduleName() const { return moduleName_; }
    const nlohmann::json& properties() const { return properties_; }
    // The launch overlay while it covers the page.
    std::shared_ptr<platform::ui::View> launchOverlay() const { return launchOverlay_.lock(); }
    std::size_t observerCount() const { return appearanceObservers_.size(); }

private:
    void loadRootView();
    void showLaunchOverlay();
    void startObserving();
    void stopObserving();
    void sendDataUpdate(const platform::Notification& notification);
    void presentInPlaceOfShown(std::shared_ptr<platform::ui::ViewController> controller);
    std::weak_ptr<ReactViewController> weakSelf();

    std::shared_ptr<ReactBridge> bridge_;
    std::shared_ptr<ReactHandlerRegistrar> handlerRegistrar_;
    std::string moduleName_;
    nlohmann::json properties_;
    std::shared_ptr<LifecycleRestClient> restClient_;
    // The page's pictures; released with the page so its downloads stop.
    std::shared_ptr<LifecycleImageFetcher> imageFetcher_;
    std::shared_ptr<platform::ScriptRootView> rootView_;
    WebViewControllerFactory webViewControllerFactory_;
    OutsideBrowserFactory outsideBrowserFactory_;
    std::shared_ptr<SetwavePlayer> setwavePlayer_;
    std::vector<platform::ObserverToken> appearanceObservers_;
    std::weak_ptr<platform::ui::View> launchOverlay_;
    platform::ObserverToken contentObserver_;
    platform::ObserverToken serviceObserver_;
};

} // namespace quoravel::bridge
