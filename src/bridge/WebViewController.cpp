/*
 * Shows one web page whose HTML is fetched natively and then given to the web view, with a bridge
 * for messages both ways. `create` wires the page up, `viewDidLoad` registers the message handlers
 * and starts `load`, and the reply ends as a shown page, a hand-over to a runtime page or a
 * failure view with a retry. Once shown, the page's own page-load message sets its title, name and
 * pull to refresh. Clicked links are never followed in place but classified by the link delegate
 * and opened elsewhere. Callbacks hold the page weakly, so none of them keeps it alive.
 */
#include "bridge/WebViewController.h"

#include "bridge/AlertHandler.h"
#include "bridge/BridgeData.h"
#include "bridge/ButtonSyncHandler.h"
#include "bridge/LogHandler.h"
#include "bridge/NetworkStatusHandler.h"
#include "bridge/PageLoadHandler.h"
#include "bridge/PageStack.h"
#include "bridge/PlayerControlHandler.h"
#include "bridge/RefreshHandler.h"
#include "bridge/ShareHandler.h"
#include "bridge/ShowNativeAdHandler.h"
#include "bridge/UIHelper.h"
#include "bridge/WebBrowserViewController.h"
#include "bridge/WebViewSource.h"

#include "logging/AppLogger.h"
#include "logging/Log.h"
#include "records/DataUpdate.h"
#include "records/SetwaveUpdate.h"
#include "records/UserUpdate.h"
#include "playback/SetwavePlayer.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/LoggableText.h"
#include "platform/foundation/Url.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationBar.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "views/HexColor.h"

namespace quoravel::bridge {

using namespace platform::ui;
using platform::web::NavigationType;
using platform::web::WebRequest;
using platform::web::WebView;

namespace {

// The app's own: the player info of the page's player, as "player_control".
void sendPlayerInfo(WebViewController& page) {
    UIHelper::sendPlayerInfoToWebPage(page.setwavePlayer(),
                                      std::static_pointer_cast<WebViewController>(page.shared_from_this()));
}

// The app's own: the five handlers web pages share with runtime pages.
std::vector<std::shared_ptr<WebBridgeHandler>> makeSharedHandlers(const std::shared_ptr<WebViewController>& page) {
    // Weak because the handlers are registered with this page's own bridge, and a strong pointer
    // back could keep the page alive.
    std::weak_ptr<platform::ui::ViewController> parent = page;
    return {
        std::make_shared<NetworkStatusHandler>(),
        std::make_shared<PlayerControlHandler>(page->setwavePlayer(), page->restClient()),
        std::make_shared<ShareHandler>(parent),
        std::make_shared<LogHandler>(),
        std::make_shared<ButtonSyncHandler>(),
    };
}

WebViewController::PlayerInfoSender& playerInfoSender() {
    // Built on first use and returned by reference, so the setter replaces the one sender that
    // every page uses.
    static WebViewController::PlayerInfoSender sender = sendPlayerInfo;
    return sender;
}

// The URL's path with exactly one trailing slash; "/" for an empty path.
std::string pagePath(const std::string& url) {
    auto parsed = platform::Url::parse(url);
    std::string path = parsed ? parsed->path() : std::string();
    // "/a/b//" becomes "/a/b" and then "/a/b/". A bare "/" is emptied and becomes "/" again, as
    // does a URL that does not parse.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path + "/";
}

WebViewController::SharedHandlersMaker& sharedHandlersMaker() {
    static WebViewController::SharedHandlersMaker maker = makeSharedHandlers;
    return maker;
}

} // namespace

void WebViewController::setSharedHandlersMaker(SharedHandlersMaker maker) {
    // An empty maker brings back the built-in one. A change reaches only pages whose view loads
    // afterwards, since the maker is read in `registerHandlers`.
    sharedHandlersMaker() = maker ? std::move(maker) : SharedHandlersMaker(makeSharedHandlers);
}

void WebViewController::setPlayerInfoSender(PlayerInfoSender sender) {
    // Read at each send, so a change applies to pages already open as well.
    playerInfoSender() = sender ? std::move(sender) : PlayerInfoSender(sendPlayerInfo);
}

std::shared_ptr<WebViewController> WebViewController::create(std::string url,
                                                             std::shared_ptr<SetwavePlayer> setwavePlayer,
                                                             ReactViewControllerFactory reactViewControllerFactory,
                                                             WebViewControllerFactory webViewControllerFactory) {
    auto page = std::make_shared<WebViewController>(Private{}, std::move(url), std::move(setwavePlayer),
                                                    std::move(reactViewControllerFactory),
                                                    std::move(webViewControllerFactory));
    // The bridge and the observers need a weak pointer to the page, which exists only once a
    // shared pointer owns it. That is why this wiring is done here and not in the constructor.
    std::weak_ptr<WebViewController> weak = page;
    page->bridge_ = WebBridge::create(page->webView_, weak);
    page->setPath(pagePath(page->url_));
    page->setTitle(std::string());
    // Unlike the player observers, these are not dropped when the page disappears, so a page lower
    // in the stack still hears of updates.
    for (const char* name : {SetwaveUpdate::notificationName, UserUpdate::notificationName})
        page->updateObservers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [weak](const platform::Notification& notification) {
                if (auto self = weak.lock())
                    self->sendDataUpdate(notification);
            }));
    return page;
}

WebViewController::WebViewController(Private, std::string url, std::shared_ptr<SetwavePlayer> setwavePlayer,
                                     ReactViewControllerFactory reactViewControllerFactory,
                                     WebViewControllerFactory webViewControllerFactory)
    : restClient_(std::make_shared<LifecycleRestClient>()), setwavePlayer_(std::move(setwavePlayer)),
      reactViewControllerFactory_(std::move(reactViewControllerFactory)),
      webViewControllerFactory_(std::move(webViewControllerFactory)), url_(std::move(url)),
      webView_(WebViewSource::make()), refreshControl_(RefreshControl::create()), adView_(WebPageBannerSlot::create()) {}

WebViewController::~WebViewController() {
    // Covers a page that is destroyed without having gone through `viewWillDisappear`.
    if (userActivity_)
        userActivity_->invalidate();
}

// Works only while a shared pointer owns the page, so it must not be used in the constructor or
// destructor.
std::weak_ptr<WebViewController> WebViewController::weakSelf() {
    return std::static_pointer_cast<WebViewController>(shared_from_this());
}

// --- View life -----------------------------------------------------------------

void WebViewController::viewDidLoad() {
    StackViewController::viewDidLoad();
    auto& root = *view();
    const auto& content = contentView();
    root.setBackgroundColor(views::HexColor::literal(backgroundColour));

    // Called before the web view is added, so the spinner goes in first and the web view lands on
    // top of it.
    showLoadingView();

    webView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    webView_->setOpaque(false);
    webView_->setAccessibilityIdentifier("web_page");
    content->addSubview(webView_);
    layout::constrainToSuperviewBounds(*webView_);
    webView_->setBackgroundColor(Color::clear());

    auto weak = weakSelf();
    adView_->setUp(
        *webView_->scrollContainer(),
        [weak] {
            auto self = weak.lock();
            // The width is 0 when the page is gone or its view is not loaded.
            return self && self->isViewLoaded() ? self->view()->bounds().width() : 0.0;
        },
        [weak](int padding) {
            if (auto self = weak.lock())
                self->sendNativeAdPadding(padding);
        },
        weak);

    refreshControl_->setAccessibilityIdentifier("web_page_refresh");
    refreshControl_->addTarget(
        [weak](Control&) {
            if (auto self = weak.lock())
                self->refreshControlActivated();
        },
        ControlEvent::ValueChanged);
    webView_->scrollContainer()->addSubview(refreshControl_);
    // Stays off until the page asks for pull to refresh in its page-load message; see
    // `applyPageLoad`.
    refreshControl_->setEnabled(false);

    // Handlers come before the load, so the page's first messages find them in place.
    registerHandlers();
    load();
}

void WebViewController::showLoadingView() {
    using layout::ConstraintBuilder;
    // A second call while the spinner is up does nothing, so there is at most one loading view.
    if (loadingView_ || !isViewLoaded())
        return;
    auto& root = *view();
    const auto& content = contentView();
    loadingView_ = views::LoadingView::create();
    loadingView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    loadingView_->activityIndicator()->startRotating();
    loadingView_->activityIndicator()->fadeInAnimation();
    // Behind the transparent web view, so its spinner shows through.
    if (webView_->superview() == content.get())
        content->insertSubviewBelow(loadingView_, webView_.get());
    else
        content->addSubview(loadingView_);
    // Tied to the whole view rather than the content, so the spinner does not move when
    // `viewWillAppear` shifts the content's top.
    ConstraintBuilder(*loadingView_).width().to(root).install();
    ConstraintBuilder(*loadingView_).height().to(root).install();
    ConstraintBuilder(*loadingView_).centerX().to(root).install();
    ConstraintBuilder(*loadingView_).centerY().to(root).install();
}

void WebViewController::viewWillAppear(bool animated) {
    StackViewController::viewWillAppear(animated);
    if (auto navigation = navigationController()) {
        navigation->setNavigationBarHidden(false, Animated::Yes);
        // The page starts below a see-through bar, as a scrolling page's
        // content does, so the banner and the page's top are not under it.
        if (contentTop())
            contentTop()->setConstant(navigation->navigationBar().isTranslucent()
                                         ? Screen::main().statusBarFrame().height() + NavigationBar::barHeight
                                         : 0);
    }
    auto weak = weakSelf();
    // Emptied first, so appearing twice without disappearing in between does not send the player
    // info twice.
    playerObservers_.clear();
    for (const char* name : {SetwavePlayer::StateDidChangeNotification, SetwavePlayer::DidProgressNotification})
        playerObservers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [weak](const platform::Notification&) {
                if (auto self = weak.lock())
                    self->sendPlayerInfoToPage();
            }));
    // Sent at once, because changes made while the page was hidden were not passed on to it.
    sendPlayerInfoToPage();
}

void WebViewController::viewDidAppear(bool animated) {
    StackViewController::viewDidAppear(animated);
    // Set before the waiting work runs, so a hand-over that arrives from now on is pushed
    // directly.
    viewDidAppearCalled_ = true;
    if (auto work = std::move(runOnViewDidAppear_)) {
        // A moved-from function has no defined content, so it is cleared explicitly. Doing this
        // before the call also keeps anything the work stores here.
        runOnViewDidAppear_ = nullptr;
        work();
    }
}

void WebViewController::viewWillDisappear(bool animated) {
    StackViewController::viewWillDisappear(animated);
    playerObservers_.clear();
    if (userActivity_)
        userActivity_->invalidate();
    // A hand-over that arrives while the page is hidden waits for the next appearance, whereas one
    // still waiting at this point is dropped.
    viewDidAppearCalled_ = false;
    runOnViewDidAppear_ = nullptr;
}

// --- Loading -------------------------------------------------------------------

void WebViewController::load() {
    // Shared by the first load, the retry, pull to refresh and the page's refresh message. It
    // shows no spinner itself, so during a refresh the old page stays visible until the reply
    // comes.
    auto weak = weakSelf();
    loader_.load(
        url_,
        [weak](const platform::HttpResponse& response, const std::string& body, const std::string& from) {
            if (auto self = weak.lock())
                self->showFetchedReply(response, body, from);
        },
        [weak](const platform::Error&) {
            // The loader has logged why.
            if (auto self = weak.lock())
                self->showLoadFailure();
        });
}

void WebViewController::showFetchedReply(const platform::HttpResponse& response, const std::string& body,
                                         const std::string& from) {
    int status = response.statusCode();
    if (status >= 200 && status <= 299) {
        // The count tells whether a hand-over took place, which the returned text cannot, since an
        // ordinary body may be empty too. If it goes from 2 to 3, the empty text is loaded
        // although the reply itself, being JSON, need not pass as a showable page.
        int handOvers = handOvers_;
        std::string shown = openReactComponentIfAsked(response, body, from);
        if (handOvers_ != handOvers || WebPageLoader::isShowablePage(response)) {
            hideLoadFailure();
            // Shown under the address it really came from, so the bridge's
            // trust follows the reply, not the address first asked for.
            webView_->loadHtml(shown, from);
            return;
        }
    }
    // An error page or a file of another type is no page of ours: shown
    // under the service's origin it would have the bridge's trust.
    auto type = response.header("Content-Type");
    Log::warning("web page not shown: the reply from " + from + " is no page (status " + std::to_string(status) +
                 ", type " + type.value_or("none") + ")");
    showLoadFailure();
}

void WebViewController::showLoadFailure() {
    // Done before the view check, so the refresh control stops turning whatever happens next.
    refreshControl_->endRefreshing();
    if (!isViewLoaded())
        return;
    if (loadingView_) {
        loadingView_->removeFromSuperview();
        loadingView_.reset();
    }
    // A repeated failure keeps the view that is already up, with its retry still connected.
    if (failureView_)
        return;
    failureView_ = WebPageFailureView::create();
    failureView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto weak = weakSelf();
    failureView_->onRetry = [weak] {
        if (auto self = weak.lock())
            self->retryLoad();
    };
    // Above the web view, so the failure is what the listener sees and taps.
    contentView()->addSubview(failureView_);
    layout::constrainToSuperviewBounds(*failureView_);
}

void WebViewController::hideLoadFailure() {
    if (!failureView_)
        return;
    failureView_->onRetry = nullptr;
    failureView_->removeFromSuperview();
    failureView_.reset();
}

void WebViewController::retryLoad() {
    hideLoadFailure();
    // `showLoadFailure` removed the spinner, so a retry has to put up a new one.
    showLoadingView();
    load();
}

// Returns an empty string once a runtime page has been made, and the text unchanged in every other
// case, which leaves `showFetchedReply` to judge the reply by its type. A body such as
// {"module_name": "RootPage", "properties": {"a": 1}} opens RootPage with those properties. The
// header alone is not enough: the reply must come from the service and hold a string
// `module_name`.
std::string WebViewController::openReactComponentIfAsked(const platform::HttpResponse& response,
                                                         const std::string& text, const std::string& fromUrl) {
    if (!response.header(reactComponentHeader))
        return text;
    if (!WebPageLoader::isServicePage(fromUrl)) {
        Log::warning("hand-over header ignored on a reply from outside the service: " + fromUrl);
        return text;
    }
    // A failed parse becomes a discarded value, so a single test below covers both bad JSON and
    // JSON that is no object.
    auto json = platform::parseJson(text).value_or(nlohmann::json::value_t::discarded);
    if (json.is_discarded() || !json.is_object())
        return text;
    auto module = json.find("module_name");
    if (module == json.end() || !module->is_string())
        return text;
    std::optional<nlohmann::json> properties;
    // Properties that are not an object are left out, and the module still opens without them.
    if (auto it = json.find("properties"); it != json.end() && it->is_object())
        properties = *it;
    if (!reactViewControllerFactory_)
        return text;
    auto reactPage = reactViewControllerFactory_(module->get<std::string>(), std::move(properties));
    if (!reactPage)
        return text;
    loadedContentIsReact_ = true;
    // `showFetchedReply` compares this count, so it may rise only when a runtime page really
    // exists.
    ++handOvers_;
    auto weak = weakSelf();
    // Holds the new page strongly, since nothing else may own it until it is pushed, but this page
    // weakly, because the closure may be stored in the page itself.
    auto push = [weak, reactPage] {
        auto self = weak.lock();
        if (!self)
            return;
        if (auto navigation = self->navigationController())
            PageStack::push(*navigation, reactPage);
    };
    // Before the page has appeared the push waits for `viewDidAppear`. Only one can wait, so a
    // later hand-over replaces an earlier one.
    if (viewDidAppearCalled_)
        push();
    else
        runOnViewDidAppear_ = push;
    return std::string();
}

void WebViewController::didFinishLoad(WebView&) {
    refreshControl_->endRefreshing();
    if (loadingView_) {
        loadingView_->removeFromSuperview();
        // Reset as well as removed, because `showLoadingView` does nothing while this is set.
        loadingView_.reset();
    }
}

void WebViewController::refreshControlActivated() {
    load();
    refreshing_ = true;
}

// --- Page messages ---------------------------------------------------------------

void WebViewController::registerHandlers() {
    auto weak = weakSelf();
    // The maker may be empty and may return null handlers. Both are skipped, and the page's own
    // handlers below are registered either way.
    if (auto& maker = sharedHandlersMaker())
        for (auto& handler : maker(std::static_pointer_cast<WebViewController>(shared_from_this())))
            if (handler)
                bridge_->registerHandler(std::move(handler));
    bridge_->registerHandler(std::make_shared<RefreshHandler>([weak] {
        if (auto self = weak.lock())
            self->load();
    }));
    bridge_->registerHandler(std::make_shared<ShowNativeAdHandler>(adView_));
    bridge_->registerHandler(std::make_shared<AlertHandler>());
    bridge_->registerHandler(std::make_shared<PageLoadHandler>(
        [weak](bool pullToRefresh, std::optional<std::string> title, std::optional<std::string> viewName, bool) {
            if (auto self = weak.lock())
                self->applyPageLoad(pullToRefresh, std::move(title), std::move(viewName));
        }));
}

// Runs when the page reports itself loaded over the bridge, not when the web view finishes. The
// title must be set before `updateUserActivity`, which reads it.
void WebViewController::applyPageLoad(bool pullToRefresh, std::optional<std::string> title,
                                      std::optional<std::string> viewName) {
    refreshControl_->setEnabled(pullToRefresh);
    setTitle(std::move(title));
    setName(std::move(viewName));
    // A page view is logged only if the page gave a view name.
    if (path() && name())
        AppLogger::sharedInstance()->addPageViewEvent(*path(), name(), refreshing_);
    updateUserActivity();
}

void WebViewController::updateUserActivity() {
    // The activity is offered for search and public indexing: a user name or
    // password in the page's address (or a link in its title) stays out of it.
    const std::string address = platform::loggableText(url_);
    const auto shownTitle = title() ? std::optional<std::string>(platform::loggableText(*title())) : std::nullopt;
    auto activity = platform::UserActivity::create(userActivityType);
    activity->title = shownTitle;
    // The same cleaned address serves as id, web page URL and search identifier, so all three name
    // one page.
    activity->userInfo = {{"id", address}};
    activity->webpageURL = address;
    activity->eligibleForSearch = true;
    activity->eligibleForPublicIndexing = true;
    activity->eligibleForHandoff = true;
    platform::SearchableAttributes attributes;
    attributes.contentType = userActivityType;
    attributes.title = shownTitle;
    attributes.relatedUniqueIdentifier = address;
    activity->contentAttributeSet = attributes;
    // Kept so that `viewWillDisappear` and the destructor can invalidate it.
    userActivity_ = activity;
    activity->becomeCurrent();
}

void WebViewController::callPage(const std::string& handlerName, const nlohmann::json& data) {
    bridge_->underlyingBridge()->callHandler(handlerName, data);
}

void WebViewController::sendPlayerInfoToPage() {
    if (auto& sender = playerInfoSender())
        sender(*this);
}

void WebViewController::sendDataUpdate(const platform::Notification& notification) {
    // Null when the notification carries no `DataUpdate`, in which case the page is told nothing.
    auto update = notification.objectAs<DataUpdate>();
    if (!update)
        return;
    callPage("button_sync", update->jsonObject());
}

void WebViewController::sendNativeAdPadding(int padding) { callPage("native_ad_padding", padding); }

// --- Link routing ----------------------------------------------------------------

bool WebViewController::shouldStartLoad(WebView&, const WebRequest& request, NavigationType type) {
    // Loads that are neither clicks nor other user navigation may go ahead in the web view, except
    // to an empty address or about:blank. For the remaining types the answer is false, whatever
    // the delegate makes of the link.
    if (type == NavigationType::Other || type == NavigationType::Reload)
        return !request.url.empty() && request.url != "about:blank";
    if (!request.url.empty()) {
        if (auto delegate = webViewControllerDelegate_.lock()) {
            // The answer may come after this call has returned, so the closure takes its own copy
            // of the URL and a weak pointer to the page.
            auto weak = weakSelf();
            std::string url = request.url;
            delegate->classifyLink(url, [weak, url](URLType urlType) { openClassifiedLink(urlType, weak, url); });
        }
    }
    return false;
}

void WebViewController::openClassifiedLink(URLType type, const std::weak_ptr<WebViewController>& page,
                                           const std::string& url) {
    auto self = page.lock();
    if (!self)
        return;
    switch (type) {
    case URLType::externalWeb: {
        // The app's own browser, as for a runtime page's outside links: no
        // bridge, no app headers. Only http and https pages open there.
        auto parsed = platform::Url::parse(url);
        // A link that does not parse or is no outside web URL is dropped silently.
        if (parsed && BridgeData::isOutsideWebUrl(*parsed))
            self->present(WebBrowserViewController::create(parsed->absoluteString()), Animated::Yes);
        break;
    }
    case URLType::react:
        // No page is pushed for this type; only a modal presentation in the way is closed.
        if (self->presentedViewController() || self->presentingViewController())
            self->dismiss(Animated::Yes);
        break;
    case URLType::internalWeb: {
        auto navigation = self->navigationController();
        // Without a navigation controller or a web page factory there is nowhere to open the link,
        // so the click has no effect.
        if (!navigation || !self->webViewControllerFactory_)
            break;
        // The closure captures locals by reference, so it must run before `PageStack::open`
        // returns and must not be stored.
        PageStack::open(*navigation, url, [&]() -> std::shared_ptr<platform::ui::ViewController> {
            auto next = self->webViewControllerFactory_(url);
            // The next page takes over this page's delegate, so a chain of web pages keeps asking
            // the same runtime page about its links.
            if (next)
                next->setWebViewControllerDelegate(self->webViewControllerDelegate_);
            return next;
        });
        break;
    }
    }
}

} // namespace quoravel::bridge
