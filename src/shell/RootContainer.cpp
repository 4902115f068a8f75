/*
 * Switches the application between the login screen and the root page, and tells the listener
 * about an expired session or settings that could not be written. create puts up the first child
 * and then starts observing; after that a finished login, a logout or a RestClient notification
 * drives the change. page_ and state_ follow each change, and links and payloads reach a page only
 * while it is fully shown. Alerts go through services_.presentAlert, and toldNotKept_ keeps the
 * settings notice from repeating what was already told.
 */
#include "shell/RootContainer.h"

#include "client/AppProperties.h"
#include "client/RestClient.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Preferences.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/AlertController.h"
#include "platform/ui/controllers/Application.h"

#include <cerrno>
#include <chrono>
#include <utility>

namespace quoravel::shell {

using platform::ui::ViewController;

namespace {

void callIfSet(const std::function<void()>& f) {
    if (f)
        f();
}

// Stands in when the services bring no forgetLogin of their own.
void defaultForgetLogin() {
    AppProperties::setCurrentAccessToken(std::nullopt);
    AppProperties::setLoginMethod(0);
}

// How long to wait for a presentation or dismissal under way to end before
// looking again; every transition of the toolkit is shorter.
constexpr std::chrono::milliseconds transitionWait{100};

} // namespace

// The object is owned by a shared_ptr before anything else is set up: makeLoginScreen takes
// weak_from_this, which would be empty in a constructor.
std::shared_ptr<RootContainer> RootContainer::create(RootContainerState state, std::optional<platform::Url> link,
                                                     RootContainerServices services) {
    if (!services.makeRootPage || !services.makeLoginScreen)
        platform::fatalError("the root container needs its page and login screen factories");
    std::shared_ptr<RootContainer> container(new RootContainer());
    container->services_ = std::move(services);
    container->state_ = state;
    // forgetLogin and presentAlert get defaults because later code calls them unchecked; the
    // optional hooks go through callIfSet.
    if (!container->services_.forgetLogin)
        container->services_.forgetLogin = defaultForgetLogin;
    if (!container->services_.presentAlert) {
        std::weak_ptr<RootContainer> weak = container;
        // Looks the window up at each alert, since there may be none yet at creation; without one
        // the alert is dropped. The container stores this callable itself, so a strong pointer in
        // it would keep the container alive for good.
        container->services_.presentAlert = [weak](std::shared_ptr<ViewController> alert) {
            auto self = weak.lock();
            auto& windows = platform::ui::Application::shared().windows();
            if (!self || windows.empty())
                return;
            if (auto root = windows.back()->rootViewController())
                self->presentWhenClear(root, std::move(alert));
        };
    }

    std::shared_ptr<ViewController> first;
    if (state == RootContainerState::Login) {
        first = container->makeLoginScreen();
    } else {
        nlohmann::json properties = nlohmann::json::object();
        callIfSet(container->services_.registerPushSettings);
        if (link)
            properties["deep_link_url"] = link->absoluteString();
        first = container->services_.makeRootPage(properties);
        // Must come before first is moved away below.
        container->page_ = first;
    }
    container->adoptFirstChild(std::move(first));

    std::weak_ptr<RootContainer> weak = container;
    container->loginRequired_ = platform::NotificationCenter::defaultCenter().addObserver(
        RestClient::RequiresLoginNotification, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock())
                self->sessionExpired();
        });
    // A failed write of the settings (every one is also logged) is told
    // once, on a later turn, so that a login failing in the same turn says
    // it with its own alert. One before the window came is told now.
    auto tellSettingsNotKept = [weak] {
        platform::RunLoop::main().post([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            // Asks Preferences on this later turn, so nothing from the notification has to be
            // carried along.
            if (const auto& failure = platform::Preferences::standard().firstWriteFailure())
                self->settingsNotKept(*failure);
        });
    };
    container->settingsNotWritten_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::Preferences::writeFailedNotification, nullptr,
        [tellSettingsNotKept](const platform::Notification&) { tellSettingsNotKept(); });
    // A write that failed before the observer was in place sent its notification unheard, so it is
    // looked for here.
    if (platform::Preferences::standard().firstWriteFailure())
        tellSettingsNotKept();
    return container;
}

std::shared_ptr<ViewController> RootContainer::makeLoginScreen() {
    // weak_from_this comes from the ViewController base, hence the cast back in the callbacks,
    // which holds because the pointer was taken from this object.
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto screen = services_.makeLoginScreen(
        [weak] {
            if (auto self = weak.lock())
                static_cast<RootContainer&>(*self).loginCompleted();
        },
        [weak](const platform::Error& error) {
            if (auto self = weak.lock())
                static_cast<RootContainer&>(*self).loginNotKept(error);
        });
    if (!screen)
        platform::fatalError("the login screen factory gave no screen");
    return screen;
}

void RootContainer::sessionExpired() {
    auto alert = platform::ui::AlertController::create(expiredTitle, expiredMessage,
                                                       platform::ui::AlertControllerStyle::Alert);
    alert->addAction(platform::ui::AlertAction::create("OK", platform::ui::AlertActionStyle::Default));
    logout();
    services_.presentAlert(std::move(alert));
}

// Presents at once when the root shows nothing, looks again later while a transition runs, and
// otherwise dismisses what is shown and starts over. Each retry checks from the top, as something
// else may have been presented meanwhile.
void RootContainer::presentWhenClear(std::weak_ptr<ViewController> weakRoot, std::shared_ptr<ViewController> alert) {
    // Each entry cancels the timer wait before it, so at most one is pending.
    alertWait_.invalidate();
    auto root = weakRoot.lock();
    if (!root)
        return;
    auto* presented = root->presentedViewController();
    if (!presented) {
        root->present(alert, platform::ui::Animated::Yes);
        return;
    }
    std::weak_ptr<RootContainer> weakSelf = std::static_pointer_cast<RootContainer>(shared_from_this());
    // Keeps the alert alive while waiting, but neither the container nor the root controller; if
    // either is gone, the retry does nothing.
    auto again = [weakSelf, weakRoot, alert] {
        if (auto self = weakSelf.lock())
            self->presentWhenClear(weakRoot, alert);
    };
    // Waits out a running transition in steps of 100 ms: one with 250 ms left is looked at after
    // about 100, 200 and 300 ms.
    if (presented->isBeingPresented() || presented->isBeingDismissed()) {
        alertWait_ = platform::RunLoop::main().scheduleTimer(transitionWait, platform::Repeats::No, again);
        return;
    }
    root->dismiss(platform::ui::Animated::Yes, again);
}

void RootContainer::logout() {
    // The player is stopped while the login is still there; forgetting it comes after.
    callIfSet(services_.stopAndClearPlayer);
    services_.forgetLogin();
    transitionTo(makeLoginScreen(), platform::ui::ViewTransition::CrossDissolve);
    // From here shownPage gives none, so links and payloads no longer go to the old page.
    page_.reset();
    state_ = RootContainerState::Login;
}

void RootContainer::loginCompleted() {
    auto page = services_.makeRootPage(nlohmann::json::object());
    if (!page)
        platform::fatalError("the root page factory gave no page");
    // Kept before the pointer is moved into the transition.
    page_ = page;
    transitionTo(std::move(page), platform::ui::ViewTransition::CrossDissolve);
    callIfSet(services_.registerPushSettings);
    callIfSet(services_.syncQueue);
    callIfSet(services_.populateCarDashboard);
    state_ = RootContainerState::Main;
    // A notice held back on the login screen can be told now; settingsNotKept would put it back
    // while state_ is still Login.
    tellWaitingSettingsNotice();
}

namespace {

// The domain is compared too, because an error number has its meaning only within its domain. A
// used-up quota (EDQUOT) counts as a full disk.
bool isDiskFull(const platform::Error& error) {
    return error.domain == platform::Files::errorDomain && (error.code == ENOSPC || error.code == EDQUOT);
}

} // namespace

void RootContainer::settingsNotKept(const platform::Error& error) {
    if (toldNotKept_)
        return;
    // A failed write while the program starts comes before the window
    // could show an alert; on the login screen the login's own alert, if
    // the login can't be kept either, says it.
    if (appearanceState() != AppearanceState::Appeared || state_ == RootContainerState::Login) {
        // Just the fact is kept; the failure itself is read again from Preferences when the notice
        // is told.
        settingsNoticeWaiting_ = true;
        return;
    }
    toldNotKept_ = true;
    auto alert = platform::ui::AlertController::create(
        settingsNotKeptTitle, isDiskFull(error) ? settingsNotKeptDiskFullMessage : settingsNotKeptMessage,
        platform::ui::AlertControllerStyle::Alert);
    alert->addAction(platform::ui::AlertAction::create("OK", platform::ui::AlertActionStyle::Default));
    services_.presentAlert(std::move(alert));
}

// When the login screen is what appears, a waiting notice is taken up, finds state_ at Login and
// is set waiting again until loginCompleted.
void RootContainer::viewDidAppear(bool animated) {
    TransitionContainer::viewDidAppear(animated);
    tellWaitingSettingsNotice();
}

void RootContainer::tellWaitingSettingsNotice() {
    if (!settingsNoticeWaiting_)
        return;
    // On a later turn: a login that could not be kept says it first.
    std::weak_ptr<RootContainer> weak = std::static_pointer_cast<RootContainer>(shared_from_this());
    platform::RunLoop::main().post([weak] {
        auto self = weak.lock();
        // exchange clears the flag as it reads it, so once one posted turn has told the notice, a
        // second finds nothing to do.
        if (!self || !std::exchange(self->settingsNoticeWaiting_, false))
            return;
        if (const auto& failure = platform::Preferences::standard().firstWriteFailure())
            self->settingsNotKept(*failure);
    });
}

void RootContainer::loginNotKept(const platform::Error& error) {
    // Set before a posted settings notice gets its turn, so the same trouble isn't told twice.
    // This alert doesn't check the flag itself and is shown for each login that can't be kept.
    toldNotKept_ = true;
    bool diskFull = isDiskFull(error);
    auto alert = platform::ui::AlertController::create(loginNotKeptTitle,
                                                       diskFull ? loginNotKeptDiskFullMessage : loginNotKeptMessage,
                                                       platform::ui::AlertControllerStyle::Alert);
    alert->addAction(platform::ui::AlertAction::create("OK", platform::ui::AlertActionStyle::Default));
    services_.presentAlert(std::move(alert));
}

// Gives the page only when it still exists, is the current child and no swap is running. The raw
// pointer is for use at once, as it doesn't keep the page alive.
ViewController* RootContainer::shownPage() const {
    auto page = page_.lock();
    if (!page || page != currentViewController() || isSwapping())
        return nullptr;
    return page.get();
}

// false tells the caller that the link was not opened; it is not kept here for later.
bool RootContainer::openUrl(const platform::Url& link) {
    auto* page = shownPage();
    if (!page || !services_.openLinkOnPage)
        return false;
    services_.openLinkOnPage(*page, link);
    return true;
}

// Without a shown page or a pushToPage hook the payload is dropped.
void RootContainer::pushNotificationReceived(const nlohmann::json& payload) {
    if (auto* page = shownPage(); page && services_.pushToPage)
        services_.pushToPage(*page, payload);
}

} // namespace quoravel::shell
