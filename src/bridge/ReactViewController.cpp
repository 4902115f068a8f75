/*
 * Hosts one script page and links it to the app around it. Loading builds the root view from the
 * properties, headers and base URL, and lays the launch overlay over it until the content appears.
 * Each appearance starts the observers that push player and flag changes into the page and hands
 * the bridge's handlers to this page; disappearing ends the observers. Links go to the page first,
 * and its asynchronous answer decides whether a web page, the outside browser or nothing opens.
 * Callbacks that may run later hold the page weakly and do nothing for it once it is gone.
 */
#include "bridge/ReactViewController.h"

#include "bridge/BridgeData.h"
#include "bridge/PageStack.h"
#include "bridge/ReactBridge.h"
#include "bridge/ReactHandlerRegistrar.h"
#include "bridge/UIHelper.h"
#include "client/LifecycleImageFetcher.h"
#include "client/LifecycleRestClient.h"
#include "client/QuoravelPlayer.h"
#include "client/QuoravelProperties.h"
#include "client/QuoravelURL.h"
#include "playback/SetwavePlayer.h"
#include "platform/foundation/Url.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/script/ScriptRootView.h"
#include "platform/ui/View.h"
#include "platform/ui/controllers/LaunchScreen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "records/DataUpdate.h"
#include "records/SetwaveUpdate.h"
#include "records/UserUpdate.h"

namespace quoravel::bridge {

using platform::ui::AutoresizingMask;
using platform::ui::View;

namespace {

// Takes the superview's size but not its origin, since a frame is given in the superview's own
// coordinates: a superview of 320 by 480 gives {0, 0, 320, 480} wherever it lies. The mask keeps
// the fit when the superview is resized later.
void fill(View& view, const View& superview) {
    view.setFrame({0, 0, superview.bounds().width(), superview.bounds().height()});
    view.setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
}

} // namespace

// Properties that are absent or not a JSON object become {}, because loadRootView sets values by
// key and the JSON library throws when a string key is used on an array or a string.
ReactViewController::ReactViewController(std::string moduleName, std::optional<nlohmann::json> properties,
                                         std::shared_ptr<ReactBridge> bridge,
                                         std::shared_ptr<ReactHandlerRegistrar> handlerRegistrar,
                                         std::shared_ptr<SetwavePlayer> setwavePlayer,
                                         WebViewControllerFactory webViewControllerFactory,
                                         OutsideBrowserFactory outsideBrowserFactory)
    : bridge_(std::move(bridge)), handlerRegistrar_(std::move(handlerRegistrar)), moduleName_(std::move(moduleName)),
      properties_(properties && properties->is_object() ? std::move(*properties) : nlohmann::json::object()),
      restClient_(std::make_shared<LifecycleRestClient>()), imageFetcher_(std::make_shared<LifecycleImageFetcher>()),
      webViewControllerFactory_(std::move(webViewControllerFactory)),
      outsideBrowserFactory_(std::move(outsideBrowserFactory)), setwavePlayer_(std::move(setwavePlayer)) {}

ReactViewController::~ReactViewController() { imageFetcher_->release(); }

// Works only once a shared_ptr owns the page, so it can't be called from the constructor;
// shared_from_this would throw there. That is why observers are set up from the view callbacks.
std::weak_ptr<ReactViewController> ReactViewController::weakSelf() {
    return std::static_pointer_cast<ReactViewController>(shared_from_this());
}

void ReactViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    loadRootView();
    // For the page's whole life, shown or covered: a page that could not
    // load from the service tries again once the service answers the
    // queue's read (the window activated, the network back), so its error
    // never stands over a mini player that shows the service's queue.
    serviceObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        SetwavePlayer::DidReadServiceQueueNotification, setwavePlayer_.get(),
        [self = weakSelf()](const platform::Notification&) {
            if (auto page = self.lock())
                page->bridge_->callHandler("service_answered");
        });
}

void ReactViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Runs at each appearance, so a page that comes back catches up on the player info and takes
    // the bridge's handlers over again from the page that covered it.
    startObserving();
}

void ReactViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Only the appearance observers end here. The handlers stay registered until another page
    // replaces them, and the service observer lives on with the page.
    stopObserving();
}

void ReactViewController::loadRootView() {
    // Headers and base URL replace values the caller gave under the same keys. Both must be set
    // before the root view is created below, which receives the properties.
    properties_["headers"] = QuoravelPlayer::propertiesGenerator().generate()->headers();
    QuoravelURL base("", QuoravelURL::Endpoint::appInternal);
    properties_["base_url"] = base.nsurl() ? base.nsurl()->absoluteString() : std::string();

    // The page names its pictures by URL; only web addresses are fetched.
    platform::ScriptRootViewOptions options;
    // The root view holds this loader, so the fetcher is captured weakly and the page stays its
    // owner. An address that does not parse, has no scheme or uses one such as "file" is answered
    // at once with null, so the caller isn't left waiting.
    options.imageLoader = [fetcher = std::weak_ptr(imageFetcher_)](const std::string& address, auto done) {
        auto url = platform::Url::parse(address);
        auto strong = fetcher.lock();
        if (!strong || !url || !url->scheme() || (*url->scheme() != "https" && *url->scheme() != "http")) {
            done(nullptr);
            return;
        }
        strong->startFetch(*url, [done](std::shared_ptr<platform::Image> bitmap) {
            done(platform::ui::Image::fromBitmap(*bitmap, platform::ui::Screen::main().scale));
        });
    };
    // While the page can't be shown the listener keeps the mini player the
    // page would place (the same component, so the same bar).
    options.errorFooter = []() -> std::shared_ptr<View> {
        const auto* miniPlayer = platform::ScriptViewManagerRegistry::manager("MiniPlayer");
        // The events of this mini player go to an empty function. Without a registered manager, or
        // one that can create views, there is no footer.
        return miniPlayer && miniPlayer->create ? miniPlayer->create([](const std::string&, nlohmann::json) {}) : nullptr;
    };
    // A page run again takes the headers of now (the login may have
    // changed); the link it was started with was acted on the first time.
    options.restartProperties = [self = weakSelf()] {
        auto page = self.lock();
        if (!page)
            return nlohmann::json::object();
        // Works on a copy: properties_ keeps its link and its first headers, while a restart gets
        // for example {"base_url", "headers"} out of {"base_url", "deep_link_url", "headers"}.
        nlohmann::json properties = page->properties_;
        properties.erase("deep_link_url");
        properties["headers"] = QuoravelPlayer::propertiesGenerator().generate()->headers();
        return properties;
    };
    rootView_ = platform::ScriptRootView::create(bridge_->runtime(), moduleName_, properties_, std::move(options));
    const auto& container = view();
    fill(*rootView_, *container);
    container->addSubview(rootView_);
    // Must come last: the overlay has to be added after the root view to lie above it, and its
    // observer names rootView_ as the sender.
    showLaunchOverlay();
}

void ReactViewController::showLaunchOverlay() {
    auto launchScreen = platform::ui::LaunchScreen::instantiate();
    if (!launchScreen)
        return;
    // Only its view is kept, by the page's view, until the fade removes it.
    std::shared_ptr<View> overlay = launchScreen->view();
    const auto& container = view();
    fill(*overlay, *container);
    container->addSubview(overlay);
    launchOverlay_ = overlay;
    // The observer stays registered after the fade, so it must not own the overlay. Once the
    // overlay has been removed and freed, a further notification finds nothing and returns.
    std::weak_ptr<View> weakOverlay = overlay;
    contentObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::ScriptRootView::contentDidAppearNotification, rootView_.get(),
        [weakOverlay](const platform::Notification&) {
            auto shown = weakOverlay.lock();
            if (!shown)
                return;
            // The animation holds the overlay strongly while it sets the alpha; the completion
            // locks it again, as the view may be gone by then.
            View::animate(0.2, [shown] { shown->setAlpha(0); },
                          [weakOverlay](bool) {
                              if (auto done = weakOverlay.lock())
                                  done->removeFromSuperview();
                          });
        });
}

void ReactViewController::startObserving() {
    auto& center = platform::NotificationCenter::defaultCenter();
    auto self = weakSelf();
    auto pushInfo = [self](const platform::Notification&) {
        if (auto page = self.lock())
            page->sendPlayerInfoToPage();
    };
    auto pushUpdate = [self](const platform::Notification& notification) {
        if (auto page = self.lock())
            page->sendDataUpdate(notification);
    };
    // Dropping the old tokens first keeps two appearances in a row, without a disappearance
    // between them, from doubling the pushes: four observers remain, not eight.
    appearanceObservers_.clear();
    appearanceObservers_.push_back(center.addObserver(SetwavePlayer::StateDidChangeNotification, nullptr, pushInfo));
    appearanceObservers_.push_back(center.addObserver(SetwavePlayer::DidProgressNotification, nullptr, pushInfo));
    appearanceObservers_.push_back(center.addObserver(SetwaveUpdate::notificationName, nullptr, pushUpdate));
    appearanceObservers_.push_back(center.addObserver(UserUpdate::notificationName, nullptr, pushUpdate));
    // The page got no player info while it was hidden, so the present state is sent without
    // waiting for the next change.
    sendPlayerInfoToPage();
    // The registrar may be null; the bridge then keeps the handlers it has.
    if (handlerRegistrar_)
        handlerRegistrar_->registerHandlers(restClient_, std::static_pointer_cast<ReactViewController>(shared_from_this()));
}

void ReactViewController::stopObserving() { appearanceObservers_.clear(); }

void ReactViewController::sendPlayerInfoToPage() { UIHelper::sendPlayerInfoToReactPage(setwavePlayer_, weakSelf()); }

void ReactViewController::sendDataUpdate(const platform::Notification& notification) {
    auto* update = notification.objectAs<DataUpdate>();
    // Both update notifications arrive here and are read through their common type; one without
    // such an object is ignored.
    if (!update)
        return;
    bridge_->callHandler("button_sync", update->jsonObject());
}

void ReactViewController::handlePushNotification(const nlohmann::json& payload) {
    bridge_->callHandler("push_notification", payload);
}

void ReactViewController::openUrl(const platform::Url& url) {
    auto self = weakSelf();
    // The answer comes after this method has returned, so the URL is captured by value.
    bridge_->callHandler("link", nlohmann::json{{"url", url.absoluteString()}}, [self, url](nlohmann::json answer) {
        auto page = self.lock();
        if (!page || !answer.is_object())
            return;
        auto success = answer.find("success");
        // Only an explicit false goes on. {"success": true}, a missing value or one that is not a
        // boolean opens nothing.
        if (success == answer.end() || !success->is_boolean() || success->get<bool>())
            return;
        auto internal = answer.find("internal");
        // Here "internal" is required: {"success": false} alone opens nothing, while classifyLink
        // takes the same answer as an external link.
        if (internal == answer.end() || !internal->is_boolean())
            return;
        if (internal->get<bool>())
            page->showWebPage(url, WebPagePlacement::NewNavigation);
        else
            page->showOutsideBrowser(url);
    });
}

void ReactViewController::classifyLink(const platform::Url& url, std::function<void(LinkDestination)> completion) {
    bridge_->callHandler("link", nlohmann::json{{"url", url.absoluteString()}},
                         [completion = std::move(completion)](nlohmann::json answer) {
                             if (!completion || !answer.is_object())
                                 return;
                             auto success = answer.find("success");
                             if (success == answer.end() || !success->is_boolean())
                                 return;
                             // A link the page took itself is settled by "success" alone;
                             // "internal" is not looked at.
                             if (success->get<bool>()) {
                                 completion(LinkDestination::react);
                                 return;
                             }
                             auto internal = answer.find("internal");
                             // A missing or non-boolean "internal" counts as false, so {"success":
                             // false} gives externalWeb and {"success": false, "internal": true}
                             // gives internalWeb.
                             bool inApp = internal != answer.end() && internal->is_boolean() && internal->get<bool>();
                             completion(inApp ? LinkDestination::internalWeb : LinkDestination::externalWeb);
                         });
}

void ReactViewController::classifyLink(const std::string& url, std::function<void(URLType)> completion) {
    auto parsed = platform::Url::parse(url);
    // Checked before the page is asked, so a bad URL or an empty completion causes no call into
    // the page.
    if (!parsed || !completion)
        return;
    classifyLink(*parsed, [completion = std::move(completion)](LinkDestination destination) {
        switch (destination) {
        case LinkDestination::internalWeb:
            completion(URLType::internalWeb);
            return;
        case LinkDestination::externalWeb:
            completion(URLType::externalWeb);
            return;
        case LinkDestination::react:
            completion(URLType::react);
            return;
        }
    });
}

void ReactViewController::showWebPage(const platform::Url& url, WebPagePlacement placement) {
    if (!webViewControllerFactory_)
        return;
    auto* shown = presentedViewController();
    auto* navigation = dynamic_cast<platform::ui::NavigationController*>(shown);
    // With a navigation controller up that itself presents a screen, NewNavigation falls through
    // and replaces it, while PushOntoPresented still adds to its stack. If nothing is presented,
    // the cast gives null and a new navigation is made.
    if (navigation && (placement == WebPagePlacement::PushOntoPresented || !navigation->presentedViewController())) {
        // The lambda captures by reference, so it is valid only while this call runs.
        PageStack::open(*navigation, url.absoluteString(), [&] { return webViewControllerFactory_(url, weakSelf()); });
        return;
    }
    auto page = webViewControllerFactory_(url, weakSelf());
    // Checked before presenting, so a factory that makes no page leaves the present screen up.
    if (!page)
        return;
    presentInPlaceOfShown(platform::ui::NavigationController::create(page));
}

void ReactViewController::showOutsideBrowser(const platform::Url& url) {
    // The URL check comes first, so the factory is never asked for a browser with a refused
    // address.
    if (!BridgeData::isOutsideWebUrl(url) || !outsideBrowserFactory_)
        return;
    if (auto browser = outsideBrowserFactory_(url))
        presentInPlaceOfShown(browser);
}

void ReactViewController::presentInPlaceOfShown(std::shared_ptr<platform::ui::ViewController> controller) {
    // Only one screen can be presented at a time: what is up now (a
    // screen the listener left open when a link came from outside) goes.
    if (!presentedViewController()) {
        present(controller, platform::ui::Animated::Yes);
        return;
    }
    auto self = weakSelf();
    // The new screen waits for the end of the dismissal, when the place is free. The completion
    // owns the controller meanwhile, since nothing else here keeps it.
    dismiss(platform::ui::Animated::Yes, [self, controller] {
        if (auto page = self.lock())
            page->present(controller, platform::ui::Animated::Yes);
    });
}

} // namespace quoravel::bridge
